// The SASL login against real servers: InspIRCd with Atheme services (an account registered
// through NickServ, then PLAIN with the right and a wrong password), and ngircd, which offers
// CAP but no SASL.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "IdIRC.h"
#include "NgircdServer.h"
#include "SaslServices.h"
#include "Thread.h"

namespace {

// Every wait in this file gives up after this many milliseconds; where a wait fails, the assertion
// prints the services' or the server's logs or received lines.
constexpr int WaitMs = 15000;

// Collects, in arrival order, the SASL results, the notices and every line the component sends, so
// a test can inspect them after pumping; the username is "quorin" whatever the nick.
struct Client {
  explicit Client(int APort, const std::string& ANick) {
    irc.SetHost("127.0.0.1");
    irc.SetPort(APort);
    irc.SetNick(ANick);
    irc.SetUsername("quorin");
    // Each result becomes one string that starts with "ok " or "failed " and goes on with the
    // message, so the tests check the outcome with rfind(..., 0) == 0.
    irc.OnSASLResult = [this](TObject*, bool ASuccess, const std::string& AMessage) {
      results.push_back(std::string(ASuccess ? "ok " : "failed ") + AMessage);
    };
    // A notice without a user is kept with an empty sender, ": text", which NoticeFrom never
    // matches for a named sender.
    irc.OnNotice = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel*, const std::string& AText) {
      notices.push_back((AUser ? AUser->Nick() : std::string()) + ": " + AText);
    };
    // The sent lines let the test prove that the password never went out in clear.
    irc.OnSend = [this](TObject*, const std::string& ALine) { sent.push_back(ALine); };
  }
  ~Client() {
    if (irc.Connected()) irc.Disconnect(true);
  }
  // Matches on the whole sender followed by ": ", so a notice from "NickServ" does not match the
  // nick "NickSer"; APart may occur anywhere in the text.
  bool NoticeFrom(const std::string& ANick, const std::string& APart) const {
    for (const std::string& notice : notices) {
      if (notice.rfind(ANick + ": ", 0) == 0 && notice.find(APart) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  TIdIRC irc;
  std::vector<std::string> results;
  std::vector<std::string> notices;
  std::vector<std::string> sent;
};

TEST(Sasl, PlainLoginWithAtheme) {
  SaslServices network;
  ASSERT_TRUE(network.Started()) << network.Error();
  const std::string password = "quorin-Secret-9";

  {
    // An account under the nick, registered the way a user does it.
    Client owner(network.Port(), "quorinacct");
    owner.irc.Connect();
    ASSERT_TRUE(PumpUntil([&] { return owner.irc.State() == lsRegistered; }, WaitMs))
        << network.Logs();
    // The account name is the owner's nick "quorinacct", which the SASL clients below give as
    // their username.
    owner.irc.SendPrivMsg("NickServ", "REGISTER " + password + " quorin@quorin.test");
    ASSERT_TRUE(PumpUntil([&] { return owner.NoticeFrom("NickServ", "registered"); }, WaitMs))
        << network.Logs();
    // The account outlives the connection; the scope ends the owner before the logins start.
    owner.irc.Disconnect(true);
  }

  // The nick differs from the account name, so the account in the result can only come from the
  // SASL username.
  Client good(network.Port(), "quorinuser");
  good.irc.SetSASLMechanism("PLAIN");
  good.irc.SetSASLUsername("quorinacct");
  good.irc.SetSASLPassword(password);
  good.irc.Connect();
  ASSERT_TRUE(PumpUntil([&] { return good.irc.State() == lsRegistered; }, WaitMs))
      << network.Logs();
  // Exactly one result: the login is reported once, before registration ends.
  ASSERT_EQ(good.results.size(), 1u);
  EXPECT_EQ(good.results[0].rfind("ok ", 0), 0u) << good.results[0];
  EXPECT_NE(good.results[0].find("quorinacct"), std::string::npos) << good.results[0];
  EXPECT_NE(std::find(good.irc.EnabledCapabilities().begin(), good.irc.EnabledCapabilities().end(),
                      "sasl"),
            good.irc.EnabledCapabilities().end());
  // Every AUTHENTICATE payload as recorded by OnSend must be masked; the next check finds the
  // masked form "AUTHENTICATE ****".
  for (const std::string& line : good.sent) {
    EXPECT_EQ(line.find(password), std::string::npos) << line;
  }
  EXPECT_NE(std::find(good.sent.begin(), good.sent.end(), "AUTHENTICATE ****"), good.sent.end());
  good.irc.Disconnect(true);

  // Without SASLOptional a refused login ends the connection: the state goes to lsClosed and no
  // "CAP END" is ever sent, so registration never completes.
  Client bad(network.Port(), "quorinbad");
  bad.irc.SetSASLMechanism("PLAIN");
  bad.irc.SetSASLUsername("quorinacct");
  bad.irc.SetSASLPassword("not-the-password");
  bad.irc.Connect();
  ASSERT_TRUE(PumpUntil([&] { return !bad.results.empty(); }, WaitMs)) << network.Logs();
  EXPECT_EQ(bad.results[0].rfind("failed ", 0), 0u) << bad.results[0];
  EXPECT_FALSE(bad.irc.Connected());
  EXPECT_EQ(bad.irc.State(), lsClosed);
  EXPECT_EQ(std::find(bad.sent.begin(), bad.sent.end(), "CAP END"), bad.sent.end());

  // The same wrong password with SASLOptional set: the failure is still reported once, but
  // registration goes on.
  Client optional(network.Port(), "quorinopt");
  optional.irc.SetSASLMechanism("PLAIN");
  optional.irc.SetSASLUsername("quorinacct");
  optional.irc.SetSASLPassword("not-the-password");
  optional.irc.SetSASLOptional(true);
  optional.irc.Connect();
  ASSERT_TRUE(PumpUntil([&] { return optional.irc.State() == lsRegistered; }, WaitMs))
      << network.Logs();
  ASSERT_EQ(optional.results.size(), 1u);
  EXPECT_EQ(optional.results[0].rfind("failed ", 0), 0u) << optional.results[0];
  optional.irc.Disconnect(true);
  EXPECT_TRUE(WaitForThreads(5000));
}

// ngircd offers CAP (multi-prefix) but no SASL: the capability is taken, the login reported as
// impossible, and the registration completes.
TEST(Sasl, NgircdWithoutSasl) {
  NgircdServer server;
  ASSERT_TRUE(server.Started()) << server.Error();
  Client client(server.Port(), "quorin");
  client.irc.SetSASLMechanism("PLAIN");
  client.irc.SetSASLUsername("quorin");
  client.irc.SetSASLPassword("secret");
  client.irc.SetCapabilities({"multi-prefix"});
  client.irc.Connect();
  std::string received;
  // The handler is set after Connect and only gathers received lines for the failure message.
  client.irc.OnReceive = [&](TObject*, const std::string& ALine) { received += ALine + "\n"; };
  ASSERT_TRUE(PumpUntil([&] { return client.irc.State() == lsRegistered; }, WaitMs)) << received;
  // The failure is reported without an AUTHENTICATE exchange, since the server's CAP list has no
  // "sasl".
  EXPECT_EQ(client.results, (std::vector<std::string>{"failed The server does not offer SASL"}));
  EXPECT_EQ(client.irc.EnabledCapabilities(), (std::vector<std::string>{"multi-prefix"}));
  EXPECT_TRUE(client.irc.Connected());
  client.irc.Disconnect(true);
  EXPECT_TRUE(WaitForThreads(5000));
}

// The features ngircd announces in its 005 lines, merged; a reconnect starts them over.
TEST(ISupport, NgircdAnnouncesItsFeatures) {
  NgircdServer server;
  ASSERT_TRUE(server.Started()) << server.Error();
  Client client(server.Port(), "quorin");
  int motdEnds = 0;
  int features = 0;
  // The end of the MOTD (376) follows the 005 lines in the registration burst, so counting it
  // serves as the barrier for the feature checks.
  client.irc.OnSystem = [&](TObject*, TIdIRCUser*, int ACmdCode, const std::string&,
                            const std::string&) {
    if (ACmdCode == 376) ++motdEnds;
  };
  // The 005 lines reach the test only as unknown commands; each line counts once however many
  // features it carries.
  client.irc.OnUnknownCommand = [&](TObject*, TIdIRCUser*, const std::string& ACommand,
                                    const std::string&) {
    if (ACommand == "005") ++features;
  };
  client.irc.Connect();
  ASSERT_TRUE(PumpUntil([&] { return motdEnds == 1; }, WaitMs));
  // ngircd spreads its features over more than one 005 line.
  EXPECT_GE(features, 2);
  const auto& map = client.irc.ISupport();
  EXPECT_EQ(client.irc.ISupportValue("NICKLEN"), "30");  // MaxNickLength of the configuration
  EXPECT_EQ(client.irc.ISupportValue("CASEMAPPING"), "ascii");
  EXPECT_TRUE(map.count("PREFIX"));
  EXPECT_TRUE(map.count("CHANTYPES"));
  EXPECT_TRUE(map.count("NETWORK") || map.count("CHANMODES"));
  // The size of the merged map is kept to compare with the burst after the reconnect.
  const std::size_t size = map.size();
  EXPECT_GE(size, 8u);

  client.irc.Disconnect(true);
  client.irc.Connect();
  // Right after Connect, before any reply is pumped, the features of the old connection are gone.
  EXPECT_TRUE(client.irc.ISupport().empty());
  ASSERT_TRUE(PumpUntil([&] { return motdEnds == 2; }, WaitMs));
  // The new burst refills the map to the same size rather than adding to the old entries.
  EXPECT_EQ(client.irc.ISupport().size(), size);
  client.irc.Disconnect(true);
  EXPECT_TRUE(WaitForThreads(5000));
}

}  // namespace
