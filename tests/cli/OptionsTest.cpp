// quorin-cli's command line: the TLS and keep-alive options, alone and together, and what it
// refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Options.h"

namespace {

// Parses AArgs after a program name.
std::string Parse(std::vector<const char*> AArgs, TCliOptions& AOptions) {
  AArgs.insert(AArgs.begin(), "quorin-cli");
  return ParseOptions(static_cast<int>(AArgs.size()), AArgs.data(), AOptions);
}

const char* const Pin =
    "3C:6E:30:6B:E7:0C:C2:B2:54:65:99:D7:E1:C3:4F:23:E7:BA:D2:C0:CA:B7:46:94:B2:4E:2B:E5:65:3E:A4:"
    "95";

TEST(CliOptions, WithoutTlsOptionsTheConnectionStaysPlain) {
  TCliOptions options;
  ASSERT_EQ(Parse({"irc.example.net", "6667", "bot", "#c"}, options), "");
  EXPECT_FALSE(options.UseTLS);
  EXPECT_TRUE(options.TLSVerifyPeer);
  EXPECT_EQ(options.TLSCAFile, "");
  EXPECT_EQ(options.TLSFingerprint, "");
  EXPECT_EQ(options.TLSCertFile, "");
  EXPECT_EQ(options.TLSKeyFile, "");
  EXPECT_FALSE(options.Reconnect);
  EXPECT_EQ(options.PingInterval, 0);
  EXPECT_EQ(options.PingTimeout, 0);
}

TEST(CliOptions, TakesTheReconnectAndKeepAliveSettings) {
  TCliOptions options;
  ASSERT_EQ(Parse({"--reconnect", "--ping-interval", "90", "--ping-timeout", "0", "h", "6667", "n"},
                  options),
            "");
  EXPECT_TRUE(options.Reconnect);
  EXPECT_EQ(options.PingInterval, 90);
  EXPECT_EQ(options.PingTimeout, 0);
  ASSERT_EQ(Parse({"--ping-interval", "86400", "--ping-timeout", "1", "h", "6667", "n"}, options),
            "");
  EXPECT_EQ(options.PingInterval, 86400);
  EXPECT_EQ(options.PingTimeout, 1);
}

TEST(CliOptions, TakesEveryTlsSetting) {
  TCliOptions options;
  ASSERT_EQ(
      Parse({"--tls", "--tls-ca", "ca.pem", "--tls-fingerprint", Pin, "--tls-no-verify",
             "--tls-cert", "me.pem", "--tls-key", "me.key", "irc.example.net", "6697", "bot", "#c"},
            options),
      "");
  EXPECT_TRUE(options.UseTLS);
  EXPECT_FALSE(options.TLSVerifyPeer);
  EXPECT_EQ(options.TLSCAFile, "ca.pem");
  EXPECT_EQ(options.TLSFingerprint, Pin);
  EXPECT_EQ(options.TLSCertFile, "me.pem");
  EXPECT_EQ(options.TLSKeyFile, "me.key");
  EXPECT_EQ(options.Host, "irc.example.net");
  EXPECT_EQ(options.Port, 6697);
  EXPECT_EQ(options.Nick, "bot");
  EXPECT_EQ(options.Channels, std::vector<std::string>{"#c"});
}

TEST(CliOptions, RefusesWhatWouldGoWrong) {
  struct Case {
    const char* Name;
    std::vector<const char*> Args;
    std::string Problem;
  };
  const std::vector<Case> cases = {
      {"a value missing", {"h", "6697", "n", "--tls", "--tls-ca"}, "--tls-ca needs FILE"},
      {"a malformed pin",
       {"--tls", "--tls-fingerprint", "AB:CD", "h", "6697", "n"},
       "--tls-fingerprint needs 64 hex digits (colons allowed)"},
      {"a TLS option without --tls",
       {"--tls-ca", "ca.pem", "h", "6697", "n"},
       "the --tls-... options need --tls"},
      {"no verification without --tls",
       {"--tls-no-verify", "h", "6697", "n"},
       "the --tls-... options need --tls"},
      {"seconds that are no number",
       {"--ping-interval", "ten", "h", "6667", "n"},
       "--ping-interval needs a number of seconds from 0 to 86400"},
      {"negative seconds",
       {"--ping-interval", "-5", "h", "6667", "n"},
       "--ping-interval needs a number of seconds from 0 to 86400"},
      {"more than a day",
       {"--ping-interval", "86401", "h", "6667", "n"},
       "--ping-interval needs a number of seconds from 0 to 86400"},
      {"seconds with a tail",
       {"--ping-interval", "60", "--ping-timeout", "30s", "h", "6667", "n"},
       "--ping-timeout needs a number of seconds from 0 to 86400"},
      {"an empty time-out",
       {"--ping-interval", "60", "--ping-timeout", "", "h", "6667", "n"},
       "--ping-timeout needs a number of seconds from 0 to 86400"},
      {"a time-out without pings",
       {"--ping-timeout", "30", "h", "6667", "n"},
       "--ping-timeout needs --ping-interval"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCliOptions options;
    EXPECT_EQ(Parse(c.Args, options), c.Problem);
  }
}

TEST(CliOptions, TheUsageListsTheTlsAndKeepAliveOptions) {
  const std::string usage = Usage("quorin-cli");
  for (const char* option :
       {"--tls ", "--tls-ca FILE", "--tls-fingerprint SHA256", "--tls-no-verify", "--tls-cert FILE",
        "--tls-key FILE", "--reconnect", "--ping-interval SECONDS", "--ping-timeout SECONDS"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
