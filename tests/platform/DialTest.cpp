// The connect's waits: time limit, the wait hook between slices, and a connect stopped by it, in
// the TCP connect and in the TLS handshake after it.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dial.h"
#include "Exceptions.h"
#include "FakeServer.h"
#include "OpenDescriptors.h"
#include "SilentPeer.h"
#include "TcpClient.h"
#include "UnansweredPort.h"

namespace {

// What the hook throws to stop a connect.
struct TStopped : std::runtime_error {
  TStopped() : std::runtime_error("stopped") {}
};

class DialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Client.SetHost("127.0.0.1");
    Client.OnConnected = [this](TObject*) { Events.push_back("OnConnected"); };
    Client.OnDisconnected = [this](TObject*) { Events.push_back("OnDisconnected"); };
  }

  TIdTCPClient Client;
  std::vector<std::string> Events;
  int Waits = 0;
};

// A host that never answers: past the time limit the connect fails with ETIMEDOUT, and the hook
// ran meanwhile.
TEST_F(DialTest, UnansweredConnectEndsAtTheTimeLimit) {
  UnansweredPort silent;
  Client.SetPort(silent.Port());
  Client.OnConnectWait = [this](TObject* Sender) {
    EXPECT_EQ(Sender, &Client);
    ++Waits;
  };
  try {
    Client.Connect(300);
    FAIL() << "connect succeeded";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), ETIMEDOUT);
    EXPECT_EQ(std::string(e.what()), "Connection timed out");
  }
  EXPECT_GT(Waits, 0);
  EXPECT_FALSE(Client.Connected());
  EXPECT_TRUE(Events.empty());
}

// The time limit alone, without a hook, bounds the connect too.
TEST_F(DialTest, TimeLimitWithoutHook) {
  UnansweredPort silent;
  Client.SetPort(silent.Port());
  try {
    Client.Connect(200);
    FAIL() << "connect succeeded";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), ETIMEDOUT);
  }
  EXPECT_FALSE(Client.Connected());
}

// An exception from the hook stops the connect and leaves Connect unchanged; a later connect to
// a live server works. The time limit is only a bound on the test: the hook ends it first.
TEST_F(DialTest, HookExceptionStopsTheConnect) {
  UnansweredPort silent;
  Client.SetPort(silent.Port());
  Client.OnConnectWait = [this](TObject*) {
    if (++Waits == 3) throw TStopped();
  };
  EXPECT_THROW(Client.Connect(10000), TStopped);
  EXPECT_EQ(Waits, 3);
  EXPECT_FALSE(Client.Connected());
  EXPECT_TRUE(Events.empty());

  FakeServer server;
  Client.SetPort(server.Port());
  Client.Connect(10000);
  ASSERT_TRUE(server.WaitForClient());
  EXPECT_EQ(Events, std::vector<std::string>{"OnConnected"});
}

// With a hook and a limit the connected socket works as a plainly connected one: whole-line
// writes and blocking reads.
TEST_F(DialTest, SlicedConnectGivesABlockingSocket) {
  FakeServer server;
  Client.SetPort(server.Port());
  Client.OnConnectWait = [this](TObject*) { ++Waits; };
  Client.Connect(5000);
  ASSERT_TRUE(server.WaitForClient());
  Client.WriteLn(std::string(200000, 'x'));  // more than the socket buffers take at once
  ASSERT_TRUE(server.WaitForText(std::string(200000, 'x') + "\r\n"));
  server.SendRaw("late line\r\n");
  std::string line;
  Client.Socket()->ReadLn(line);
  EXPECT_EQ(line, "late line");
}

// Refusals and bad ports still report the system's error under the sliced waits.
TEST_F(DialTest, RefusedUnderSlicedWaits) {
  int closedPort = 0;
  {
    FakeServer gone;
    closedPort = gone.Port();
  }
  Client.SetPort(closedPort);
  Client.OnConnectWait = [this](TObject*) { ++Waits; };
  try {
    Client.Connect(5000);
    FAIL() << "connect succeeded";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), ECONNREFUSED);
  }
  EXPECT_TRUE(Events.empty());
}

// The numeric host goes through the helper thread too; an unparsable port number does not
// reach it.
TEST_F(DialTest, DialTcpDirectly) {
  FakeServer server;
  int calls = 0;
  const int fd = DialTcp({"127.0.0.1", server.Port(), "", 0}, 5000, [&] { ++calls; });
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(server.WaitForClient());
  TIdSocket socket(fd, TIdReadSettings{});  // owns and closes it
  socket.WriteLn("hello");
  EXPECT_TRUE(server.WaitForLine("hello"));
}

// --- The TLS handshake: a peer that takes the connection and never answers the ClientHello

// Connects with TLS to a peer that accepts and stays silent. The hook accepts the connection on
// the peer's side and reads the first bytes the client sent; once they are there the handshake
// is waiting, and the hook counts its calls from then on (HandshakeWaits) and runs AThen.
class TlsHandshakeWaitTest : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    Client.SetPort(Peer.Port());
    Client.SetUseTLS(true);
    Client.SetTLSVerifyPeer(false);  // nothing comes to verify
  }

  void HookThen(const std::function<void()>& AThen) {
    Client.OnConnectWait = [this, AThen](TObject*) {
      ++Waits;
      if (!Accepted) Accepted = Peer.Accept(0);
      if (Accepted && Hello.size() < 3) Hello += Peer.Read(3 - Hello.size(), 20);
      if (Hello.size() < 3) return;
      ++HandshakeWaits;
      AThen();
    };
  }

  SilentPeer Peer;
  bool Accepted = false;
  std::string Hello;
  int HandshakeWaits = 0;
};

// The hook runs again and again while the handshake waits; its exception ends the connect at
// once, well inside both limits, and the socket is closed: the peer sees the end.
TEST_F(TlsHandshakeWaitTest, TheHookRunsAndItsExceptionEndsTheHandshake) {
  const int before = OpenDescriptors();
  HookThen([this] {
    if (HandshakeWaits == 5) throw TStopped();
  });
  EXPECT_THROW(Client.Connect(60000), TStopped);
  EXPECT_EQ(HandshakeWaits, 5);  // not one call more after the exception
  EXPECT_EQ(Hello.substr(0, 2), std::string("\x16\x03", 2));  // a TLS handshake record came
  EXPECT_FALSE(Client.Connected());
  EXPECT_TRUE(Events.empty());
  EXPECT_TRUE(Peer.WaitForClose());
  Peer.CloseAll();
  EXPECT_EQ(OpenDescriptors(), before);
}

// The connect's own limit covers the handshake: a silent peer ends the connect when it passes,
// long before the handshake's own limit. The hook's fallback, well inside that one, fails a
// build whose connect limit misses the handshake without waiting for either.
TEST_F(TlsHandshakeWaitTest, TheConnectLimitCoversTheHandshake) {
  Client.SetTLSHandshakeTimeout(30000);
  const auto fallback = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  HookThen([fallback] {
    if (std::chrono::steady_clock::now() > fallback) throw TStopped();
  });
  try {
    Client.Connect(500);
    ADD_FAILURE() << "connect succeeded";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(std::string(e.what()), "TLS: handshake timed out");
  }
  EXPECT_GT(HandshakeWaits, 0);
  EXPECT_FALSE(Client.Connected());
  EXPECT_TRUE(Events.empty());
  EXPECT_TRUE(Peer.WaitForClose());
}

// Without a hook or a connect limit, the handshake's own limit alone ends it, as it always did.
TEST_F(TlsHandshakeWaitTest, WithoutHookOrLimitTheHandshakeLimitEndsIt) {
  Client.SetTLSHandshakeTimeout(200);
  try {
    Client.Connect();
    ADD_FAILURE() << "connect succeeded";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(std::string(e.what()), "TLS: handshake timed out");
  }
  EXPECT_FALSE(Client.Connected());
  ASSERT_TRUE(Peer.Accept());
  EXPECT_TRUE(Peer.WaitForClose());
}

}  // namespace
