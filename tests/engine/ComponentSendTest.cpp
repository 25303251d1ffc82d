// Sends that never wait on the peer: the queue, the write time-out, the queue bound, the bounded
// flush of Disconnect, paced sending, and the reason a connection ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ComponentRecorder.h"
#include "Exceptions.h"
#include "FakeServer.h"
#include "IdIRC.h"
#include "SilentPeer.h"
#include "TestAccess.h"
#include "Thread.h"

namespace {

using Events = std::vector<std::string>;

class ComponentSend : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(WaitForThreads(5000)) << "a reader outlived the test"; }
};

// A component connected to a peer that never reads, its disconnects recorded with the reason.
struct SilentSession {
  SilentSession() {
    irc.SetHost("127.0.0.1");
    irc.SetPort(peer.Port());
    irc.OnDisconnected = [this](TObject*) {
      events.push_back("OnDisconnected " + irc.DisconnectReason());
    };
  }
  ~SilentSession() {
    if (irc.Connected()) irc.Disconnect(true);
  }
  // Connects and sends big lines until the kernel's buffers are full and the queue holds some.
  bool ConnectAndFill() {
    irc.Connect();
    if (!peer.Accept()) return false;
    const std::string big(60000, 'x');
    for (int i = 0; i < 2000 && irc.Connected(); ++i) {
      irc.SendPrivMsg("#c", big);  // returns at once, whatever the peer does
      if (irc.Socket()->Queued() > 0) return true;
    }
    return false;
  }

  SilentPeer peer;
  TIdIRC irc;
  Events events;
};

TEST_F(ComponentSend, APeerThatNeverReadsEndsWithTheWriteTimeout) {
  SilentSession s;
  s.irc.SetWriteTimeout(300);
  s.irc.SetMaxQueued(256u * 1024 * 1024);
  ASSERT_TRUE(s.ConnectAndFill());
  // The main thread stays free: it pumps while the reader waits for the peer, and keeps some
  // bytes queued (the kernel may still take a little more after a while).
  const std::string more(60000, 'm');
  ASSERT_TRUE(PumpUntil(
      [&] {
        if (s.irc.Connected() && s.irc.Socket()->Queued() == 0) s.irc.SendPrivMsg("#c", more);
        return !s.events.empty();
      },
      10000));
  EXPECT_EQ(s.events, (Events{"OnDisconnected Write timeout."}));
  EXPECT_FALSE(s.irc.Connected());
}

TEST_F(ComponentSend, AQueuePastItsBoundLosesTheConnection) {
  SilentSession s;
  s.irc.SetWriteTimeout(0);
  s.irc.SetMaxQueued(200000);
  ASSERT_TRUE(s.ConnectAndFill());
  std::vector<std::string> errors;
  s.irc.OnError = [&](TObject*, TIdIRCUser*, const std::string&, const std::string& AError) {
    errors.push_back(AError);
  };
  const std::string big(60000, 'y');
  for (int i = 0; i < 100 && s.irc.Connected(); ++i) s.irc.SendPrivMsg("#c", big);
  EXPECT_FALSE(s.irc.Connected());
  ASSERT_TRUE(PumpUntil([&] { return !s.events.empty(); }));
  ASSERT_TRUE(WaitForThreads(5000));
  EXPECT_EQ(s.events, (Events{"OnDisconnected Send queue overflow."}));
  s.irc.SendPrivMsg("#c", "anyone?");
  EXPECT_EQ(errors, (std::vector<std::string>{"Not connected to server."}));
}

// Disconnect writes what is queued, but gives up after its bound (about 2 s): a watchdog frees
// it by closing the peer if it waits far longer.
TEST_F(ComponentSend, DisconnectWithAFullQueueReturnsWithinItsBound) {
  SilentSession s;
  ASSERT_TRUE(s.ConnectAndFill());
  std::mutex mutex;
  std::condition_variable cond;
  bool returned = false;
  bool watchdogFired = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!cond.wait_for(lock, std::chrono::seconds(20), [&] { return returned; })) {
      watchdogFired = true;
      s.peer.CloseAll();
    }
  });
  s.irc.Disconnect(true);
  {
    std::lock_guard lock(mutex);
    returned = true;
  }
  cond.notify_all();
  watchdog.join();
  EXPECT_FALSE(watchdogFired) << "Disconnect waited on the peer";
  EXPECT_FALSE(s.irc.Connected());
  EXPECT_EQ(s.irc.DisconnectReason(), "");
}

// With flood control on, a burst goes at once, the rest at the pace; PONG skips the queue. The
// clock is the test's own, so nothing here depends on real time.
TEST_F(ComponentSend, FloodControlPacesLinesAndLetsPongPass) {
  ComponentSession s;
  auto now = std::make_shared<std::atomic<long long>>(1000000);
  TIdPacing pacing;
  pacing.Enabled = true;
  pacing.Clock = [now] { return TIdClock::time_point(std::chrono::milliseconds(now->load())); };
  s.irc.SetPacing(pacing);
  EXPECT_TRUE(s.irc.FloodControl());
  ASSERT_TRUE(s.ConnectAndSettle());  // NICK and USER: two lines of the burst of five
  for (int i = 1; i <= 5; ++i) s.irc.SendPrivMsg("#c", std::to_string(i));
  EXPECT_EQ(s.rec.Count("OnSend PRIVMSG #c :5"), 1) << "OnSend when the line is queued";
  ASSERT_TRUE(s.server.Barrier());
  EXPECT_EQ(s.server.ReceivedLines(),
            (Events{"PRIVMSG #c :1", "PRIVMSG #c :2", "PRIVMSG #c :3", "PONG :q1"}));
  // Five lines (and the PONG) ahead of now by 2 s each: 4 s more lets exactly one more go.
  now->fetch_add(4000);
  s.irc.Socket()->Wake();
  ASSERT_TRUE(s.server.WaitForLine("PRIVMSG #c :4"));
  ASSERT_TRUE(s.server.Barrier());
  EXPECT_EQ(s.server.ReceivedLines(), (Events{"PRIVMSG #c :1", "PRIVMSG #c :2", "PRIVMSG #c :3",
                                              "PONG :q1", "PRIVMSG #c :4", "PONG :q2"}));
  // Disconnect writes what is still held.
  s.irc.Disconnect(true);
  ASSERT_TRUE(s.server.WaitForLine("PRIVMSG #c :5"));
}

TEST_F(ComponentSend, ALongLineCostsMoreOfThePace) {
  ComponentSession s;
  auto now = std::make_shared<std::atomic<long long>>(1000000);
  TIdPacing pacing;
  pacing.Clock = [now] { return TIdClock::time_point(std::chrono::milliseconds(now->load())); };
  s.irc.SetPacing(pacing);
  s.irc.SetFloodControl(true);
  ASSERT_TRUE(s.ConnectAndSettle());  // 4 s of the 10 s window used
  // 256 bytes: three intervals (one per line, one per full 120 bytes), which fills the window;
  // three short lines would have left room for one more.
  s.irc.SendPrivMsg("#c", std::string(240, 'z'));
  s.irc.SendPrivMsg("#c", "held");
  ASSERT_TRUE(s.server.Barrier());
  const Events lines = s.server.ReceivedLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "PRIVMSG #c :" + std::string(240, 'z'));
  EXPECT_EQ(lines[1], "PONG :q1");
  s.irc.Disconnect(true);
}

// Why the connection ended, readable from OnDisconnected on.
TEST_F(ComponentSend, DisconnectReasonTellsWhyTheConnectionEnded) {
  struct Row {
    const char* Name;
    std::function<void(ComponentSession&)> Setup;
    std::function<void(ComponentSession&)> Cause;
    std::string Reason;
  };
  const std::vector<Row> rows = {
      {"server close", [](ComponentSession&) {},
       [](ComponentSession& s) { s.server.CloseClient(); }, "Connection closed by the server."},
      {"long line", [](ComponentSession& s) { s.irc.SetMaxLineLength(20); },
       [](ComponentSession& s) { s.server.Send(std::string(30, 'l')); },
       "Max line length exceeded."},
      {"read time-out", [](ComponentSession& s) { s.irc.SetReadTimeout(100); },
       [](ComponentSession&) {}, "Read timeout."},
      {"handler exception",
       [](ComponentSession& s) {
         s.irc.OnRaw = [](TObject*, TIdIRCUser*, const std::string&, const std::string&, bool&) {
           throw std::runtime_error("the handler gave up");
         };
       },
       [](ComponentSession& s) { s.server.Send("PRIVMSG #c :hi"); }, "the handler gave up"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    ComponentSession s;
    row.Setup(s);
    Events seen;
    s.irc.OnDisconnected = [&](TObject*) { seen.push_back(s.irc.DisconnectReason()); };
    s.irc.Connect();
    ASSERT_TRUE(s.server.WaitForClient());
    EXPECT_EQ(s.irc.DisconnectReason(), "");
    row.Cause(s);
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    ASSERT_TRUE(WaitForThreads(5000));
    EXPECT_EQ(seen, Events{row.Reason});
    EXPECT_EQ(s.irc.DisconnectReason(), row.Reason);
    s.irc.Disconnect(true);
    EXPECT_EQ(s.irc.DisconnectReason(), "") << "empty after Disconnect";
  }
}

// The machine's own name does not resolve: USER carries the socket's own address instead.
TEST_F(ComponentSend, ConnectFallsBackToTheSocketAddressWhenTheLookupFails) {
  ComponentSession s;
  TIdIRCTestAccess::SetLocalAddressLookup(
      s.irc, []() -> std::string { throw EIdSocketError(-2, "Name or service not known"); });
  s.irc.Connect();
  ASSERT_TRUE(s.server.WaitForLine("USER username 127.0.0.1 127.0.0.1 :Real name"));
  EXPECT_TRUE(s.irc.Connected());
  EXPECT_EQ(s.server.ReceivedLines().front(), "NICK Nick");
  s.irc.Disconnect(true);
}

// A failure after the TCP connect (here an unexpected one in the address lookup, after the reader
// started) closes the connection before it leaves Connect: no reader, no later event.
TEST_F(ComponentSend, AFailedConnectLeavesNothingOpen) {
  ComponentSession s;
  TIdIRCTestAccess::SetLocalAddressLookup(s.irc,
                                          []() -> std::string { throw std::logic_error("odd"); });
  EXPECT_THROW(s.irc.Connect(), std::logic_error);
  EXPECT_FALSE(s.irc.Connected());
  const Events atFailure = s.rec.Events();
  ASSERT_TRUE(s.server.WaitForClient());
  EXPECT_TRUE(s.server.WaitForClientClose());
  EXPECT_TRUE(WaitForThreads(5000));
  while (CheckSynchronize()) {
  }
  EXPECT_EQ(s.rec.Events(), atFailure) << "an event followed the failed Connect";
  EXPECT_EQ(s.server.Received(), "") << "nothing was registered";
}

}  // namespace
