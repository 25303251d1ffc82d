// The socket's batch reads and its queued writes.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Exceptions.h"
#include "FakeServer.h"
#include "SilentPeer.h"
#include "TcpClient.h"

namespace {

constexpr int Deadline = 5000;

// Waits (without reading) until the socket's receive queue holds at least ABytes.
bool WaitForPending(const TIdSocket& ASocket, int ABytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Deadline);
  for (;;) {
    int pending = 0;
    if (::ioctl(ASocket.Handle(), FIONREAD, &pending) == 0 && pending >= ABytes) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<std::string> Copy(const TIdLineBatch& ABatch) {
  return {ABatch.Lines.begin(), ABatch.Lines.end()};
}

class SocketTest : public ::testing::Test {
 protected:
  void Connect() {
    Client.SetHost("127.0.0.1");
    Client.SetPort(Server.Port());
    Client.Connect();
    ASSERT_TRUE(Server.WaitForClient());
  }
  // Sends ABytes and waits until all of them wait in the client's socket.
  void Deliver(const std::string& ABytes) {
    Server.SendRaw(ABytes);
    ASSERT_TRUE(WaitForPending(*Client.Socket(), static_cast<int>(ABytes.size())));
  }

  FakeServer Server;
  TIdTCPClient Client;
};

TEST_F(SocketTest, ReadLinesCutsEveryBufferedLineAndKeepsThePartOfTheNext) {
  Connect();
  Deliver("one\r\ntwo\n\r\nthree\r\nfou");
  TIdLineBatch batch;
  Client.Socket()->ReadLines(batch);
  EXPECT_EQ(Copy(batch), (std::vector<std::string>{"one", "two", "", "three"}));
  Deliver("r\r\n");
  Client.Socket()->ReadLines(batch);
  EXPECT_EQ(Copy(batch), (std::vector<std::string>{"four"}));
}

// A burst that is already waiting is taken in growing reads, so it crosses to the main thread in
// fewer batches than one per 64 KiB; every line arrives whole and in order, also those cut by a
// read's end, and a quiet connection afterwards still reads single lines.
TEST_F(SocketTest, ABurstIsTakenInGrowingReadsAndEveryLineArrivesInOrder) {
  Connect();
  // Room for the whole burst in the kernel before the first read (receive buffers grow only as
  // the reader reads, unless set).
  const int room = 1 << 20;
  ASSERT_EQ(::setsockopt(Client.Socket()->Handle(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
  std::string burst;
  int count = 0;
  while (burst.size() < 300 * 1024)
    burst += "line " + std::to_string(count++) + " of the burst\r\n";
  Deliver(burst);
  TIdLineBatch batch;
  int batches = 0;
  int next = 0;
  while (next < count) {
    Client.Socket()->ReadLines(batch);
    ++batches;
    for (const std::string_view line : batch.Lines) {
      ASSERT_EQ(line, "line " + std::to_string(next) + " of the burst");
      ++next;
    }
  }
  EXPECT_LE(batches, 2) << "64 KiB, then the rest in one read of the largest size";
  Deliver("after\r\n");
  Client.Socket()->ReadLines(batch);
  EXPECT_EQ(Copy(batch), (std::vector<std::string>{"after"}));
}

// The lines before an over-long one are handed out first; the next read then fails.
TEST_F(SocketTest, ReadLinesDeliversTheLinesBeforeAnOverlongOne) {
  Client.SetMaxLineLength(5);
  Connect();
  Deliver("abc\r\nabcdefgh\r\n");
  TIdLineBatch batch;
  Client.Socket()->ReadLines(batch);
  EXPECT_EQ(Copy(batch), (std::vector<std::string>{"abc"}));
  EXPECT_THROW(Client.Socket()->ReadLines(batch), EIdReadLnMaxLineLengthExceeded);
}

TEST_F(SocketTest, ReadLinesSplitsLikeReadLn) {
  Client.SetMaxLineLength(4);
  Client.SetMaxLineAction(maSplit);
  Connect();
  Deliver("abcdefg\r\nxy\r\n");
  TIdLineBatch batch;
  Client.Socket()->ReadLines(batch);
  // The cut at 4 bytes, then the rest up to the LF (its CR dropped), then the next line.
  EXPECT_EQ(Copy(batch), (std::vector<std::string>{"abcd", "efg", "xy"}));
}

TEST_F(SocketTest, ReadLinesReportsThePeerCloseAfterTheLastLine) {
  Connect();
  Deliver("last\r\n");
  Server.CloseClient();
  TIdLineBatch batch;
  Client.Socket()->ReadLines(batch);
  EXPECT_EQ(Copy(batch), (std::vector<std::string>{"last"}));
  EXPECT_THROW(Client.Socket()->ReadLines(batch), EIdConnClosedGracefully);
  EXPECT_FALSE(Client.Connected());
}

// Send never waits: what the socket does not take is queued, and the reader writes it while it
// waits for input. The peer reads only once the queue holds some; every byte arrives, in order.
TEST(SocketQueue, SendQueuesAndTheReaderWritesTheRest) {
  SilentPeer peer;
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.Connect();
  ASSERT_TRUE(peer.Accept());
  auto socket = client.Socket();
  std::thread reader([socket] {
    TIdLineBatch batch;
    try {
      for (;;) socket->ReadLines(batch);
    } catch (const Exception&) {
      // closed below
    }
  });
  std::string expected;
  for (int i = 0; i < 2000 && socket->Queued() == 0; ++i) {
    const std::string line = std::to_string(i) + ":" + std::string(40000, 'a' + i % 26) + "\r\n";
    EXPECT_TRUE(socket->Send(line));
    expected += line;
  }
  EXPECT_GT(socket->Queued(), 0u) << "the kernel took everything; the queue was never used";
  const std::string received = peer.Read(expected.size());
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "bytes lost or out of order";
  client.Disconnect();
  reader.join();
}

TEST(SocketQueue, SendBeyondTheQueueBoundFailsTheSocket) {
  SilentPeer peer;
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.SetMaxQueued(100000);
  client.Connect();
  ASSERT_TRUE(peer.Accept());
  auto socket = client.Socket();
  // The peer never reads: once the kernel's buffers are full, the queue grows to its bound.
  bool accepted = true;
  for (int i = 0; i < 100000 && accepted; ++i) accepted = socket->Send(std::string(9000, 'x'));
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(socket->Closed());
  EXPECT_EQ(socket->FailReason(), "Send queue overflow.");
  EXPECT_THROW(socket->Send("x"), EIdNotConnected);
}

}  // namespace
