// The component over TLS against ngircd's TLS port, with certificates made for the test: a
// whole session with a plaintext client on the other side, verification failures that leave
// nothing open, the pin, and a plaintext component on the TLS port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exceptions.h"
#include "FakeServer.h"
#include "IdIRC.h"
#include "OpenDescriptors.h"
#include "TestCertificates.h"
#include "Thread.h"
#include "TlsServersTest.h"

namespace {

// Used for every PumpUntil here and for the thread wait in TearDown.
constexpr int WaitMs = 10000;

const TestCertificates& Certificates() {
  return TestCertificates::Shared();
}

// One component with the lines it received and the events of its connection.
struct Client {
  // Records the received lines and, in order, the connection, join and message events, so a test
  // can check both what arrived and the order of the events.
  Client(const std::string& ANick, const std::string& AHost, int APort) {
    irc.SetHost(AHost);
    irc.SetPort(APort);
    irc.SetNick(ANick);
    irc.SetUsername(ANick);
    irc.SetRealName("Quorin TLS test");
    irc.OnReceive = [this](TObject*, const std::string& ALine) { lines.push_back(ALine); };
    irc.OnConnect = [this](TObject*) { events.push_back("OnConnect"); };
    irc.OnConnected = [this](TObject*) { events.push_back("OnConnected"); };
    irc.OnDisconnected = [this](TObject*) { events.push_back("OnDisconnected"); };
    // AUser is dereferenced without a check; a message with no channel is recorded with "nil", the
    // form a private message takes in the tests.
    irc.OnMessage = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                           const std::string& AContent) {
      events.push_back("OnMessage " + AUser->Nick() + " " +
                       (AChannel ? AChannel->Name() : std::string("nil")) + " " + AContent);
    };
    irc.OnJoined = [this](TObject*, TIdIRCChannel* AChannel) {
      events.push_back("OnJoined " + AChannel->Name());
    };
    irc.OnJoin = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
      events.push_back("OnJoin " + AUser->Nick() + " " + AChannel->Name());
    };
  }
  // Substring match over every received line, for replies whose prefix varies.
  bool Received(const std::string& AText) const {
    for (const std::string& line : lines) {
      if (line.find(AText) != std::string::npos) return true;
    }
    return false;
  }
  // Exact match over the events.
  bool Saw(const std::string& AEvent) const {
    for (const std::string& event : events) {
      if (event == AEvent) return true;
    }
    return false;
  }
  bool WaitFor(const std::string& AEvent) {
    return PumpUntil([&] { return Saw(AEvent); }, WaitMs);
  }
  bool Registered() {
    return PumpUntil([&] { return irc.State() == lsRegistered; }, WaitMs);
  }

  TIdIRC irc;
  std::vector<std::string> lines;
  std::vector<std::string> events;
};

// The servers come from TlsServersTest; the TearDown wait makes each test end only when no reader
// thread is left.
class TlsConnectTest : public TlsServersTest {
 protected:
  void TearDown() override { EXPECT_TRUE(WaitForThreads(WaitMs)); }
};

TEST_F(TlsConnectTest, AWholeSessionOverTlsWithAPlaintextClientOnTheOtherSide) {
  // Connecting by name to the signed server's TLS port with the test CA checks the certificate
  // against "localhost"; the plain client uses the same server's plaintext port.
  Client secure("secure", "localhost", Signed->TLSPort());
  secure.irc.SetUseTLS(true);
  secure.irc.SetTLSCAFile(Certificates().CAFile());
  Client plain("plain", "127.0.0.1", Signed->Port());

  secure.irc.Connect();
  plain.irc.Connect();
  ASSERT_TRUE(secure.Registered());
  ASSERT_TRUE(plain.Registered());
  // With TLS, OnConnected is recorded before OnConnect, and these are the first two events.
  EXPECT_EQ(secure.events.front(), "OnConnected");
  EXPECT_EQ(secure.events.at(1), "OnConnect");

  secure.irc.JoinChannel("#vault", "");
  ASSERT_TRUE(secure.WaitFor("OnJoined #vault"));
  plain.irc.JoinChannel("#vault", "");
  ASSERT_TRUE(plain.WaitFor("OnJoined #vault"));
  ASSERT_TRUE(secure.WaitFor("OnJoin plain #vault"));

  secure.irc.SendPrivMsg("#vault", "sealed and delivered");
  EXPECT_TRUE(plain.WaitFor("OnMessage secure #vault sealed and delivered"));
  plain.irc.SendPrivMsg("#vault", "received in clear");
  EXPECT_TRUE(secure.WaitFor("OnMessage plain #vault received in clear"));
  plain.irc.SendPrivMsg("secure", "just for you");
  EXPECT_TRUE(secure.WaitFor("OnMessage plain nil just for you"));

  // The PONG that echoes the token shows a full round trip over TLS after the messages above.
  secure.irc.SendLine("PING :tls-barrier");
  EXPECT_TRUE(
      PumpUntil([&] { return secure.Received("PONG") && secure.Received("tls-barrier"); }, WaitMs));

  secure.irc.Disconnect(true);
  plain.irc.Disconnect(true);
  // Disconnect(true) leaves the component unconnected at once, without waiting on a pump.
  EXPECT_FALSE(secure.irc.Connected());
}

TEST_F(TlsConnectTest, AFailedVerificationLeavesConnectWithAPlainMessageAndNothingOpen) {
  struct Case {
    const char* Name;
    NgircdServer* Server;
    std::string Host;
    std::string CAFile;
    std::string Message;
  };
  // One case per verification error: a signed certificate for another name, and a self-signed one
  // with no CA file and no pin.
  const std::vector<Case> cases = {
      {"wrong host name", WrongHost, "localhost", Certificates().CAFile(),
       "TLS: certificate verify failed (host name mismatch)"},
      {"self-signed without a pin", SelfSigned, "127.0.0.1", "",
       "TLS: certificate verify failed (self-signed certificate)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Client client("refused", c.Host, c.Server->TLSPort());
    client.irc.SetUseTLS(true);
    client.irc.SetTLSCAFile(c.CAFile);
    // Descriptors counted before the attempt, so the check after it shows that a refused handshake
    // closes its socket.
    const int before = OpenDescriptors();
    try {
      // Connect must throw EIdSocketError; reaching ADD_FAILURE means it returned.
      client.irc.Connect();
      ADD_FAILURE() << "Connect succeeded";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_FALSE(client.irc.Connected());
    // No connection event may fire when the handshake fails.
    EXPECT_TRUE(client.events.empty()) << client.events.front();
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(WaitForThreads(WaitMs));
  }
}

TEST_F(TlsConnectTest, APinnedSelfSignedServerIsAccepted) {
  Client client("pinned", "127.0.0.1", SelfSigned->TLSPort());
  client.irc.SetUseTLS(true);
  // The pin alone, with no CA file, lets the self-signed certificate through.
  client.irc.SetTLSFingerprint(Certificates().SelfSigned().Fingerprint);
  client.irc.Connect();
  EXPECT_TRUE(client.Registered());
  client.irc.Disconnect(true);
}

TEST_F(TlsConnectTest, APlaintextComponentOnTheTlsPortEndsCleanly) {
  Client client("cleartext", "127.0.0.1", Signed->TLSPort());
  // The TCP connect succeeds; the server then drops what is no TLS. When its reset comes while
  // the registration lines are still being written, Connect itself fails, as for any socket
  // error after the connect; otherwise the reader finds the connection lost.
  bool connectFailed = false;
  try {
    client.irc.Connect();
  } catch (const EComponentError& e) {
    connectFailed = true;
    EXPECT_EQ(e.Message(), "IRC Connect Failed");
  }
  if (!connectFailed) {
    EXPECT_TRUE(client.WaitFor("OnDisconnected"));
    EXPECT_FALSE(client.irc.DisconnectReason().empty());
  }
  EXPECT_FALSE(client.irc.Connected());
  // Whichever way it ended, the component never got past registration.
  EXPECT_NE(client.irc.State(), lsRegistered);
}

}  // namespace
