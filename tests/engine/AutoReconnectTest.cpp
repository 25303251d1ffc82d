// AutoReconnect: a connection lost on its own comes back after a growing delay, registers again
// and rejoins the channels it held, with their keys; Disconnect, the owner's Connect and
// destruction call a pending attempt off. The back-off runs on main-thread timers, so most tests
// move a fake timer clock by hand; one runs on the real clock with small delays.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ComponentRecorder.h"
#include "FakeServer.h"
#include "FakeTimerClock.h"
#include "IdIRC.h"
#include "TestAccess.h"
#include "Thread.h"

namespace {

using namespace std::chrono_literals;

constexpr auto AnHour = std::chrono::milliseconds(3600 * 1000);

class AutoReconnect : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(WaitForThreads(5000)); }
};

// A component with AutoReconnect on, pointed at its own fake server. Records its connection
// events, each OnDisconnected with DisconnectReason(), and each OnReconnect.
struct ReconnectSession {
  explicit ReconnectSession(int AMinDelay = 2000, int AMaxDelay = 300000)
      : irc(std::make_unique<TIdIRC>()), rec(std::make_unique<ComponentRecorder>(*irc)) {
    irc->SetHost("127.0.0.1");
    irc->SetPort(server.Port());
    irc->SetNick("me");
    irc->SetAutoReconnect(true);
    irc->SetReconnectMinDelay(AMinDelay);
    irc->SetReconnectMaxDelay(AMaxDelay);
    TIdIRCTestAccess::SetReconnectJitter(*irc, [this] { return jitter; });
    irc->OnDisconnected = [this](TObject*) {
      rec->Add("OnDisconnected " + irc->DisconnectReason());
    };
    irc->OnReconnect = [this](TObject*, int AAttempt, int ADelayMs) {
      rec->Add("OnReconnect " + std::to_string(AAttempt) + " " + std::to_string(ADelayMs));
      attempts.emplace_back(AAttempt, ADelayMs);
    };
  }
  ~ReconnectSession() {
    if (!irc) return;
    irc->OnReconnect = nullptr;
    if (irc->Connected()) irc->Disconnect(true);
  }

  // Waits until client number AClient has sent its registration, then welcomes it.
  bool Register(int AClient) {
    if (!PumpUntil([&] { return server.ClientCount() >= AClient; })) return false;
    if (!server.WaitForText(irc->RealName() + "\r\n\r\n")) return false;
    server.Send(":srv 001 me :Welcome");
    return server.Barrier();
  }
  // The owner's Connect, then the welcome.
  bool ConnectAndRegister() {
    irc->Connect();
    return Register(1);
  }
  // Destroys the component (from one of its own handlers, too): the recorder lets go first.
  void Kill() {
    rec.reset();
    irc.reset();
  }
  // The JOIN lines the current client wrote.
  std::vector<std::string> Joins() const {
    std::vector<std::string> joins;
    for (const std::string& line : server.ReceivedLines()) {
      if (line.rfind("JOIN ", 0) == 0) joins.push_back(line);
    }
    return joins;
  }

  FakeServer server;
  double jitter = 0;
  std::vector<std::pair<int, int>> attempts;
  std::unique_ptr<TIdIRC> irc;
  std::unique_ptr<ComponentRecorder> rec;
};

TEST_F(AutoReconnect, TheServerClosingBringsTheClientBackRejoinedWithTheKeys) {
  ReconnectSession s(10, 1000);  // the real clock, small delays
  ASSERT_TRUE(s.ConnectAndRegister());
  s.irc->JoinChannel("#given", "gkey");
  s.irc->JoinChannel("#a,#b", "akey");  // JOIN's comma lists: #a has akey, #b none
  s.server.Send(":me!u@h JOIN #given");
  s.server.Send(":me!u@h JOIN #a");
  s.server.Send(":me!u@h JOIN #b");
  s.server.Send(":me!u@h JOIN #moded");
  s.server.Send(":op!u@h MODE #moded +k mkey");  // a key the server reported
  s.server.Send(":me!u@h JOIN #left");
  s.server.Send(":me!u@h PART #left");  // no longer held
  ASSERT_TRUE(s.server.Barrier());
  ASSERT_EQ(s.irc->Channels().Count(), 4);
  s.rec->Clear();

  s.server.CloseClient();
  ASSERT_TRUE(s.Register(2)) << "the client did not come back by itself";
  EXPECT_EQ(s.Joins(), (std::vector<std::string>{"JOIN #given gkey", "JOIN #a akey", "JOIN #b",
                                                 "JOIN #moded mkey"}));
  EXPECT_TRUE(s.server.WaitForLine("NICK me"));
  EXPECT_EQ(s.rec->Count("OnDisconnected Connection closed by the server."), 1);
  EXPECT_EQ(s.rec->Count("OnReconnect 1 10"), 1);
  EXPECT_EQ(s.irc->State(), lsRegistered);
  EXPECT_TRUE(s.irc->DisconnectReason().empty()) << "connected again";
  EXPECT_FALSE(s.irc->ReconnectPending());

  // The rejoined channels are held again once the server confirms them, and are rejoined after
  // the next loss as well.
  s.server.Send(":me!u@h JOIN #given");
  ASSERT_TRUE(s.server.Barrier());
  s.server.CloseClient();
  ASSERT_TRUE(s.Register(3));
  EXPECT_EQ(s.Joins(), (std::vector<std::string>{"JOIN #given gkey"}));
  EXPECT_EQ(s.rec->Count("OnReconnect 1 10"), 2) << "the registration started the back-off over";
}

TEST_F(AutoReconnect, TheDelayDoublesUpToItsCeilingAndStartsOverAfterARegistration) {
  FakeTimerClock clock;
  ReconnectSession s;  // the defaults: 2 s doubling to 5 min
  ASSERT_TRUE(s.ConnectAndRegister());
  RefusingPort refusing;
  s.irc->SetPort(refusing.Port());
  s.server.CloseClient();
  ASSERT_TRUE(PumpUntil([&] { return !s.attempts.empty(); }));

  const int expected[] = {2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("attempt " + std::to_string(i + 1));
    ASSERT_EQ(s.attempts.size(), i + 1);
    EXPECT_EQ(s.attempts[i], std::make_pair(static_cast<int>(i) + 1, expected[i]));
    EXPECT_TRUE(s.irc->ReconnectPending());
    clock.Advance(std::chrono::milliseconds(expected[i] - 1));
    EXPECT_EQ(s.attempts.size(), i + 1) << "an attempt ran before its time";
    clock.Advance(1ms);  // the attempt runs, is refused, and schedules the next
    ASSERT_EQ(s.attempts.size(), i + 2);
    EXPECT_FALSE(s.irc->DisconnectReason().empty()) << "why the attempt failed";
    EXPECT_NE(s.irc->DisconnectReason(), "Connection closed by the server.");
  }
  EXPECT_EQ(s.rec->Count("OnDisconnected Connection closed by the server."), 1)
      << "a refused attempt is no lost connection";

  // The server is back: the next attempt registers, and the next loss waits 2 s again.
  s.irc->SetPort(s.server.Port());
  clock.Advance(AnHour);
  ASSERT_TRUE(s.Register(2));
  s.attempts.clear();
  s.server.CloseClient();
  ASSERT_TRUE(PumpUntil([&] { return !s.attempts.empty(); }));
  EXPECT_EQ(s.attempts[0], std::make_pair(1, 2000));
}

struct JitterCase {
  const char* Name;
  int MinDelay;
  int MaxDelay;
  double Jitter;  // what the random source gives, in [0, 1)
  int Expected;   // the first attempt's delay
};

void PrintTo(const JitterCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class ReconnectJitter : public ::testing::TestWithParam<JitterCase> {
 protected:
  void TearDown() override { EXPECT_TRUE(WaitForThreads(5000)); }
};

TEST_P(ReconnectJitter, AddsUpToAQuarterOfTheDelay) {
  const JitterCase& c = GetParam();
  FakeTimerClock clock;
  ReconnectSession s(c.MinDelay, c.MaxDelay);
  s.jitter = c.Jitter;
  ASSERT_TRUE(s.ConnectAndRegister());
  s.server.CloseClient();
  ASSERT_TRUE(PumpUntil([&] { return !s.attempts.empty(); }));
  EXPECT_EQ(s.attempts[0], std::make_pair(1, c.Expected));
}

const JitterCase kJitterCases[] = {
    {"none", 2000, 300000, 0.0, 2000},
    {"half", 2000, 300000, 0.5, 2250},
    {"almost_all", 2000, 300000, 0.9999, 2499},
    {"ceiling_below_the_floor_is_the_floor", 1000, 10, 0.0, 1000},
    {"at_the_ceiling", 1000, 1000, 0.5, 1125},
};
INSTANTIATE_TEST_SUITE_P(Cases, ReconnectJitter, ::testing::ValuesIn(kJitterCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(AutoReconnect, WithoutItOrAfterTheOwnersDisconnectNothingComesBack) {
  FakeTimerClock clock;
  {
    SCOPED_TRACE("AutoReconnect off (the default)");
    ReconnectSession s;
    s.irc->SetAutoReconnect(false);
    EXPECT_FALSE(TIdIRC().AutoReconnect());
    ASSERT_TRUE(s.ConnectAndRegister());
    s.server.CloseClient();
    ASSERT_TRUE(s.rec->WaitFor("OnDisconnected Connection closed by the server."));
    EXPECT_FALSE(s.irc->ReconnectPending());
    s.rec->Clear();
    clock.Advance(AnHour);
    EXPECT_FALSE(s.rec->Has("OnStateChange lsConnecting")) << "an attempt ran";
    EXPECT_TRUE(s.attempts.empty());
  }
  {
    SCOPED_TRACE("the owner's Disconnect");
    ReconnectSession s;
    ASSERT_TRUE(s.ConnectAndRegister());
    s.irc->Disconnect(true);
    ASSERT_TRUE(s.server.WaitForClientClose());
    EXPECT_FALSE(s.irc->ReconnectPending());
    s.rec->Clear();
    clock.Advance(AnHour);
    EXPECT_FALSE(s.rec->Has("OnStateChange lsConnecting")) << "an attempt ran";
    EXPECT_TRUE(s.attempts.empty());
  }
}

// Ways of calling a scheduled attempt off, or of never letting one be scheduled.
struct CallOffCase {
  const char* Name;
  bool Welcome;  // the lost connection was welcomed first (state lsRegistered)
  // binds handlers before the loss
  std::function<void(ReconnectSession&)> Before;
  // runs after the loss was reported
  std::function<void(ReconnectSession&)> After;
};

void PrintTo(const CallOffCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class ReconnectCallOff : public ::testing::TestWithParam<CallOffCase> {
 protected:
  void TearDown() override { EXPECT_TRUE(WaitForThreads(5000)); }
};

TEST_P(ReconnectCallOff, NoAttemptFollows) {
  const CallOffCase& c = GetParam();
  FakeTimerClock clock;
  ReconnectSession s;
  s.irc->Connect();
  if (c.Welcome) {
    ASSERT_TRUE(s.Register(1));
  } else {
    ASSERT_TRUE(s.server.WaitForText(s.irc->RealName() + "\r\n\r\n"));
  }
  if (c.Before) c.Before(s);
  s.server.CloseClient();
  ASSERT_TRUE(s.rec->WaitFor("OnDisconnected Connection closed by the server."));
  if (c.After) c.After(s);
  EXPECT_FALSE(s.irc->ReconnectPending());
  s.rec->Clear();
  clock.Advance(AnHour);  // an attempt would run in here
  EXPECT_FALSE(s.rec->Has("OnStateChange lsConnecting")) << "an attempt ran";
  EXPECT_EQ(s.server.ClientCount(), 1);
  EXPECT_LE(s.attempts.size(), 1u);
}

const CallOffCase kCallOffCases[] = {
    {"disconnect_after_a_registered_loss", true, nullptr,
     [](ReconnectSession& s) {
       ASSERT_TRUE(s.irc->ReconnectPending());
       s.irc->Disconnect(false);
       EXPECT_EQ(s.irc->State(), lsClosed);
     }},
    {"disconnect_after_a_loss_during_registration", false, nullptr,
     [](ReconnectSession& s) {
       ASSERT_TRUE(s.irc->ReconnectPending());
       s.irc->Disconnect(false);  // nothing to close, yet the attempt is off
       EXPECT_EQ(s.irc->State(), lsRegistering);
     }},
    {"auto_reconnect_turned_off", true, nullptr,
     [](ReconnectSession& s) {
       ASSERT_TRUE(s.irc->ReconnectPending());
       s.irc->SetAutoReconnect(false);
     }},
    {"disconnect_from_on_reconnect", true,
     [](ReconnectSession& s) {
       s.irc->OnReconnect = [&s](TObject*, int, int) {
         s.attempts.emplace_back(0, 0);
         s.irc->Disconnect(true);
       };
     },
     nullptr},
    {"disconnect_from_on_disconnected", true,
     [](ReconnectSession& s) {
       s.irc->OnDisconnected = [&s](TObject*) {
         s.rec->Add("OnDisconnected " + s.irc->DisconnectReason());
         s.irc->Disconnect(true);
       };
     },
     [](ReconnectSession& s) { EXPECT_TRUE(s.attempts.empty()); }},
};
INSTANTIATE_TEST_SUITE_P(Cases, ReconnectCallOff, ::testing::ValuesIn(kCallOffCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(AutoReconnect, TheOwnersConnectTakesOverFromAPendingAttempt) {
  FakeTimerClock clock;
  ReconnectSession s;
  ASSERT_TRUE(s.ConnectAndRegister());
  s.server.Send(":me!u@h JOIN #c");
  ASSERT_TRUE(s.server.Barrier());
  s.server.CloseClient();
  ASSERT_TRUE(PumpUntil([&] { return s.irc->ReconnectPending(); }));

  s.irc->Connect();
  EXPECT_FALSE(s.irc->ReconnectPending());
  ASSERT_TRUE(s.Register(2));
  EXPECT_TRUE(s.Joins().empty()) << "the owner's own connection joins what the owner says";
  s.rec->Clear();
  clock.Advance(AnHour);
  EXPECT_FALSE(s.rec->Has("OnStateChange lsConnecting")) << "an attempt ran";
  EXPECT_EQ(s.attempts.size(), 1u);
}

TEST_F(AutoReconnect, AnOnDisconnectedHandlerThatConnectsTakesOver) {
  FakeTimerClock clock;
  ReconnectSession s;
  ASSERT_TRUE(s.ConnectAndRegister());
  bool connected = false;
  s.irc->OnDisconnected = [&](TObject*) {
    if (connected) return;
    connected = true;
    s.irc->Connect();
  };
  s.server.CloseClient();
  ASSERT_TRUE(s.Register(2));
  EXPECT_TRUE(s.attempts.empty());
  EXPECT_FALSE(s.irc->ReconnectPending());
}

TEST_F(AutoReconnect, AConnectionLostBeforeItsWelcomeKeepsTheChannelsOfTheOneBefore) {
  FakeTimerClock clock;
  ReconnectSession s;
  ASSERT_TRUE(s.ConnectAndRegister());
  s.server.Send(":me!u@h JOIN #c");
  ASSERT_TRUE(s.server.Barrier());
  s.server.CloseClient();
  ASSERT_TRUE(PumpUntil([&] { return s.attempts.size() == 1; }));

  clock.Advance(AnHour);  // attempt 1 connects, and is closed before the welcome
  ASSERT_TRUE(PumpUntil([&] { return s.server.ClientCount() == 2; }));
  ASSERT_TRUE(s.server.WaitForText(s.irc->RealName() + "\r\n\r\n"));
  s.server.CloseClient();
  ASSERT_TRUE(PumpUntil([&] { return s.attempts.size() == 2; }));
  EXPECT_EQ(s.attempts[1], std::make_pair(2, 4000)) << "no welcome: the back-off goes on";

  clock.Advance(AnHour);
  ASSERT_TRUE(s.Register(3));
  EXPECT_EQ(s.Joins(), (std::vector<std::string>{"JOIN #c"}));
}

// Destroying the component around a pending attempt: no timer may run on it afterwards (run
// under ASan to see a use after free).
struct DestroyCase {
  const char* Name;
  // binds handlers before the loss (that may destroy the component with Kill)
  std::function<void(ReconnectSession&)> Bind;
};

void PrintTo(const DestroyCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class ReconnectDestroy : public ::testing::TestWithParam<DestroyCase> {
 protected:
  void TearDown() override { EXPECT_TRUE(WaitForThreads(5000)); }
};

TEST_P(ReconnectDestroy, NothingRunsOnTheDestroyedComponent) {
  const DestroyCase& c = GetParam();
  FakeTimerClock clock;
  ReconnectSession s;
  ASSERT_TRUE(s.ConnectAndRegister());
  if (c.Bind) c.Bind(s);
  s.server.CloseClient();
  ASSERT_TRUE(PumpUntil([&] { return !s.irc || s.irc->ReconnectPending(); }));
  if (s.irc) s.Kill();
  EXPECT_EQ(MsUntilNextTimer(), -1) << "a timer of the component is still armed";
  clock.Advance(AnHour);
  EXPECT_EQ(s.server.ClientCount(), 1);
}

const DestroyCase kDestroyCases[] = {
    {"while_an_attempt_waits", nullptr},
    {"from_on_reconnect",
     [](ReconnectSession& s) { s.irc->OnReconnect = [&s](TObject*, int, int) { s.Kill(); }; }},
    {"from_on_disconnected",
     [](ReconnectSession& s) { s.irc->OnDisconnected = [&s](TObject*) { s.Kill(); }; }},
};
INSTANTIATE_TEST_SUITE_P(Cases, ReconnectDestroy, ::testing::ValuesIn(kDestroyCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
