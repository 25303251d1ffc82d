// The keep-alive: PING after PingInterval seconds of silence, the connection lost with "Ping
// timeout" when nothing at all arrives within PingTimeout more. Most tests move a fake timer
// clock by hand; one runs on the real clock against a peer that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ComponentRecorder.h"
#include "FakeServer.h"
#include "FakeTimerClock.h"
#include "IdIRC.h"
#include "Thread.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* KeepAlivePing = "PING :keepalive";

class KeepAlive : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(WaitForThreads(5000)); }
};

// A registered component with the given keep-alive, its events recorded (OnDisconnected with
// DisconnectReason(), OnUnknownCommand with its command word).
struct KeepAliveSession {
  KeepAliveSession(int AInterval, int ATimeout) {
    s.irc.SetNick("me");
    s.irc.SetPingInterval(AInterval);
    s.irc.SetPingTimeout(ATimeout);
    s.irc.OnDisconnected = [this](TObject*) {
      s.rec.Add("OnDisconnected " + s.irc.DisconnectReason());
    };
    s.irc.OnUnknownCommand = [this](TObject*, TIdIRCUser*, const std::string& ACommand,
                                    const std::string&) {
      s.rec.Add("OnUnknownCommand " + ACommand);
    };
  }
  ~KeepAliveSession() { s.irc.OnUnknownCommand = nullptr; }

  // Connects, welcomes the client, and forgets what came so far.
  bool Start() {
    if (!s.ConnectAndSettle()) return false;
    s.server.Send(":srv 001 me :Welcome");
    if (!s.server.Barrier()) return false;
    s.server.ClearReceived();
    s.rec.Clear();
    return true;
  }
  // How many keep-alive PINGs the client wrote since the last ClearReceived.
  int Pings() const {
    int count = 0;
    for (const std::string& line : s.server.ReceivedLines()) count += line == KeepAlivePing;
    return count;
  }

  ComponentSession s;
};

TEST_F(KeepAlive, ASilentServerGetsAPingAndThenLosesTheConnection) {
  FakeTimerClock clock;
  KeepAliveSession k(60, 30);
  ASSERT_TRUE(k.Start());

  clock.Advance(59999ms);
  ASSERT_TRUE(k.s.server.Barrier());  // its PING is traffic, that puts ours off
  k.s.server.ClearReceived();
  k.s.rec.Clear();
  clock.Advance(59999ms);
  EXPECT_EQ(k.Pings(), 0) << "asked before a whole interval of silence";
  clock.Advance(1ms);
  ASSERT_TRUE(k.s.server.WaitForLine(KeepAlivePing));

  clock.Advance(29999ms);
  EXPECT_FALSE(k.s.rec.Has("OnDisconnected Ping timeout")) << "gave up before the time-out";
  EXPECT_TRUE(k.s.irc.Connected());
  clock.Advance(1ms);
  EXPECT_EQ(k.s.rec.Events(),
            (std::vector<std::string>{"OnSend PING :keepalive", "OnDisconnected Ping timeout"}));
  EXPECT_FALSE(k.s.irc.Connected());
  EXPECT_EQ(k.s.irc.DisconnectReason(), "Ping timeout");
  EXPECT_EQ(k.s.irc.State(), lsRegistered) << "a lost connection leaves the state alone";
  ASSERT_TRUE(k.s.server.WaitForClientClose());
  EXPECT_EQ(MsUntilNextTimer(), -1) << "nothing is left armed";

  // The reader, woken by the close, reports nothing more.
  EXPECT_TRUE(WaitForThreads(5000));
  EXPECT_EQ(k.s.rec.Count("OnDisconnected Ping timeout"), 1);
  EXPECT_EQ(k.s.rec.Events().size(), 2u);
}

TEST_F(KeepAlive, AnAnswerKeepsTheConnectionAndIsNoUnknownCommand) {
  FakeTimerClock clock;
  KeepAliveSession k(60, 30);
  ASSERT_TRUE(k.Start());
  clock.Advance(60s);
  ASSERT_TRUE(k.s.server.WaitForLine(KeepAlivePing));
  k.s.server.Send(":srv PONG srv :keepalive");
  ASSERT_TRUE(k.s.rec.WaitFor("OnReceive :srv PONG srv :keepalive"));
  clock.Advance(30s);
  EXPECT_TRUE(k.s.irc.Connected());
  EXPECT_FALSE(k.s.rec.Has("OnUnknownCommand PONG"));

  // Silent again for an interval after the answer: the next PING.
  k.s.server.ClearReceived();
  clock.Advance(29999ms);
  EXPECT_EQ(k.Pings(), 0);
  clock.Advance(1ms);
  ASSERT_TRUE(k.s.server.WaitForLine(KeepAlivePing));

  // Any line counts as an answer, and a PONG that is not ours is the owner's business.
  k.s.server.Send(":srv PONG srv :other");
  ASSERT_TRUE(k.s.rec.WaitFor("OnUnknownCommand PONG"));
  clock.Advance(30s);
  EXPECT_TRUE(k.s.irc.Connected());
  EXPECT_FALSE(k.s.rec.Has("OnDisconnected Ping timeout"));
}

TEST_F(KeepAlive, TrafficPutsThePingOff) {
  FakeTimerClock clock;
  KeepAliveSession k(60, 30);
  ASSERT_TRUE(k.Start());
  clock.Advance(40s);
  k.s.server.Send(":ann!u@h PRIVMSG me :hi");
  ASSERT_TRUE(k.s.rec.WaitFor("OnReceive :ann!u@h PRIVMSG me :hi"));
  clock.Advance(20s);  // an interval since the connect, but not since the message
  EXPECT_EQ(k.Pings(), 0);
  clock.Advance(39999ms);
  EXPECT_EQ(k.Pings(), 0);
  clock.Advance(1ms);
  ASSERT_TRUE(k.s.server.WaitForLine(KeepAlivePing));
}

TEST_F(KeepAlive, WithoutATimeOutItOnlyPings) {
  FakeTimerClock clock;
  KeepAliveSession k(60, 0);
  ASSERT_TRUE(k.Start());
  clock.Advance(60s);
  ASSERT_TRUE(k.s.server.WaitForLine(KeepAlivePing));
  for (int minute = 0; minute < 60; ++minute) clock.Advance(60s);
  EXPECT_TRUE(PumpUntil([&] { return k.Pings() == 61; }))
      << "one PING per silent interval; got " << k.Pings();
  EXPECT_TRUE(k.s.irc.Connected());
}

TEST_F(KeepAlive, OffByDefaultNothingIsArmedAndPongStaysUnknown) {
  FakeTimerClock clock;
  KeepAliveSession k(0, 0);
  EXPECT_EQ(TIdIRC().PingInterval(), 0);
  EXPECT_EQ(TIdIRC().PingTimeout(), 0);
  ASSERT_TRUE(k.Start());
  EXPECT_EQ(MsUntilNextTimer(), -1);
  clock.Advance(std::chrono::hours(24));
  EXPECT_TRUE(k.s.irc.Connected());
  EXPECT_EQ(k.Pings(), 0);
  k.s.server.Send(":srv PONG srv :keepalive");
  ASSERT_TRUE(k.s.rec.WaitFor("OnUnknownCommand PONG"));
}

TEST_F(KeepAlive, DisconnectStopsIt) {
  FakeTimerClock clock;
  KeepAliveSession k(60, 30);
  ASSERT_TRUE(k.Start());
  k.s.irc.Disconnect(true);
  EXPECT_EQ(MsUntilNextTimer(), -1);
  clock.Advance(std::chrono::hours(1));
  EXPECT_FALSE(k.s.rec.Has("OnDisconnected Ping timeout"));
}

TEST_F(KeepAlive, APingTimeOutIsALossThatAutoReconnectMends) {
  FakeTimerClock clock;
  KeepAliveSession k(60, 30);
  k.s.irc.SetAutoReconnect(true);
  int attempts = 0;
  k.s.irc.OnReconnect = [&](TObject*, int, int) { ++attempts; };
  ASSERT_TRUE(k.Start());
  clock.Advance(60s);
  ASSERT_TRUE(k.s.server.WaitForLine(KeepAlivePing));
  clock.Advance(30s);
  ASSERT_TRUE(k.s.rec.Has("OnDisconnected Ping timeout"));
  EXPECT_EQ(attempts, 1);
  clock.Advance(std::chrono::minutes(1));
  ASSERT_TRUE(PumpUntil([&] { return k.s.server.ClientCount() == 2; }));
  EXPECT_TRUE(k.s.server.WaitForLine("NICK me"));
  k.s.irc.OnReconnect = nullptr;
}

// The real clock and a peer that never says a word: the pump serves the keep-alive by itself.
TEST_F(KeepAlive, OnTheRealClockASilentPeerTimesOut) {
  ComponentSession s;
  s.irc.SetPingInterval(1);
  s.irc.SetPingTimeout(1);
  ASSERT_TRUE(s.ConnectAndSettle());
  ASSERT_TRUE(s.server.WaitForLine(KeepAlivePing, 10000));
  ASSERT_TRUE(s.rec.WaitFor("OnDisconnected", 10000));
  EXPECT_EQ(s.irc.DisconnectReason(), "Ping timeout");
  EXPECT_EQ(s.rec.Count("OnDisconnected"), 1);
}

}  // namespace
