// The TLS session against ngircd's TLS port, with certificates made for the test: a whole IRC
// session, verification and its failures, the pin, a client certificate, and the wrong side
// of each port.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "TcpClient.h"
#include "TestCertificates.h"
#include "TlsServersTest.h"
#include "TlsSession.h"
#include "TlsWait.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds allowed for the handshake, for each Send and ReadUntil call, and for the plain
// client's read time-out.
constexpr int Deadline = 10000;

// An IRC line client over a TLS session on a TCP client's socket, made non-blocking.
class TlsLineClient {
 public:
  // Connects over TCP first, then switches the socket to non-blocking so the session's Read and
  // Write return a wait status instead of blocking; Negotiate throws EIdSocketError when
  // verification fails.
  void Connect(const std::string& AHost, int APort, const TIdTLSOptions& AOptions) {
    FTcp.SetHost(AHost);
    FTcp.SetPort(APort);
    FTcp.Connect();
    FHandle = FTcp.Socket()->Handle();
    ::fcntl(FHandle, F_SETFL, ::fcntl(FHandle, F_GETFL) | O_NONBLOCK);
    // The host given here is also the one the certificate is checked against, by name or by
    // address.
    FSession = std::make_unique<TIdTLSSession>(FHandle, AHost, AOptions);
    FSession->Negotiate(Deadline);
  }

  // Valid only after a successful Connect; before it FSession is empty.
  TIdTLSSession& Session() { return *FSession; }

  // Writes ALine and CR LF, all of it, waiting for the socket as the session asks.
  ::testing::AssertionResult Send(const std::string& ALine) {
    const std::string data = ALine + "\r\n";
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(Deadline);
    std::size_t sent = 0;
    while (sent < data.size()) {
      std::size_t n = 0;
      // A write may take only part of the data; n says how much, and the next pass resumes at that
      // offset.
      const TIdTLSStatus status = FSession->Write(data.data() + sent, data.size() - sent, n);
      sent += n;
      if (status == tlsClosed) return ::testing::AssertionFailure() << "closed while sending";
      // Any status other than done or closed names what the session waits for, and WaitFor waits
      // on the socket until the shared deadline.
      if (status != tlsDone && !WaitFor(FHandle, status, deadline)) {
        return ::testing::AssertionFailure() << "could not send " << ALine;
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Reads lines until one contains AText; returns that line, or "" at the deadline or when the
  // server closes. Every line read is kept in Lines.
  std::string ReadUntil(const std::string& AText) {
    // One deadline for the whole call, however many reads it takes.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(Deadline);
    for (;;) {
      // Lines already scanned are skipped; the post-increment makes the next call start after the
      // match, so with three lines and a match at index 1 FChecked becomes 2.
      for (; FChecked < Lines.size(); ++FChecked) {
        if (Lines[FChecked].find(AText) != std::string::npos) return Lines[FChecked++];
      }
      char buffer[4096];
      std::size_t n = 0;
      const TIdTLSStatus status = FSession->Read(buffer, sizeof buffer, n);
      if (status == tlsClosed) {
        // Set so a caller can tell a close by the server from a time-out, since both return "".
        Closed = true;
        return {};
      }
      if (status == tlsDone) {
        // Only completed lines reach Lines; Cut keeps a trailing fragment for the next read.
        Cut(std::string(buffer, n));
      } else if (!WaitFor(FHandle, status, deadline)) {
        return {};
      }
    }
  }

  // Registers as ANick and waits for the welcome.
  ::testing::AssertionResult Register(const std::string& ANick) {
    // NICK and USER go out back to back; only the 001 addressed to ANick counts as the welcome.
    const auto sent = Send("NICK " + ANick);
    if (!sent) return sent;
    const auto user = Send("USER " + ANick + " 0 * :TLS test");
    if (!user) return user;
    if (ReadUntil(" 001 " + ANick + " ").empty()) {
      return ::testing::AssertionFailure() << "no welcome for " << ANick;
    }
    return ::testing::AssertionSuccess();
  }

  std::vector<std::string> Lines;
  bool Closed = false;

 private:
  // Splits at each LF and drops one CR before it; "a\r\nb" adds "a" to Lines and leaves "b" in
  // FPartial until more data arrives.
  void Cut(const std::string& AData) {
    FPartial += AData;
    std::size_t lf;
    while ((lf = FPartial.find('\n')) != std::string::npos) {
      std::string line = FPartial.substr(0, lf);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Lines.push_back(line);
      FPartial.erase(0, lf + 1);
    }
  }

  TIdTCPClient FTcp;
  int FHandle = -1;
  std::unique_ptr<TIdTLSSession> FSession;
  std::string FPartial;
  // Index of the first line in Lines not yet searched by ReadUntil.
  std::size_t FChecked = 0;
};

// A plain line client on the server's plaintext port, for the other side of a conversation.
class PlainLineClient {
 public:
  void Connect(int APort) {
    FTcp.SetHost("127.0.0.1");
    FTcp.SetPort(APort);
    // The read time-out is the only bound on ReadUntil, which loops until a line contains AText.
    FTcp.SetReadTimeout(Deadline);
    FTcp.Connect();
  }
  void Send(const std::string& ALine) { FTcp.WriteLn(ALine); }
  std::string ReadUntil(const std::string& AText) {
    std::string line;
    for (;;) {
      FTcp.Socket()->ReadLn(line);
      if (line.find(AText) != std::string::npos) return line;
    }
  }

 private:
  TIdTCPClient FTcp;
};

// Each byte passes through unsigned char before tolower, which keeps bytes above 127 within the
// range tolower accepts.
std::string Lower(std::string AText) {
  std::transform(AText.begin(), AText.end(), AText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return AText;
}

// With Lower this turns "AB:CD" into "abcd", the bare lower-case form of a fingerprint.
std::string WithoutColons(std::string AText) {
  AText.erase(std::remove(AText.begin(), AText.end(), ':'), AText.end());
  return AText;
}

const TestCertificates& Certificates() {
  return TestCertificates::Shared();
}

class TlsSessionTest : public TlsServersTest {
 protected:
  // Trusts the test CA and leaves every other option at its default.
  static TIdTLSOptions TrustingTestCA() {
    TIdTLSOptions options;
    options.CAFile = Certificates().CAFile();
    return options;
  }
};

TEST_F(TlsSessionTest, CarriesAWholeSessionVerifiedByAddressAndByName) {
  // Once by address and once by name; the nick follows the host, so the runs register "tlsaddr"
  // and "plaintlsaddr", then "tlsname" and "plaintlsname".
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const std::string nick = host == "localhost" ? "tlsname" : "tlsaddr";
    TlsLineClient tls;
    ASSERT_NO_THROW(tls.Connect(host, Signed->TLSPort(), TrustingTestCA()));
    EXPECT_TRUE(tls.Session().Protocol() == "TLSv1.3" || tls.Session().Protocol() == "TLSv1.2")
        << tls.Session().Protocol();
    EXPECT_FALSE(tls.Session().Cipher().empty());
    // The session reports the peer's fingerprint in the same form the test certificates give it.
    EXPECT_EQ(tls.Session().PeerFingerprint(), Certificates().Server().Fingerprint);

    PlainLineClient plain;
    plain.Connect(Signed->Port());
    plain.Send("NICK plain" + nick);
    plain.Send("USER plain 0 * :plain side");
    ASSERT_NE(plain.ReadUntil(" 001 "), "");

    ASSERT_TRUE(tls.Register(nick));
    ASSERT_TRUE(tls.Send("JOIN #secure"));
    // The end of NAMES (366) for our nick shows the join is done before the plain client joins.
    ASSERT_NE(tls.ReadUntil(" 366 " + nick + " #secure "), "");
    plain.Send("JOIN #secure");
    // The first line containing "JOIN" after the 366 is the plain client's join, since our own
    // join line came before the 366.
    ASSERT_NE(tls.ReadUntil("JOIN"), "");  // the plain client's join, seen over TLS

    ASSERT_TRUE(tls.Send("PRIVMSG #secure :from the TLS side"));
    EXPECT_NE(plain.ReadUntil(":from the TLS side"), "");
    plain.Send("PRIVMSG #secure :from the plain side");
    EXPECT_NE(tls.ReadUntil("PRIVMSG #secure :from the plain side"), "");

    ASSERT_TRUE(tls.Send("PING :barrier-1"));
    EXPECT_NE(tls.ReadUntil("PONG").find("barrier-1"), std::string::npos);

    ASSERT_TRUE(tls.Send("QUIT :bye"));
    // A text that never arrives makes ReadUntil read until the server closes the connection or the
    // deadline passes; only Closed tells which.
    tls.ReadUntil("no such line");
    EXPECT_TRUE(tls.Closed) << "the server's close after QUIT ends the session";
  }
}

TEST_F(TlsSessionTest, VerificationFailuresSayWhy) {
  struct Case {
    const char* Name;
    NgircdServer* Server;
    std::string Host;
    TIdTLSOptions Options;
    std::string Message;
  };
  // Trusts the CA but pins the signed server's certificate; against the self-signed server the pin
  // fails and the message names the certificate actually presented.
  TIdTLSOptions pinnedToAnother = TrustingTestCA();
  pinnedToAnother.Fingerprint = Certificates().Server().Fingerprint;
  const std::vector<Case> cases = {
      {"host name mismatch", WrongHost, "localhost", TrustingTestCA(),
       "TLS: certificate verify failed (host name mismatch)"},
      {"address mismatch", WrongHost, "127.0.0.1", TrustingTestCA(),
       "TLS: certificate verify failed (IP address mismatch)"},
      {"self-signed without a pin", SelfSigned, "127.0.0.1", TIdTLSOptions{},
       "TLS: certificate verify failed (self-signed certificate)"},
      {"CA not trusted", Signed, "127.0.0.1", TIdTLSOptions{},
       "TLS: certificate verify failed (unknown issuer)"},
      {"pinned to another certificate", SelfSigned, "127.0.0.1", pinnedToAnother,
       "TLS: certificate fingerprint mismatch (the server's is " +
           Certificates().SelfSigned().Fingerprint + ")"},
  };
  // Every case must fail in Connect with its own message; a handshake that completes is a failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TlsLineClient tls;
    try {
      tls.Connect(c.Host, c.Server->TLSPort(), c.Options);
      ADD_FAILURE() << "the handshake succeeded";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

TEST_F(TlsSessionTest, APinAcceptsItsCertificateInEitherForm) {
  const std::string pin = Certificates().SelfSigned().Fingerprint;
  struct Case {
    const char* Name;
    std::string Fingerprint;
    bool VerifyPeer;
  };
  // The pin is accepted with or without colons and in either case, and it still decides when peer
  // verification is off.
  const std::vector<Case> cases = {
      {"as openssl prints it", pin, true},
      {"lower case without colons", Lower(WithoutColons(pin)), true},
      {"verification off", pin, false},
  };
  // Counts the cases, so the nicks are "pinned1" to "pinned3".
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdTLSOptions options;
    options.Fingerprint = c.Fingerprint;
    options.VerifyPeer = c.VerifyPeer;
    TlsLineClient tls;
    ASSERT_NO_THROW(tls.Connect("127.0.0.1", SelfSigned->TLSPort(), options));
    EXPECT_TRUE(tls.Register("pinned" + std::to_string(++n)));
  }
}

TEST_F(TlsSessionTest, WithoutVerificationAnyCertificateIsTaken) {
  TIdTLSOptions options;
  options.VerifyPeer = false;
  TlsLineClient tls;
  // With verification off and no pin, the name mismatch that fails elsewhere is ignored.
  ASSERT_NO_THROW(tls.Connect("localhost", WrongHost->TLSPort(), options));
  EXPECT_TRUE(tls.Register("unverified"));
}

TEST_F(TlsSessionTest, TheServerSeesTheClientCertificate) {
  // ngircd reports the digest of a client's certificate in WHOIS (RPL_WHOISCERTFP, 276).
  const std::string fingerprint = Lower(WithoutColons(Certificates().Client().Fingerprint));
  // The client certificate and key go with the trusted test CA, so the server is verified as well.
  TIdTLSOptions options = TrustingTestCA();
  options.CertFile = Certificates().Client().CertFile;
  options.KeyFile = Certificates().Client().KeyFile;
  TlsLineClient tls;
  ASSERT_NO_THROW(tls.Connect("127.0.0.1", Signed->TLSPort(), options));
  ASSERT_TRUE(tls.Register("certfp"));
  ASSERT_TRUE(tls.Send("WHOIS certfp"));
  // The 276 reply to our own WHOIS carries the digest, which must contain the fingerprint in its
  // bare lower-case form.
  const std::string line = tls.ReadUntil(" 276 certfp certfp ");
  EXPECT_NE(line.find(fingerprint), std::string::npos) << line;
}

TEST_F(TlsSessionTest, APlainClientOnTheTlsPortIsClosed) {
  TIdTCPClient plain;
  plain.SetHost("127.0.0.1");
  plain.SetPort(Signed->TLSPort());
  plain.SetReadTimeout(Deadline);
  plain.Connect();
  std::string line;
  // Whatever the server answers (a TLS alert is no line), the connection ends: a close, or a
  // reset that a write or a read meets, never the read time-out.
  try {
    plain.WriteLn("NICK plaintext");
    plain.WriteLn("USER plaintext 0 * :wrong port");
    // Reads at most 100 lines; either exception ends the test as passed, and falling through means
    // the server answered in lines.
    for (int lines = 0; lines < 100; ++lines) plain.Socket()->ReadLn(line);
    ADD_FAILURE() << "the server kept talking";
  } catch (const EIdConnClosedGracefully&) {
  } catch (const EIdSocketError&) {
  }
}

}  // namespace
