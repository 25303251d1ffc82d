// The reader thread's hazards: disconnecting from a handler or under a blocked read, reconnecting
// while the old server still sends, destroying the component under a live reader, the server
// closing the connection, and a handler's exception ending the reader.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ComponentRecorder.h"
#include "FakeServer.h"
#include "IdIRC.h"
#include "TestAccess.h"
#include "Thread.h"

namespace {

using Events = std::vector<std::string>;

// Pumps the hand-over queue until the readers have ended; every test must leave none behind.
class ComponentThread : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(WaitForThreads(5000)) << "a reader outlived the test"; }
};

std::vector<std::string> ReceivedAfter(const Events& AEvents, std::size_t AFrom) {
  std::vector<std::string> lines;
  for (std::size_t i = AFrom; i < AEvents.size(); ++i) {
    if (AEvents[i].rfind("OnReceive ", 0) == 0) lines.push_back(AEvents[i].substr(10));
  }
  return lines;
}

TEST_F(ComponentThread, DisconnectFromInsideOnReceive) {
  ComponentSession s;
  ASSERT_TRUE(s.ConnectAndSettle());
  // The reader waits in Synchronize for this very handler: Disconnect must not wait for it.
  s.irc.OnReceive = [&](TObject*, const std::string& ALine) {
    s.rec.Add("OnReceive " + ALine);
    if (ALine == "quit now") s.irc.Disconnect(true);
  };
  s.server.Send("first");
  s.server.Send("quit now");
  s.server.Send("never seen");
  ASSERT_TRUE(s.rec.WaitFor("OnStateChange lsClosed"));
  EXPECT_TRUE(s.server.WaitForClientClose());
  ASSERT_TRUE(WaitForThreads(5000));
  EXPECT_EQ(s.rec.Events(),
            (Events{"OnReceive first", "OnReceive quit now", "OnStateChange lsClosing",
                    "OnDisconnect", "OnDisconnected", "OnStateChange lsClosed", "OnDisconnected"}));
  EXPECT_EQ(s.irc.State(), lsClosed);
  EXPECT_FALSE(s.irc.Connected());
}

// A handler of Disconnect's own events that disconnects again (a common clean-up reflex) must
// not recurse: the nested call does nothing and the outer one finishes its steps once.
TEST_F(ComponentThread, DisconnectFromItsOwnEventsDoesNotRecurse) {
  ComponentSession s;
  ASSERT_TRUE(s.ConnectAndSettle());
  int nested = 0;
  s.irc.OnDisconnect = [&](TObject*) {
    s.rec.Add("OnDisconnect");
    ++nested;
    s.irc.Disconnect(true);
  };
  s.irc.OnDisconnected = [&](TObject*) {
    s.rec.Add("OnDisconnected");
    ++nested;
    s.irc.Disconnect(true);
  };
  s.irc.Disconnect(true);
  EXPECT_EQ(nested, 3);
  EXPECT_EQ(s.rec.Events(), (Events{"OnStateChange lsClosing", "OnDisconnect", "OnDisconnected",
                                    "OnStateChange lsClosed", "OnDisconnected"}));
  EXPECT_EQ(s.irc.State(), lsClosed);
  // The guard is lifted afterwards: a later connection disconnects normally.
  s.irc.OnDisconnect = nullptr;
  s.irc.OnDisconnected = nullptr;
  ASSERT_TRUE(s.ConnectAndSettle());
  s.irc.Disconnect(true);
  EXPECT_EQ(s.irc.State(), lsClosed);
  EXPECT_FALSE(s.irc.Connected());
}

TEST_F(ComponentThread, DisconnectWhileTheReaderBlocks) {
  ComponentSession s;
  ASSERT_TRUE(s.ConnectAndSettle());
  s.server.Send("hello");
  ASSERT_TRUE(s.rec.WaitFor("OnReceive hello"));
  // Nothing more is coming: the reader is back in its read.
  EXPECT_EQ(RunningThreadCount(), 1);
  s.irc.Disconnect(true);
  EXPECT_TRUE(WaitForThreads(5000)) << "closing the socket did not wake the read";
  EXPECT_TRUE(s.server.WaitForClientClose());
  EXPECT_EQ(s.rec.Count("OnDisconnected"), 2) << "the reader reported nothing of its own";
}

TEST_F(ComponentThread, ReconnectNeverFeedsOldLinesToTheNewConnection) {
  ComponentSession s;
  FakeServer second;
  ASSERT_TRUE(s.ConnectAndSettle());
  // A burst that the old reader has buffered, and partly queued, when the component moves on.
  for (int i = 1; i <= 300; ++i) s.server.Send("old " + std::to_string(i));
  ASSERT_TRUE(s.rec.WaitFor("OnReceive old 1"));

  s.irc.Disconnect(true);
  s.irc.SetPort(second.Port());
  s.irc.Connect();
  const std::size_t mark = s.rec.Events().size();
  ASSERT_TRUE(second.WaitForClient());
  ASSERT_TRUE(second.WaitForLine("NICK Nick"));
  for (int i = 1; i <= 3; ++i) second.Send("new " + std::to_string(i));
  ASSERT_TRUE(s.rec.WaitFor("OnReceive new 3"));
  s.irc.Disconnect(true);
  ASSERT_TRUE(WaitForThreads(5000));

  EXPECT_EQ(ReceivedAfter(s.rec.Events(), mark), (Events{"new 1", "new 2", "new 3"}));
  EXPECT_TRUE(s.server.WaitForClientClose());
}

TEST_F(ComponentThread, ReconnectFromInsideOnReceive) {
  // The old reader is parked in the hand-over that runs this handler while the new connection
  // opens; its later lines must all be dropped.
  ComponentSession s;
  FakeServer second;
  ASSERT_TRUE(s.ConnectAndSettle());
  std::size_t mark = 0;
  s.irc.OnReceive = [&](TObject*, const std::string& ALine) {
    s.rec.Add("OnReceive " + ALine);
    if (ALine == "old 1") {
      s.irc.SetPort(second.Port());
      s.irc.Connect();
      mark = s.rec.Events().size();
    }
  };
  for (int i = 1; i <= 50; ++i) s.server.Send("old " + std::to_string(i));
  ASSERT_TRUE(s.rec.WaitFor("OnReceive old 1"));
  ASSERT_TRUE(second.WaitForClient());
  second.Send("new 1");
  ASSERT_TRUE(s.rec.WaitFor("OnReceive new 1"));
  s.irc.Disconnect(true);
  ASSERT_TRUE(WaitForThreads(5000));
  EXPECT_EQ(ReceivedAfter(s.rec.Events(), mark), (Events{"new 1"}));
}

// An OnConnect handler that connects again leaves exactly one reader on the new socket.
TEST_F(ComponentThread, ConnectFromInsideOnConnect) {
  ComponentSession s;
  bool again = true;
  s.irc.OnConnect = [&](TObject*) {
    s.rec.Add("OnConnect");
    if (std::exchange(again, false)) s.irc.Connect();
  };
  s.irc.Connect();
  ASSERT_TRUE(PumpUntil([&] { return s.server.ClientCount() == 2; }));
  EXPECT_EQ(RunningThreadCount(), 1);
  for (int i = 1; i <= 20; ++i) s.server.Send("line " + std::to_string(i));
  ASSERT_TRUE(s.rec.WaitFor("OnReceive line 20"));
  Events expected;
  for (int i = 1; i <= 20; ++i) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(ReceivedAfter(s.rec.Events(), 0), expected);
  s.irc.Disconnect(true);
  ASSERT_TRUE(WaitForThreads(5000));
}

TEST_F(ComponentThread, DestroyWhileTheReaderBlocks) {
  FakeServer server;
  auto irc = std::make_unique<TIdIRC>();
  bool received = false;
  irc->OnReceive = [&](TObject*, const std::string&) { received = true; };
  irc->SetHost("127.0.0.1");
  irc->SetPort(server.Port());
  irc->Connect();
  ASSERT_TRUE(server.WaitForClient());
  server.Send("hello");
  ASSERT_TRUE(PumpUntil([&] { return received; }));
  irc.reset();
  EXPECT_TRUE(WaitForThreads(5000));
  EXPECT_TRUE(server.WaitForClientClose());
}

// The hand-over is queued but not yet run when the component goes: it must then do nothing.
TEST_F(ComponentThread, DestroyWithAHandOverQueued) {
  struct Row {
    const char* Name;
    bool ServerCloses;  // else a line is queued; with a close, the reader's end report is
  };
  const std::vector<Row> rows = {{"a line queued", false},
                                 {"end report after a server close", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    FakeServer server;
    WakeCounter wakes;
    Events events;
    auto irc = std::make_unique<TIdIRC>();
    irc->OnReceive = [&](TObject*, const std::string& ALine) {
      events.push_back("OnReceive " + ALine);
    };
    irc->OnDisconnected = [&](TObject*) { events.push_back("OnDisconnected"); };
    irc->SetHost("127.0.0.1");
    irc->SetPort(server.Port());
    irc->Connect();
    ASSERT_TRUE(server.WaitForClient());
    wakes.Reset();
    if (row.ServerCloses) {
      server.CloseClient();
    } else {
      server.Send("queued");
    }
    // Not pumping: the reader's hand-over stays in the queue.
    ASSERT_TRUE(wakes.WaitFor(1));
    const bool connected = irc->Connected();
    irc.reset();
    const Events atDestruction = events;
    while (CheckSynchronize()) {
    }
    EXPECT_TRUE(WaitForThreads(5000));
    EXPECT_EQ(events, atDestruction) << "a queued hand-over reached the destroyed component";
    for (const std::string& e : events) EXPECT_NE(e, "OnReceive queued");
    if (row.ServerCloses) {
      EXPECT_FALSE(connected);
      EXPECT_EQ(events, Events{}) << "the server close was never reported";
    }
  }
}

TEST_F(ComponentThread, ServerClosesTheConnection) {
  ComponentSession s;
  ASSERT_TRUE(s.ConnectAndSettle());
  TIdIRCTestAccess::ForceState(s.irc, lsRegistered);
  TIdIRCTestAccess::SetCurrentNick(s.irc, "Nick_");
  s.server.Send("bye");
  s.server.CloseClient();
  ASSERT_TRUE(s.rec.WaitFor("OnDisconnected"));
  ASSERT_TRUE(WaitForThreads(5000));
  // Once, and on the main thread (the recorder marks anything else " off-main").
  EXPECT_EQ(s.rec.Events(), (Events{"OnReceive bye", "OnDisconnected"}));
  EXPECT_EQ(s.irc.State(), lsRegistered);
  EXPECT_FALSE(s.irc.Connected());
  EXPECT_EQ(s.irc.Nick(), "Nick") << "closed: the configured nick";

  s.rec.Clear();
  s.irc.SendLine("PRIVMSG #c :hello?");
  EXPECT_EQ(s.rec.Events(), (Events{"OnError <none> [] Not connected to server."}));

  // Disconnect still runs its steps, and Connect connects anew.
  s.irc.Disconnect(false);
  EXPECT_EQ(s.irc.State(), lsClosed);
  s.rec.Clear();
  s.irc.Connect();
  EXPECT_TRUE(s.server.WaitForLine("NICK Nick"));
  EXPECT_TRUE(s.irc.Connected());
  EXPECT_EQ(s.server.ClientCount(), 2);
}

// The old reader's end report is still queued when the owner connects anew: it must not close
// the new connection.
TEST_F(ComponentThread, ConnectWhileTheOldReaderReportsItsEnd) {
  ComponentSession s;
  FakeServer second;
  ASSERT_TRUE(s.ConnectAndSettle());
  {
    WakeCounter wakes;
    s.server.CloseClient();
    ASSERT_TRUE(wakes.WaitFor(1));  // not pumped: the end report waits in the queue
  }
  EXPECT_FALSE(s.irc.Connected());
  s.irc.SetPort(second.Port());
  s.irc.Connect();
  ASSERT_TRUE(second.WaitForLine("NICK Nick"));
  second.Send("still here");
  ASSERT_TRUE(s.rec.WaitFor("OnReceive still here"));
  EXPECT_TRUE(s.irc.Connected());
  EXPECT_EQ(s.rec.Count("OnDisconnected"), 0);
  s.irc.Disconnect(true);
  ASSERT_TRUE(WaitForThreads(5000));
}

TEST_F(ComponentThread, HandlerExceptionEndsTheReaderAndClosesTheConnection) {
  ComponentSession s;
  ASSERT_TRUE(s.ConnectAndSettle());
  s.irc.OnReceive = [&](TObject*, const std::string& ALine) {
    s.rec.Add("OnReceive " + ALine);
    if (ALine == "boom") throw std::runtime_error("handler failed");
  };
  s.server.Send("boom");
  s.server.Send("after");
  ASSERT_TRUE(s.rec.WaitFor("OnDisconnected"));
  ASSERT_TRUE(WaitForThreads(5000));
  EXPECT_EQ(s.rec.Events(), (Events{"OnReceive boom", "OnDisconnected"}));
  EXPECT_FALSE(s.irc.Connected());
  EXPECT_EQ(s.irc.State(), lsRegistering);
  EXPECT_TRUE(s.server.WaitForClientClose()) << "the server would wait for a PONG forever";
}

}  // namespace
