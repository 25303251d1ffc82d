// The TLS session on its own: the fingerprint's text forms, options that cannot be used,
// handshakes with servers that do not speak TLS, and partial reads and writes against a small
// OpenSSL server on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Exceptions.h"
#include "FakeServer.h"
#include "LoopbackPorts.h"
#include "TcpClient.h"
#include "TestCertificates.h"
#include "TlsSession.h"
#include "TlsWait.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Deadline = 10000;

const TestCertificates& Certificates() {
  return TestCertificates::Shared();
}

// --- The fingerprint's text forms

TEST(TlsFingerprint, ReadsPlainAndColonFormsInEitherCase) {
  const std::string upper =
      "3C:6E:30:6B:E7:0C:C2:B2:54:65:99:D7:E1:C3:4F:23:E7:BA:D2:C0:CA:B7:46:94:B2:4E:2B:E5:65:3E:"
      "A4:95";
  struct Case {
    const char* Name;
    std::string Text;
    bool Valid;
  };
  const std::vector<Case> cases = {
      {"colon pairs, upper case", upper, true},
      {"colon pairs, lower case",
       "3c:6e:30:6b:e7:0c:c2:b2:54:65:99:d7:e1:c3:4f:23:e7:ba:d2:c0:ca:b7:46:94:b2:4e:2b:e5:65:3e:"
       "a4:95",
       true},
      {"plain hex", "3c6e306be70cc2b2546599d7e1c34f23e7bad2c0cab74694b24e2be5653ea495", true},
      {"blanks around", "  3C6E306BE70CC2B2546599D7E1C34F23E7BAD2C0CAB74694B24E2BE5653EA495\n",
       true},
      {"empty", "", false},
      {"one digit short", "3c6e306be70cc2b2546599d7e1c34f23e7bad2c0cab74694b24e2be5653ea49", false},
      {"one digit long", "3c6e306be70cc2b2546599d7e1c34f23e7bad2c0cab74694b24e2be5653ea4951",
       false},
      {"not hex", "3c6e306be70cc2b2546599d7e1c34f23e7bad2c0cab74694b24e2be5653ea49g", false},
      {"a SHA-1 digest", "3C:6E:30:6B:E7:0C:C2:B2:54:65:99:D7:E1:C3:4F:23:E7:BA:D2:C0", false},
      {"colons misplaced",
       "3C6:E3:06:BE:70:CC:2B:25:46:59:9D:7E:1C:34:F2:3E:7B:AD:2C:0C:AB:74:69:4B:24:E2:BE:56:53:E"
       "A:49:5",
       false},
      {"dashes",
       "3C-6E-30-6B-E7-0C-C2-B2-54-65-99-D7-E1-C3-4F-23-E7-BA-D2-C0-CA-B7-46-94-B2-4E-2B-"
       "E5-65-3E-A4-95",
       false},
      {"blank inside", "3c6e306be70cc2b2546599d7e1c34f23 e7bad2c0cab74694b24e2be5653ea49", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdSHA256Digest digest{};
    ASSERT_EQ(ParseSHA256Fingerprint(c.Text, digest), c.Valid);
    if (c.Valid) {
      EXPECT_EQ(FormatSHA256Fingerprint(digest), upper);
    }
  }
}

// --- Options that cannot be used fail before any byte is sent

TEST(TlsSessionOptions, ThoseThatCannotBeUsedFailWithAPlainMessage) {
  ASSERT_TRUE(Certificates().Made()) << Certificates().Error();
  const TestKeyPair& client = Certificates().Client();
  const std::string missing = Certificates().Dir() + "/missing.pem";
  struct Case {
    const char* Name;
    TIdTLSOptions Options;
    std::string Message;  // what the message starts with
  };
  const std::vector<Case> cases = {
      {"missing CA file", {true, missing, "", "", ""}, "TLS: cannot load the CA file " + missing},
      {"CA file that is no certificate",
       {true, client.KeyFile, "", "", ""},
       "TLS: cannot load the CA file " + client.KeyFile},
      {"malformed fingerprint",
       {true, "", "AB:CD", "", ""},
       "TLS: the fingerprint is not a SHA-256 digest"},
      {"key without certificate",
       {true, "", "", "", client.KeyFile},
       "TLS: a client key was given without its certificate"},
      {"missing client certificate",
       {true, "", "", missing, client.KeyFile},
       "TLS: cannot load the client certificate " + missing},
      {"missing client key",
       {true, "", "", client.CertFile, missing},
       "TLS: cannot load the client key " + missing},
      {"certificate without its key in the file",
       {true, "", "", client.CertFile, ""},
       "TLS: no key in the client certificate file " + client.CertFile +
           " (name the key's file too)"},
      {"key of another certificate",
       {true, "", "", client.CertFile, Certificates().Server().KeyFile},
       "TLS: the client key does not match the client certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      TIdTLSSession session(-1, "localhost", c.Options);
      ADD_FAILURE() << "the options were taken";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.Message().rfind(c.Message, 0), 0u) << e.Message();
    }
    EXPECT_EQ(ERR_peek_error(), 0ul) << "the thread's OpenSSL error queue is left clean";
  }
}

TEST(TlsSessionOptions, TakesACertificateAndKeyInOneFile) {
  ASSERT_TRUE(Certificates().Made()) << Certificates().Error();
  const std::string both = Certificates().Dir() + "/client-both.pem";
  ASSERT_EQ(std::system(("cat " + Certificates().Client().CertFile + " " +
                         Certificates().Client().KeyFile + " > " + both)
                            .c_str()),
            0);
  TIdTLSOptions options;
  options.CertFile = both;
  EXPECT_NO_THROW(TIdTLSSession(-1, "localhost", options));
}

// --- Servers that do not speak TLS

// A TCP connection to the fake server, non-blocking, with a session on it.
struct FakeServerSession {
  explicit FakeServerSession(FakeServer& AServer) {
    Tcp.SetHost("127.0.0.1");
    Tcp.SetPort(AServer.Port());
    Tcp.Connect();
    const int handle = Tcp.Socket()->Handle();
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) | O_NONBLOCK);
    Session = std::make_unique<TIdTLSSession>(handle, "127.0.0.1", TIdTLSOptions{});
  }
  TIdTCPClient Tcp;
  std::unique_ptr<TIdTLSSession> Session;
};

std::string HandshakeFailure(TIdTLSSession& ASession) {
  try {
    ASession.Negotiate(Deadline);
  } catch (const EIdSocketError& e) {
    return e.Message();
  }
  return "the handshake succeeded";
}

TEST(TlsSessionHandshake, APlaintextServerThatSpeaksFirstFailsIt) {
  FakeServer server;
  FakeServerSession client(server);
  ASSERT_TRUE(server.WaitForClient());
  server.Send(":irc.quorin.test NOTICE * :*** Looking up your hostname...");
  const std::string message = HandshakeFailure(*client.Session);
  EXPECT_EQ(message.rfind("TLS: handshake failed (", 0), 0u) << message;
  EXPECT_EQ(message.back(), ')') << message;
  // The client did speak TLS: its first record is a handshake record (22, then version 3.x).
  ASSERT_TRUE(server.WaitForText(std::string("\x16\x03", 2)));
  EXPECT_EQ(server.Received().rfind(std::string("\x16\x03", 2), 0), 0u);
}

TEST(TlsSessionHandshake, AServerThatClosesMeanwhileFailsIt) {
  FakeServer server;
  FakeServerSession client(server);
  ASSERT_TRUE(server.WaitForClient());
  server.CloseClient();
  EXPECT_EQ(HandshakeFailure(*client.Session),
            "TLS: the server closed the connection during the handshake");
}

TEST(TlsSessionHandshake, ASilentServerRunsIntoTheTimeLimit) {
  FakeServer server;
  FakeServerSession client(server);
  ASSERT_TRUE(server.WaitForClient());
  try {
    client.Session->Negotiate(50);
    ADD_FAILURE() << "the handshake succeeded";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.Message(), "TLS: handshake timed out");
  }
}

// --- Reads and writes against a small OpenSSL server

// Accepts one client on 127.0.0.1, completes the TLS handshake with the test server
// certificate, then runs AScript with the session on its own thread. Every socket call is
// bounded by the deadline (SO_RCVTIMEO/SO_SNDTIMEO), so the thread always ends.
class LocalTlsServer {
 public:
  explicit LocalTlsServer(std::function<void(SSL*)> AScript) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FPort = ListenOnLoopback(FListen, 1, "LocalTlsServer listen");
    FThread = std::thread([this, script = std::move(AScript)] { Serve(script); });
  }
  ~LocalTlsServer() {
    if (FThread.joinable()) FThread.join();
    if (FListen >= 0) ::close(FListen);
  }
  int Port() const { return FPort; }
  // The server's handshake succeeded and its script ran to its end without a failed check.
  std::future<bool> Done() { return FDone.get_future(); }

 private:
  void Serve(const std::function<void(SSL*)>& AScript) {
    bool ok = false;
    pollfd pfd{FListen, POLLIN, 0};
    const int client = ::poll(&pfd, 1, Deadline) > 0 ? ::accept(FListen, nullptr, nullptr) : -1;
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (client >= 0 && context) {
      timeval limit{Deadline / 1000, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      SSL* session = nullptr;
      if (SSL_CTX_use_certificate_chain_file(context, Certificates().Server().CertFile.c_str()) ==
              1 &&
          SSL_CTX_use_PrivateKey_file(context, Certificates().Server().KeyFile.c_str(),
                                      SSL_FILETYPE_PEM) == 1 &&
          (session = SSL_new(context)) != nullptr && SSL_set_fd(session, client) == 1 &&
          SSL_accept(session) == 1) {
        AScript(session);
        ok = !::testing::Test::HasFailure();
      }
      SSL_free(session);
    }
    SSL_CTX_free(context);
    ERR_clear_error();
    if (client >= 0) ::close(client);
    FDone.set_value(ok);
  }

  int FListen = -1;
  int FPort = 0;
  std::promise<bool> FDone;
  std::thread FThread;
};

// A client session on a non-blocking socket, verified against the test CA.
struct LocalClient {
  explicit LocalClient(int APort) {
    Tcp.SetHost("127.0.0.1");
    Tcp.SetPort(APort);
    Tcp.Connect();
    Handle = Tcp.Socket()->Handle();
    ::fcntl(Handle, F_SETFL, ::fcntl(Handle, F_GETFL) | O_NONBLOCK);
    TIdTLSOptions options;
    options.CAFile = Certificates().CAFile();
    Session = std::make_unique<TIdTLSSession>(Handle, "127.0.0.1", options);
    Session->Negotiate(Deadline);
  }
  TIdTCPClient Tcp;
  int Handle = -1;
  std::unique_ptr<TIdTLSSession> Session;
};

// Bytes whose position can be told from their value, so a lost or doubled chunk shows.
std::string Pattern(std::size_t ASize) {
  std::string data(ASize, '\0');
  for (std::size_t i = 0; i < ASize; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return data;
}

bool ReadExactly(SSL* ASession, std::size_t ASize, std::string& AData) {
  AData.resize(ASize);
  std::size_t got = 0;
  while (got < ASize) {
    std::size_t n = 0;
    if (SSL_read_ex(ASession, AData.data() + got, ASize - got, &n) != 1) return false;
    got += n;
  }
  return true;
}

TEST(TlsSessionIo, AWriterThatMustWaitRetriesFromAMovedBufferAndLosesNothing) {
  ASSERT_TRUE(Certificates().Made()) << Certificates().Error();
  // Far more than the loopback socket buffers hold, so the writer meets a full socket while the
  // server does not read.
  constexpr std::size_t Size = 16 * 1024 * 1024;
  const std::string expected = Pattern(Size);
  std::promise<void> startReading;
  std::shared_future<void> reading = startReading.get_future().share();
  LocalTlsServer server([&](SSL* ASession) {
    if (reading.wait_for(std::chrono::milliseconds(Deadline)) != std::future_status::ready) {
      ADD_FAILURE() << "the writer never met a full socket";
      return;
    }
    std::string received;
    ASSERT_TRUE(ReadExactly(ASession, Size, received));
    EXPECT_TRUE(received == expected) << "the bytes arrived changed";
  });
  std::future<bool> done = server.Done();
  LocalClient client(server.Port());

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(Deadline);
  std::size_t sent = 0;
  bool waited = false;
  // The queue a real writer keeps: after a wait the unsent bytes sit at a new address.
  std::string queue = expected;
  std::size_t offset = 0;
  while (sent < Size) {
    std::size_t n = 0;
    const TIdTLSStatus status =
        client.Session->Write(queue.data() + offset, queue.size() - offset, n);
    ASSERT_NE(status, tlsClosed);
    sent += n;
    offset += n;
    if (status == tlsWantWrite || status == tlsWantRead) {
      if (!waited) startReading.set_value();
      waited = true;
      queue = queue.substr(offset);
      offset = 0;
      ASSERT_TRUE(WaitFor(client.Handle, status, deadline)) << "stuck after " << sent;
    }
  }
  EXPECT_TRUE(waited);
  if (!waited) startReading.set_value();
  ASSERT_EQ(done.wait_for(std::chrono::milliseconds(Deadline)), std::future_status::ready);
  EXPECT_TRUE(done.get());
}

TEST(TlsSessionIo, AReaderGetsEveryByteInSmallPiecesAndSeesPendingOnes) {
  ASSERT_TRUE(Certificates().Made()) << Certificates().Error();
  constexpr std::size_t Size = 1024 * 1024;
  const std::string expected = Pattern(Size);
  LocalTlsServer server([&](SSL* ASession) {
    std::size_t n = 0;
    ASSERT_EQ(SSL_write_ex(ASession, expected.data(), expected.size(), &n), 1);
    ASSERT_EQ(n, Size);
    SSL_shutdown(ASession);
  });
  std::future<bool> done = server.Done();
  LocalClient client(server.Port());

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(Deadline);
  std::string received;
  bool sawPending = false;
  for (;;) {
    char buffer[100];  // smaller than a record: the rest of it waits inside the session
    std::size_t n = 0;
    const TIdTLSStatus status = client.Session->Read(buffer, sizeof buffer, n);
    if (status == tlsClosed) break;
    if (status == tlsDone) {
      received.append(buffer, n);
      sawPending = sawPending || client.Session->Pending() > 0;
    } else {
      EXPECT_EQ(client.Session->Pending(), 0u);
      ASSERT_TRUE(WaitFor(client.Handle, status, deadline)) << "stuck after " << received.size();
    }
  }
  EXPECT_TRUE(received == expected) << received.size() << " bytes arrived";
  EXPECT_TRUE(sawPending);
  ASSERT_EQ(done.wait_for(std::chrono::milliseconds(Deadline)), std::future_status::ready);
  EXPECT_TRUE(done.get());
}

TEST(TlsSessionIo, APeerThatWentAwayEndsReadsAndFailsWritesWithoutASignal) {
  ASSERT_TRUE(Certificates().Made()) << Certificates().Error();
  // The server closes its socket without close_notify, as IRC servers often do.
  LocalTlsServer server([](SSL*) {});
  std::future<bool> done = server.Done();
  LocalClient client(server.Port());
  ASSERT_EQ(done.wait_for(std::chrono::milliseconds(Deadline)), std::future_status::ready);
  ASSERT_TRUE(done.get());

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(Deadline);
  char buffer[256];
  std::size_t n = 0;
  TIdTLSStatus status;
  while ((status = client.Session->Read(buffer, sizeof buffer, n)) != tlsClosed) {
    ASSERT_NE(status, tlsDone) << "the server sent nothing";
    ASSERT_TRUE(WaitFor(client.Handle, status, deadline));
  }
  // Writing on: the first records may still go out; then the reset shows as a socket error
  // (EPIPE or ECONNRESET) or as the closed session, and the process gets no SIGPIPE.
  bool ended = false;
  const std::string line = "PRIVMSG #gone :anyone there?\r\n";
  for (int attempt = 0; attempt < 100 && !ended; ++attempt) {
    try {
      ended = client.Session->Write(line.data(), line.size(), n) == tlsClosed;
    } catch (const EIdSocketError& e) {
      ended = true;
      EXPECT_NE(e.LastError(), 0) << e.Message();
    }
  }
  EXPECT_TRUE(ended);
}

}  // namespace
