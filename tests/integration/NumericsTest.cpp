// Numeric replies from a real server (ngircd): the welcome, a refused nick, NAMES on join, and
// the LIST, WHOIS, AWAY, TOPIC and MODE round trips between two clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "IdIRC.h"
#include "NgircdServer.h"
#include "TestAccess.h"
#include "Thread.h"
#include "engine/NumericsRecorder.h"

namespace {

constexpr int WaitMs = 10000;

// One client of the test server with the numeric events recorded.
struct Client {
  explicit Client(const NgircdServer& AServer, const std::string& ANick,
                  const std::string& AAltNick = "alt") {
    irc.SetHost("127.0.0.1");
    irc.SetPort(AServer.Port());
    irc.SetNick(ANick);
    irc.SetAltNick(AAltNick);
    irc.SetUsername(ANick);
    irc.SetRealName("Quorin " + ANick);
  }
  ~Client() {
    if (irc.Connected()) irc.Disconnect(true);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ConnectAndRegister() {
    irc.Connect();
    return PumpUntil([&] { return irc.State() == lsRegistered; }, WaitMs) &&
           WaitFor("OnSystem [irc.quorin.test] 376 MOTD ");  // the burst is over
  }
  // Waits until an event beginning with APrefix has been recorded after the first AFrom events.
  bool WaitFor(const std::string& APrefix, std::size_t AFrom = 0) {
    return PumpUntil([&] { return Find(APrefix, AFrom) != nullptr; }, WaitMs);
  }
  const std::string* Find(const std::string& APrefix, std::size_t AFrom = 0) const {
    const std::vector<std::string>& events = rec.Events();
    for (std::size_t i = AFrom; i < events.size(); ++i) {
      if (events[i].rfind(APrefix, 0) == 0) return &events[i];
    }
    return nullptr;
  }
  std::size_t Mark() const { return rec.Events().size(); }
  // The events from AFrom on, one a line, for failure messages.
  std::string Since(std::size_t AFrom) const {
    std::string text;
    for (std::size_t i = AFrom; i < rec.Events().size(); ++i) text += rec.Events()[i] + "\n";
    return text;
  }

  TIdIRC irc;
  NumericsRecorder rec{irc};
};

class Numerics : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Started()) << server.Error(); }
  void TearDown() override {
    ann.reset();
    bob.reset();
    EXPECT_TRUE(WaitForThreads(5000)) << "a reader outlived the test";
  }
  void ConnectBoth() {
    ann = std::make_unique<Client>(server, "ann");
    ASSERT_TRUE(ann->ConnectAndRegister());
    bob = std::make_unique<Client>(server, "bob");
    ASSERT_TRUE(bob->ConnectAndRegister());
  }
  // ann creates #q (and so operates it), then bob joins; both have seen their end of NAMES.
  void JoinBoth() {
    ASSERT_NO_FATAL_FAILURE(ConnectBoth());
    ann->irc.JoinChannel("#q", "");
    ASSERT_TRUE(ann->WaitFor("OnNames all-users "));
    bob->irc.JoinChannel("#q", "");
    ASSERT_TRUE(bob->WaitFor("OnNames all-users "));
  }

  NgircdServer server;
  std::unique_ptr<Client> ann;
  std::unique_ptr<Client> bob;
};

TEST_F(Numerics, TheRealWelcomeRegisters) {
  Client c(server, "ann");
  c.irc.Connect();
  EXPECT_EQ(c.irc.State(), lsRegistering);
  ASSERT_TRUE(PumpUntil([&] { return c.irc.State() == lsRegistered; }, WaitMs));
  EXPECT_EQ(TIdIRCTestAccess::ServerName(c.irc), server.Name());
  ASSERT_TRUE(c.WaitFor("OnSystem [irc.quorin.test] 376 MOTD "));
  EXPECT_NE(c.Find("OnSystem [irc.quorin.test] 1 WELCOME ann :"), nullptr);
  // State changes once, before the first report.
  const std::vector<std::string>& events = c.rec.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "OnStateChange lsRegistered"), 1);
  EXPECT_EQ(events.front(), "OnStateChange lsConnecting");
}

TEST_F(Numerics, ASecondClientWithTheSameNickFallsBackToAltNick) {
  Client first(server, "ann");
  ASSERT_TRUE(first.ConnectAndRegister());
  Client second(server, "ann", "ann_");
  ASSERT_TRUE(second.ConnectAndRegister());
  EXPECT_NE(second.Find("OnError [irc.quorin.test] 433 "), nullptr);
  EXPECT_EQ(second.irc.Nick(), "ann_");
  // The server welcomes the alternative nick.
  EXPECT_NE(second.Find("OnSystem [irc.quorin.test] 1 WELCOME ann_ :"), nullptr);
}

TEST_F(Numerics, JoiningFillsTheMemberListFromNames) {
  ASSERT_NO_FATAL_FAILURE(JoinBoth());
  TIdIRCChannel* channel = bob->irc.Channels().Lookup("#q");
  ASSERT_NE(channel, nullptr);
  EXPECT_NE(bob->Find("OnNames all-users "), nullptr);
  EXPECT_NE(bob->Find("OnChannelUpdate #q cuNames nil 0"), nullptr);
  ASSERT_EQ(channel->Names().Count(), 2);
  int index = -1;
  ASSERT_TRUE(channel->FindMember("ann", index));
  EXPECT_EQ(channel->Names().Objects(index), 1);  // created the channel: operator
  ASSERT_TRUE(channel->FindMember("bob", index));
  EXPECT_EQ(channel->Names().Objects(index), 0);
  // ann's own record saw herself as the operator.
  TIdIRCChannel* annsChannel = ann->irc.Channels().Lookup("#q");
  ASSERT_NE(annsChannel, nullptr);
  ASSERT_TRUE(annsChannel->FindMember("ann", index));
  EXPECT_EQ(annsChannel->Names().Objects(index), 1);
}

TEST_F(Numerics, ListRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(JoinBoth());
  ann->irc.SendLine("TOPIC #q :list me");
  ASSERT_TRUE(bob->WaitFor("OnChannelUpdate #q cuTopic"));
  std::vector<std::string> entries;
  bob->irc.OnList = [&](TObject*, const TStringList& AChans, int, bool ALast) {
    bob->rec.Add(std::string("OnList") + (ALast ? " last" : " start"));
    if (!ALast) return;
    for (int i = 0; i < AChans.Count(); ++i) entries.push_back(AChans.Strings(i));
  };
  const std::size_t mark = bob->Mark();
  bob->irc.SendLine("LIST");
  ASSERT_TRUE(bob->WaitFor("OnList last", mark)) << bob->Since(mark);
  EXPECT_EQ(bob->Since(mark),
            "OnList start\n"
            "OnSystem [irc.quorin.test] 321 LIST Start of LIST\n"
            "OnSystem [irc.quorin.test] 323 LIST End of LIST\n"
            "OnList last\n");
  // The server lists its own channels too; ours is among them.
  EXPECT_NE(std::find(entries.begin(), entries.end(), "#q 2 list me"), entries.end());
  EXPECT_EQ(TIdIRCTestAccess::ListBuffer(bob->irc).Count(), 0);
}

TEST_F(Numerics, WhoisRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(ConnectBoth());
  const std::size_t mark = bob->Mark();
  bob->irc.SendLine("WHOIS ann");
  ASSERT_TRUE(bob->WaitFor("OnSystem [irc.quorin.test] 318 WHOIS ann :", mark));
  const std::string* user = bob->Find("OnSystem [irc.quorin.test] 311 WHOIS ", mark);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->rfind("OnSystem [irc.quorin.test] 311 WHOIS ann is ", 0), 0u) << *user;
  EXPECT_NE(user->find(" Quorin ann"), std::string::npos) << *user;
  EXPECT_NE(bob->Find("OnSystem [irc.quorin.test] 312 WHOIS ann is using irc.quorin.test ", mark),
            nullptr);
  // An unknown nick is an error reply.
  bob->irc.SendLine("WHOIS nobody");
  EXPECT_TRUE(bob->WaitFor("OnError [irc.quorin.test] 401 bob nobody :", mark));
}

TEST_F(Numerics, AwayRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(ConnectBoth());
  ann->irc.SendLine("AWAY :at lunch");
  ASSERT_TRUE(ann->WaitFor("OnNowAway "));
  EXPECT_TRUE(ann->irc.Away());
  EXPECT_NE(ann->Find("OnNowAway ")->find("(away)"), std::string::npos);

  // Whoever asks about ann hears the away text, stored in the server's record.
  const std::size_t mark = bob->Mark();
  bob->irc.SendLine("WHOIS ann");
  EXPECT_TRUE(bob->WaitFor("OnAway [irc.quorin.test] at lunch", mark));

  ann->irc.SendLine("AWAY");
  ASSERT_TRUE(ann->WaitFor("OnUnAway "));
  EXPECT_FALSE(ann->irc.Away());
}

TEST_F(Numerics, TopicAndModeRoundTrips) {
  ASSERT_NO_FATAL_FAILURE(JoinBoth());
  // No topic yet: asking gives 331 on a held channel.
  std::size_t mark = bob->Mark();
  bob->irc.SendLine("TOPIC #q");
  ASSERT_TRUE(bob->WaitFor("OnNoTopic #q ", mark));
  EXPECT_NE(bob->Find("OnChannelUpdate #q cuTopic nil 0", mark), nullptr);

  mark = bob->Mark();
  ann->irc.SendLine("TOPIC #q :hello there");
  ASSERT_TRUE(bob->WaitFor("OnChannelUpdate #q cuTopic", mark));
  mark = bob->Mark();
  bob->irc.SendLine("TOPIC #q");
  ASSERT_TRUE(bob->WaitFor("OnTopic [irc.quorin.test] #q #q hello there", mark));
  EXPECT_EQ(bob->irc.Channels().Lookup("#q")->Topic(), "hello there");

  // Reply 324 walks the modes into the record.
  ann->irc.SendLine("MODE #q +l 10");
  mark = bob->Mark();
  bob->irc.SendLine("MODE #q");
  ASSERT_TRUE(bob->WaitFor("OnChannelMode nil #q #q +", mark));
  TIdIRCChannel* channel = bob->irc.Channels().Lookup("#q");
  ASSERT_NE(channel, nullptr);
  EXPECT_TRUE(channel->Mode().Contains(cmUserLimit));
  EXPECT_EQ(channel->Limit(), 10);
}

}  // namespace
