// The refused-nick handling during registration, over a loopback connection to the fake server:
// the configured nick, then AltNick, then the owner's choice, then disconnection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeServer.h"
#include "IdIRC.h"
#include "Thread.h"

namespace {

using Lines = std::vector<std::string>;

class NickInUse : public ::testing::Test {
 protected:
  void SetUp() override {
    irc.SetHost("127.0.0.1");
    irc.SetPort(server.Port());
    irc.SetNick("me");
    irc.SetAltNick("me_");
    irc.OnError = [this](TObject*, TIdIRCUser*, const std::string& ANumeric, const std::string&) {
      errors.push_back(ANumeric);
    };
  }
  void TearDown() override {
    if (irc.Connected()) irc.Disconnect(true);
    EXPECT_TRUE(WaitForThreads(5000)) << "a reader outlived the test";
  }

  void Connect() {
    const int before = server.ClientCount();
    irc.Connect();
    ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() > before; }));
    ASSERT_TRUE(server.WaitForLine("NICK me"));
  }
  // Refuses the nick last asked for and waits until the component has handled that.
  void Refuse(const char* ANumber = "433") {
    server.Send(std::string(":srv ") + ANumber + " * x :Nickname is already in use");
    ASSERT_TRUE(server.Barrier());
  }
  // The NICK lines the client has written so far.
  Lines NickLines() const {
    Lines nicks;
    for (const std::string& line : server.ReceivedLines()) {
      if (line.rfind("NICK ", 0) == 0) nicks.push_back(line);
    }
    return nicks;
  }

  FakeServer server;
  TIdIRC irc;
  std::vector<std::string> errors;
};

TEST_F(NickInUse, AltNickThenDisconnectWhenNothingIsLeft) {
  Connect();
  Refuse();
  EXPECT_EQ(NickLines(), (Lines{"NICK me", "NICK me_"}));
  EXPECT_EQ(irc.State(), lsRegistering);

  // No OnNicksInUse handler: nothing is left to try.
  server.Send(":srv 433 * me_ :Nickname is already in use");
  EXPECT_TRUE(server.WaitForClientClose());
  EXPECT_TRUE(PumpUntil([&] { return irc.State() == lsClosed; }));
  EXPECT_EQ(NickLines(), (Lines{"NICK me", "NICK me_"}));
  EXPECT_EQ(errors, (std::vector<std::string>{"433", "433"}));
}

TEST_F(NickInUse, EachNumberOfTheRangeCounts) {
  for (const char* number : {"431", "432"}) {
    SCOPED_TRACE(number);
    Connect();
    Refuse(number);
    EXPECT_EQ(NickLines(), (Lines{"NICK me", "NICK me_"}));
    irc.Disconnect(true);
    ASSERT_TRUE(server.WaitForClientClose());
  }
}

TEST_F(NickInUse, HandlersNickIsSentAgainOnEachRefusal) {
  int asked = 0;
  irc.OnNicksInUse = [&](TObject*, std::string& ANick) {
    ++asked;
    EXPECT_EQ(ANick, "me_");  // the nick just refused
    ANick = "me2";
  };
  Connect();
  Refuse();  // me refused: AltNick
  Refuse();  // me_ refused: the handler's choice
  Refuse();  // me2 refused: sent again, the handler is not asked again
  Refuse();
  EXPECT_EQ(NickLines(), (Lines{"NICK me", "NICK me_", "NICK me2", "NICK me2", "NICK me2"}));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(irc.State(), lsRegistering);
  // The current nick is the one last tried.
  EXPECT_EQ(irc.Nick(), "me2");
}

TEST_F(NickInUse, HandlerLeavingTheNickEmptyDisconnects) {
  irc.OnNicksInUse = [](TObject*, std::string& ANick) { ANick.clear(); };
  Connect();
  Refuse();
  server.Send(":srv 433 * me_ :Nickname is already in use");
  EXPECT_TRUE(server.WaitForClientClose());
  EXPECT_EQ(irc.State(), lsClosed);
  EXPECT_EQ(NickLines(), (Lines{"NICK me", "NICK me_"}));
}

TEST_F(NickInUse, SameNickAndAltNickIsSentAgainEachTime) {
  irc.SetAltNick("me");
  Connect();
  Refuse();
  Refuse();
  EXPECT_EQ(NickLines(), (Lines{"NICK me", "NICK me", "NICK me"}));
  EXPECT_EQ(irc.State(), lsRegistering);
}

TEST_F(NickInUse, AfterRegistrationOnlyTheErrorIsReported) {
  Connect();
  server.Send(":srv 001 me :Welcome");
  Refuse();
  Refuse();
  EXPECT_EQ(irc.State(), lsRegistered);
  EXPECT_EQ(NickLines(), Lines{"NICK me"});
  EXPECT_EQ(errors, (std::vector<std::string>{"433", "433"}));
}

// A handler that closes the connection itself ends the registration: the component neither sends
// the nick it left nor disconnects a second time.
TEST_F(NickInUse, HandlerThatDisconnectsEndsTheRegistration) {
  std::vector<std::string> states;
  irc.OnStateChange = [&](TObject*) { states.push_back(std::to_string(irc.State())); };
  irc.OnNicksInUse = [&](TObject*, std::string& ANick) {
    ANick = "later";
    irc.Disconnect(true);
  };
  Connect();
  Refuse();
  states.clear();
  server.Send(":srv 433 * me_ :Nickname is already in use");
  EXPECT_TRUE(server.WaitForClientClose());
  EXPECT_TRUE(PumpUntil([&] { return irc.State() == lsClosed; }));
  EXPECT_EQ(states,
            (std::vector<std::string>{std::to_string(lsClosing), std::to_string(lsClosed)}));
  EXPECT_EQ(NickLines(), (Lines{"NICK me", "NICK me_"}));
  // Not connected, so writing Nick would have changed the configured nick: it must not have.
  EXPECT_EQ(irc.Nick(), "me");
}

TEST_F(NickInUse, ErrorHandlerThatDisconnectsStopsTheHandling) {
  irc.OnError = [&](TObject*, TIdIRCUser*, const std::string&, const std::string&) {
    irc.Disconnect(true);
  };
  Connect();
  server.Send(":srv 433 * me :Nickname is already in use");
  EXPECT_TRUE(server.WaitForClientClose());
  EXPECT_EQ(irc.State(), lsClosed);
  EXPECT_EQ(NickLines(), Lines{"NICK me"});
  EXPECT_EQ(irc.Nick(), "me");
}

}  // namespace
