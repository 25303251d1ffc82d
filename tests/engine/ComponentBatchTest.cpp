// The reader's batched hand-over: every buffered line crosses in one trip, and handlers still see
// one line at a time, in order; a handler that stops the connection drops the rest of the batch.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ComponentRecorder.h"
#include "FakeServer.h"
#include "IdIRC.h"
#include "Thread.h"

namespace {

using Events = std::vector<std::string>;

class ComponentBatch : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(WaitForThreads(5000)) << "a reader outlived the test"; }
};

// Waits, without pumping, until ABytes wait unread in the client's socket.
bool WaitForUnread(const TIdSocket& ASocket, std::size_t ABytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    int pending = 0;
    if (::ioctl(ASocket.Handle(), FIONREAD, &pending) == 0 &&
        static_cast<std::size_t>(pending) >= ABytes) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Many lines in one burst, each handler sending a line of its own: the lines are handled in
// order, never nested, and the answers leave in the same order.
TEST_F(ComponentBatch, KeepsOrderAndHandlesOneLineAtATime) {
  ComponentSession s;
  ASSERT_TRUE(s.ConnectAndSettle());
  constexpr int Lines = 3000;
  std::vector<int> seen;
  int depth = 0;
  int nested = 0;
  s.irc.OnReceive = [&](TObject*, const std::string& ALine) {
    if (++depth > 1) ++nested;
    seen.push_back(std::stoi(ALine.substr(5)));
    s.irc.SendLine("ECHO " + ALine.substr(5));
    --depth;
  };
  std::string burst;
  for (int i = 0; i < Lines; ++i) burst += "line " + std::to_string(i) + "\r\n";
  s.server.SendRaw(burst);
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == static_cast<std::size_t>(Lines); }));
  EXPECT_EQ(nested, 0);
  for (int i = 0; i < Lines; ++i) ASSERT_EQ(seen[i], i);
  ASSERT_TRUE(s.server.WaitForLine("ECHO " + std::to_string(Lines - 1)));
  const std::vector<std::string> answers = s.server.ReceivedLines();
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(Lines));
  for (int i = 0; i < Lines; ++i) ASSERT_EQ(answers[i], "ECHO " + std::to_string(i));
  s.irc.Disconnect(true);
}

// Each row stops the connection from the handler of the middle line of one batch.
TEST_F(ComponentBatch, StoppingFromAHandlerDropsTheRestOfTheBatch) {
  struct Row {
    const char* Name;
    std::function<void(std::unique_ptr<TIdIRC>&)> Stop;
  };
  const std::vector<Row> rows = {
      {"Disconnect", [](std::unique_ptr<TIdIRC>& AIrc) { AIrc->Disconnect(true); }},
      {"Connect", [](std::unique_ptr<TIdIRC>& AIrc) { AIrc->Connect(); }},
      {"destruction", [](std::unique_ptr<TIdIRC>& AIrc) { AIrc.reset(); }},
      {"a throw", [](std::unique_ptr<TIdIRC>&) { throw std::runtime_error("handler failed"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    FakeServer server;
    auto irc = std::make_unique<TIdIRC>();
    Events received;
    irc->OnReceive = [&](TObject*, const std::string& ALine) {
      received.push_back(ALine);
      if (ALine == "stop") row.Stop(irc);
    };
    irc->SetHost("127.0.0.1");
    irc->SetPort(server.Port());
    irc->Connect();
    ASSERT_TRUE(server.WaitForClient());
    const std::shared_ptr<TIdSocket> socket = irc->Socket();
    // Installed until every reader has ended: a reader may call it at any hand-over.
    WakeCounter wakes;
    // The reader hands "park" over and waits, unpumped, while the batch piles up behind it;
    // then it reads the three lines with one read and hands them over in one trip.
    server.Send("park");
    ASSERT_TRUE(wakes.WaitFor(1));
    const std::string batch = "one\r\nstop\r\nthree\r\n";
    server.SendRaw(batch);
    ASSERT_TRUE(WaitForUnread(*socket, batch.size()));
    ASSERT_TRUE(PumpUntil([&] { return received.size() >= 3; }));
    if (irc) irc->Disconnect(true);  // the new connection's reader, after a Connect
    // Every reader has ended: nothing can deliver "three" any more.
    ASSERT_TRUE(WaitForThreads(5000));
    while (CheckSynchronize()) {
    }
    EXPECT_EQ(received, (Events{"park", "one", "stop"}));
  }
}

}  // namespace
