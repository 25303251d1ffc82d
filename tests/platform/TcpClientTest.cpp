// The TCP client: connect, line reads with their limits, writes, close and loss reports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "FakeServer.h"
#include "TcpClient.h"

namespace {

// Milliseconds each wait in this file allows before it gives up, whether through PumpUntil or a
// future's wait_for.
constexpr int Deadline = 5000;

// A client connected to a fresh fake server, with its events recorded.
class TcpClientTest : public ::testing::Test {
 protected:
  // Each test gets a fresh server and client, and the client points at that server's port before
  // any test connects.
  void SetUp() override {
    Client.SetHost("127.0.0.1");
    Client.SetPort(Server.Port());
    // Both handlers check that the sender is the client itself and record the event names in
    // order, so tests can compare the exact sequence, repeats included.
    Client.OnConnected = [this](TObject* Sender) {
      EXPECT_EQ(Sender, &Client);
      Events.push_back("OnConnected");
    };
    Client.OnDisconnected = [this](TObject* Sender) {
      EXPECT_EQ(Sender, &Client);
      Events.push_back("OnDisconnected");
    };
  }
  // Waiting for the server's accept means later SendRaw or CloseClient calls have a peer to act
  // on.
  void ConnectToServer() {
    Client.Connect();
    ASSERT_TRUE(Server.WaitForClient());
  }
  // Sends ABytes from the server and reads one line on this thread.
  std::string ReadAfter(const std::string& ABytes) {
    Server.SendRaw(ABytes);
    std::string line;
    Client.Socket()->ReadLn(line);
    return line;
  }

  FakeServer Server;
  TIdTCPClient Client;
  std::vector<std::string> Events;
};

// A loopback port on which nobody listens, held so that no one else takes it meanwhile.
class ClosedPort {
 public:
  // Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back;
  // with no listen, connects to it are refused, and keeping the socket bound keeps other processes
  // off the port.
  ClosedPort() {
    FHandle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(FHandle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(FHandle, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
  }
  // Closing the handle frees the port only when the test ends.
  ~ClosedPort() { ::close(FHandle); }
  int Port() const { return FPort; }

 private:
  int FHandle = -1;
  int FPort = 0;
};

TEST_F(TcpClientTest, ConnectRaisesOnConnectedAndWritesWholeLines) {
  EXPECT_FALSE(Client.Connected());
  ConnectToServer();
  EXPECT_TRUE(Client.Connected());
  EXPECT_EQ(Events, std::vector<std::string>{"OnConnected"});
  Client.WriteLn("NICK ann");
  Client.WriteLn("");
  // One line larger than a socket buffer checks that WriteLn keeps writing until the whole line
  // and its CR LF are out.
  Client.WriteLn(std::string(100000, 'x'));  // more than one socket buffer's worth
  // Waiting for the tail of the long line ensures everything has arrived before the full text is
  // compared.
  ASSERT_TRUE(Server.WaitForText(std::string(100000, 'x') + "\r\n"));
  EXPECT_EQ(Server.Received(), "NICK ann\r\n\r\n" + std::string(100000, 'x') + "\r\n");
}

// A refused connect reports its errno and message, leaves the client disconnected and raises no
// OnConnected.
TEST_F(TcpClientTest, ConnectRefusedThrowsSocketError) {
  ClosedPort closed;
  Client.SetPort(closed.Port());
  try {
    Client.Connect();
    FAIL() << "connect succeeded";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), ECONNREFUSED);
    EXPECT_EQ(e.Message(), "Connection refused");
  }
  EXPECT_FALSE(Client.Connected());
  EXPECT_TRUE(Events.empty());
}

TEST_F(TcpClientTest, BadSettingsThrowSocketError) {
  struct Row {
    const char* Name;
    std::string Host;
    int Port;
    std::string BoundIP;
  };
  // Each row makes Connect itself fail; the last pairs an IPv4 host with an IPv6 bound address.
  const Row rows[] = {
      {"empty host", "", Server.Port(), ""},
      {"port above range", "127.0.0.1", 70000, ""},
      {"negative port", "127.0.0.1", -1, ""},
      {"bound address of the other family", "127.0.0.1", Server.Port(), "::1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // A new client per row keeps one failed attempt from affecting the next.
    TIdTCPClient client;
    client.SetHost(row.Host);
    client.SetPort(row.Port);
    client.SetBoundIP(row.BoundIP);
    EXPECT_THROW(client.Connect(), EIdSocketError);
    EXPECT_FALSE(client.Connected());
  }
}

TEST_F(TcpClientTest, BindsToBoundAddress) {
  Client.SetBoundIP("127.0.0.1");
  ConnectToServer();
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // getsockname on the client's own handle gives its local end; INADDR_LOOPBACK is in host order,
  // hence ntohl on the address.
  ASSERT_EQ(::getsockname(Client.Socket()->Handle(), reinterpret_cast<sockaddr*>(&local), &length),
            0);
  EXPECT_EQ(ntohl(local.sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST(TcpClientIPv6, ConnectsToIPv6Loopback) {
  const int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  // The test is skipped when no IPv6 socket can listen on ::1; port 0 again lets the kernel
  // choose.
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    if (listener >= 0) ::close(listener);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  TIdTCPClient client;
  client.SetHost("::1");
  client.SetPort(ntohs(address.sin6_port));
  client.Connect();
  EXPECT_TRUE(client.Connected());
  // Connect has already returned through the listen backlog, so the accept comes after it.
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  client.WriteLn("over six");
  char buffer[16] = {};
  std::string got;
  // "over six" plus CR LF is 10 bytes, and TCP may deliver them in several pieces, so recv is
  // repeated until all 10 are in.
  while (got.size() < 10) {
    const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "over six\r\n");
  ::close(peer);
  ::close(listener);
}

TEST_F(TcpClientTest, ReadLnDropsOneCarriageReturnBeforeTheLineFeed) {
  ConnectToServer();
  struct Row {
    const char* Name;
    std::string Bytes;
    std::string Line;
  };
  // Only the one CR directly before the LF is dropped: "a\r\r\n" keeps the first CR, and a CR
  // elsewhere, NUL and high bytes pass through untouched.
  const Row rows[] = {
      {"CR LF", "a\r\n", "a"},
      {"LF alone", "b\n", "b"},
      {"two CRs keep one", "a\r\r\n", "a\r"},
      {"CR inside the line", "a\rb\r\n", "a\rb"},
      {"empty line", "\r\n", ""},
      {"bare LF", "\n", ""},
      {"NUL and high bytes", std::string("x\0\xff\xc3", 4) + "\r\n", std::string("x\0\xff\xc3", 4)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(ReadAfter(row.Bytes), row.Line);
  }
}

TEST_F(TcpClientTest, ReadLnSplitsBurstsAndJoinsFragments) {
  ConnectToServer();
  Server.SendRaw("one\r\ntwo\r\nthr");
  std::string line;
  Client.Socket()->ReadLn(line);
  EXPECT_EQ(line, "one");
  Client.Socket()->ReadLn(line);
  EXPECT_EQ(line, "two");
  // Part of a line waiting in the buffer already counts as data, so this call does not throw.
  Client.Socket()->CheckForDisconnect();  // "thr" is buffered: nothing to check
  // The CR ends one send and the LF starts the next, so a CR at a chunk's end must not end the
  // line early.
  Server.SendRaw("ee\r");
  Server.SendRaw("\nfour\r\n");
  Client.Socket()->ReadLn(line);
  EXPECT_EQ(line, "three");
  Client.Socket()->ReadLn(line);
  EXPECT_EQ(line, "four");
}

// Many lines through one socket keep memory bounded: the buffer never grows past the line limit
// plus one read.
TEST_F(TcpClientTest, ReadLnOverManyLargeLines) {
  ConnectToServer();
  // Each round sends 8 lines of 16000 bytes, about 128 KB, below the 16384-byte line limit shown
  // further down; 20 rounds pass over 2.5 MB through one socket.
  const std::string line(16000, 'z');
  std::string burst;
  for (int i = 0; i < 8; ++i) burst += line + "\r\n";
  std::string got;
  for (int round = 0; round < 20; ++round) {
    Server.SendRaw(burst);
    for (int i = 0; i < 8; ++i) {
      Client.Socket()->ReadLn(got);
      ASSERT_EQ(got, line) << "round " << round << " line " << i;
    }
  }
}

TEST_F(TcpClientTest, MaxLineLengthCountsTheCarriageReturn) {
  struct Row {
    const char* Name;
    TIdMaxLineAction Action;
    std::string Bytes;
    std::vector<std::string> Lines;  // read before the failure, or all lines under maSplit
    bool Throws;
  };
  // The limit counts the CR: 16383 bytes plus CR make 16384 and pass, while 16384 plus CR make
  // 16385 and are refused; under maSplit the 16384-byte cut leaves "\r\n", which reads as an empty
  // line.
  const std::string max(16384, 'm');
  const std::string under(16383, 'u');
  const Row rows[] = {
      {"16384 bytes with CR are accepted", maException, under + "\r\n", {under}, false},
      {"16384 bytes without CR are accepted", maException, max + "\n", {max}, false},
      {"16385 with CR are refused", maException, max + "\r\n", {}, true},
      {"16385 without LF are refused", maException, max + "m", {}, true},
      {"maSplit cuts at the limit", maSplit, max + "tail\r\n", {max, "tail"}, false},
      {"maSplit leaves a lone CR", maSplit, max + "\r\n", {max, ""}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // A fresh server and client per row, since a refused line leaves its bytes in the old client's
    // buffer.
    FakeServer server;
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.SetMaxLineAction(row.Action);
    client.Connect();
    ASSERT_TRUE(server.WaitForClient());
    server.SendRaw(row.Bytes);
    std::string line;
    for (const std::string& expected : row.Lines) {
      client.Socket()->ReadLn(line);
      EXPECT_EQ(line, expected);
    }
    if (row.Throws) {
      try {
        client.Socket()->ReadLn(line);
        ADD_FAILURE() << "no exception";
      } catch (const EIdReadLnMaxLineLengthExceeded& e) {
        EXPECT_EQ(e.Message(), "Max line length exceeded.");
      }
      // A refused line raises an exception on the reader but does not close the socket.
      EXPECT_TRUE(client.Connected()) << "a refused line leaves the connection open";
    }
  }
}

TEST_F(TcpClientTest, SmallerMaxLineLength) {
  // With a limit of 4, "abc\r\n" counts 4 and passes, and "abcde\n" counts 5 and is refused.
  Client.SetMaxLineLength(4);
  ConnectToServer();
  EXPECT_EQ(ReadAfter("abc\r\n"), "abc");
  EXPECT_THROW(ReadAfter("abcde\n"), EIdReadLnMaxLineLengthExceeded);
}

TEST_F(TcpClientTest, ReadTimeout) {
  // 30 ms with nothing sent: the read must time out rather than block.
  Client.SetReadTimeout(30);
  ConnectToServer();
  std::string line;
  try {
    Client.Socket()->ReadLn(line);
    FAIL() << "read returned";
  } catch (const EIdReadTimeout& e) {
    EXPECT_EQ(e.Message(), "Read Timeout");
  }
  EXPECT_TRUE(Client.Connected());
  // A time-out leaves the socket usable: a line sent afterwards is still read.
  EXPECT_EQ(ReadAfter("late\r\n"), "late") << "the socket still reads after a time-out";
}

TEST_F(TcpClientTest, PeerCloseEndsReadsAfterTheBufferedLines) {
  ConnectToServer();
  // "partial" has no LF, so after the close it is never returned; the next read reports the
  // graceful close instead.
  Server.SendRaw("last\r\npartial");
  Server.CloseClient();
  auto socket = Client.Socket();
  std::string line;
  socket->ReadLn(line);
  EXPECT_EQ(line, "last");
  EXPECT_TRUE(Client.Connected());
  try {
    socket->ReadLn(line);
    FAIL() << "read returned";
  } catch (const EIdConnClosedGracefully& e) {
    EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
  }
  EXPECT_FALSE(Client.Connected());
  EXPECT_THROW(socket->ReadLn(line), EIdConnClosedGracefully) << "and stays closed";
  EXPECT_THROW(Client.WriteLn("x"), EIdNotConnected);
  // A close seen by the socket changes Connected() but raises no OnDisconnected on the client.
  EXPECT_TRUE(Events == std::vector<std::string>{"OnConnected"}) << "the socket raises nothing";
}

TEST_F(TcpClientTest, CheckForDisconnectSeesThePeerClose) {
  ConnectToServer();
  auto socket = Client.Socket();
  EXPECT_NO_THROW(socket->CheckForDisconnect()) << "open, nothing buffered";
  // ReadLn returns "x" below, so Send delivers it as a whole line.
  Server.Send("x");
  Server.CloseClient();
  std::string line;
  socket->ReadLn(line);
  EXPECT_EQ(line, "x");
  // The end of stream may take a moment to arrive; the check does not block, so ask again.
  bool closed = false;
  // CheckForDisconnect does not block, so it is repeated until the end of stream shows up or the
  // deadline passes.
  PumpUntil(
      [&] {
        try {
          socket->CheckForDisconnect();
        } catch (const EIdConnClosedGracefully&) {
          closed = true;
        }
        return closed;
      },
      Deadline);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(Client.Connected());
}

TEST_F(TcpClientTest, CloseWakesABlockedReader) {
  ConnectToServer();
  auto socket = Client.Socket();
  // The reader blocks in ReadLn on another thread; the lambda's result string tells which
  // exception, if any, woke it.
  auto reader = std::async(std::launch::async, [socket] {
    std::string line;
    try {
      socket->ReadLn(line);
      return std::string("returned ") + line;
    } catch (const EIdSocketError&) {
      return std::string("EIdSocketError");
    } catch (const Exception& e) {
      return "other: " + e.Message();
    }
  });
  // Disconnect from the test thread must wake the blocked reader with a socket error rather than a
  // graceful close, and raise OnDisconnected once.
  Client.Disconnect();
  ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(Deadline)), std::future_status::ready);
  EXPECT_EQ(reader.get(), "EIdSocketError");
  EXPECT_FALSE(Client.Connected());
  EXPECT_EQ(Events, (std::vector<std::string>{"OnConnected", "OnDisconnected"}));
  ASSERT_TRUE(Server.WaitForClientClose());
  // Closed here, not by the peer: the socket says so without blocking.
  EXPECT_THROW(socket->CheckForDisconnect(), EIdSocketError);
  std::string line;
  EXPECT_THROW(socket->ReadLn(line), EIdSocketError);
  EXPECT_THROW(socket->WriteLn("x"), EIdNotConnected);
}

TEST_F(TcpClientTest, WriteToAPeerThatWentAwayThrowsInsteadOfSignalling) {
  ConnectToServer();
  Server.CloseClient();
  // The first writes may still be accepted by the kernel before the peer's reset comes back.
  bool failed = false;
  // Writes are repeated until one fails, since the first may be accepted before the peer's reset
  // arrives; the failure must be an exception carrying EPIPE and not a signal.
  PumpUntil(
      [&] {
        try {
          Client.WriteLn("PRIVMSG #c :anyone?");
        } catch (const EIdSocketError& e) {
          EXPECT_EQ(e.LastError(), EPIPE) << e.Message();
          failed = true;
        }
        return failed;
      },
      Deadline);
  EXPECT_TRUE(failed);
}

TEST_F(TcpClientTest, DisconnectAlwaysRaisesOnDisconnected) {
  // OnDisconnected is raised even with no connection and again on an already closed one, giving
  // the four events checked below.
  Client.Disconnect();  // never connected
  ConnectToServer();
  Client.Disconnect();
  Client.Disconnect();  // already closed
  EXPECT_EQ(Events, (std::vector<std::string>{"OnDisconnected", "OnConnected", "OnDisconnected",
                                              "OnDisconnected"}));
  EXPECT_THROW(Client.WriteLn("x"), EIdNotConnected);
}

TEST_F(TcpClientTest, ConnectionLostReportsTheCurrentSocketOnce) {
  ConnectToServer();
  auto first = Client.Socket();
  // A second Connect replaces the socket and closes the first; the server then counts two clients.
  Client.Connect();  // replaces and closes the first socket
  ASSERT_TRUE(PumpUntil([&] { return Server.ClientCount() == 2; }, Deadline));
  auto second = Client.Socket();
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->Closed());
  EXPECT_TRUE(Client.Connected());
  Events.clear();

  // ConnectionLost acts only for the client's current socket, and only the first report for that
  // socket raises OnDisconnected.
  Client.ConnectionLost(first);  // a stale reader: ignored
  EXPECT_TRUE(Events.empty());
  EXPECT_TRUE(Client.Connected());
  Client.ConnectionLost(second);
  Client.ConnectionLost(second);
  EXPECT_EQ(Events, std::vector<std::string>{"OnDisconnected"});
  EXPECT_FALSE(Client.Connected());

  Client.Connect();
  Client.Disconnect();
  // Disconnect has already reported this socket, so ConnectionLost adds no event.
  Client.ConnectionLost(Client.Socket());  // already reported by Disconnect
  EXPECT_EQ(Events, (std::vector<std::string>{"OnDisconnected", "OnConnected", "OnDisconnected"}));
}

TEST(LocalAddressTest, IsANumericAddress) {
  // LocalAddress must return numeric text that inet_pton accepts as IPv4 or IPv6.
  const std::string address = LocalAddress();
  in_addr v4{};
  in6_addr v6{};
  EXPECT_TRUE(::inet_pton(AF_INET, address.c_str(), &v4) == 1 ||
              ::inet_pton(AF_INET6, address.c_str(), &v6) == 1)
      << address;
}

}  // namespace
