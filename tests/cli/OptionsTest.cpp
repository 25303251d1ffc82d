// quorin-cli's command line: the TLS and the SASL options, alone and together, the password
// from the environment, and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Options.h"

namespace {

// Parses AArgs after a program name, with APassword as the SASL password variable's value
// (null: not set).
std::string Parse(std::vector<const char*> AArgs, TCliOptions& AOptions,
                  const char* APassword = nullptr) {
  // The program name goes first because ParseOptions takes an argc/argv pair as main receives it:
  // {"h", "6667", "n"} becomes argc 4 with argv[0] "quorin-cli". AArgs is a by-value copy, so
  // inserting here leaves the caller's vector alone.
  AArgs.insert(AArgs.begin(), "quorin-cli");
  // ParseOptions returns "" on success and otherwise the message naming the problem, which is what
  // every test below compares against.
  return ParseOptions(static_cast<int>(AArgs.size()), AArgs.data(), AOptions, APassword);
}

// A fingerprint of 32 colon-separated pairs, 64 hex digits in all, the length the malformed-pin
// case shows the parser demands.
const char* const Pin =
    "3C:6E:30:6B:E7:0C:C2:B2:54:65:99:D7:E1:C3:4F:23:E7:BA:D2:C0:CA:B7:46:94:B2:4E:2B:E5:65:3E:A4:"
    "95";

// TLSVerifyPeer defaults to true even with TLS off, so adding --tls alone gives a verified
// connection.
TEST(CliOptions, WithoutTlsOptionsTheConnectionStaysPlain) {
  TCliOptions options;
  ASSERT_EQ(Parse({"irc.example.net", "6667", "bot", "#c"}, options), "");
  EXPECT_FALSE(options.UseTLS);
  EXPECT_TRUE(options.TLSVerifyPeer);
  EXPECT_EQ(options.TLSCAFile, "");
  EXPECT_EQ(options.TLSFingerprint, "");
  EXPECT_EQ(options.TLSCertFile, "");
  EXPECT_EQ(options.TLSKeyFile, "");
}

// Options may all come before the positional host, port, nick and channels; --tls-no-verify is the
// only way shown to clear TLSVerifyPeer.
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
  // Each case expects exactly one message. Where a value is missing, the option sits last so no
  // argument follows it. The --tls-... options are refused without --tls even when their values
  // are well formed.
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
  };
  // SCOPED_TRACE puts the case name into any failure, and a fresh TCliOptions per case keeps one
  // case's fields from leaking into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCliOptions options;
    EXPECT_EQ(Parse(c.Args, options), c.Problem);
  }
}

TEST(CliOptions, TheUsageListsTheTlsOptions) {
  const std::string usage = Usage("quorin-cli");
  // "--tls " carries a trailing blank so the bare option is not found merely as the prefix of
  // "--tls-ca" and the other longer options.
  for (const char* option : {"--tls ", "--tls-ca FILE", "--tls-fingerprint SHA256",
                             "--tls-no-verify", "--tls-cert FILE", "--tls-key FILE"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

// Password "secret" is supplied, yet with no --sasl-mechanism none of the SASL fields are filled
// and no capabilities are requested.
TEST(CliOptions, WithoutSaslOptionsThereIsNoLogin) {
  TCliOptions options;
  // A password left in the environment for something else is not taken.
  ASSERT_EQ(Parse({"irc.example.net", "6667", "bot"}, options, "secret"), "");
  EXPECT_EQ(options.SASLMechanism, "");
  EXPECT_EQ(options.SASLUsername, "");
  EXPECT_EQ(options.SASLPassword, "");
  EXPECT_FALSE(options.SASLOptional);
  EXPECT_TRUE(options.Capabilities.empty());
}

TEST(CliOptions, TakesEverySaslSettingAndThePasswordFromTheEnvironment) {
  TCliOptions options;
  ASSERT_EQ(Parse({"--sasl-mechanism", "plain", "--sasl-user", "ann", "--sasl-optional", "--cap",
                   "away-notify", "--cap", "multi-prefix", "irc.example.net", "6667", "bot"},
                  options, "pa55 w0rd"),
            "");
  // The mechanism was given as "plain" and comes back as "PLAIN", so the parser normalises its
  // case; repeated --cap values accumulate in order, and a password containing a blank is kept
  // unchanged.
  EXPECT_EQ(options.SASLMechanism, "PLAIN");
  EXPECT_EQ(options.SASLUsername, "ann");
  EXPECT_EQ(options.SASLPassword, "pa55 w0rd");
  EXPECT_TRUE(options.SASLOptional);
  EXPECT_EQ(options.Capabilities, (std::vector<std::string>{"away-notify", "multi-prefix"}));
  EXPECT_EQ(options.Nick, "bot");
}

// EXTERNAL relies on the client certificate from --tls-cert, so a password in the environment is
// ignored and SASLPassword stays empty.
TEST(CliOptions, ExternalNeedsNoPassword) {
  TCliOptions options;
  ASSERT_EQ(Parse({"--tls", "--tls-cert", "me.pem", "--sasl-mechanism", "EXTERNAL",
                   "irc.example.net", "6697", "bot"},
                  options, "not for EXTERNAL"),
            "");
  EXPECT_EQ(options.SASLMechanism, "EXTERNAL");
  EXPECT_EQ(options.SASLPassword, "");
}

TEST(CliOptions, RefusesSaslSettingsThatWouldGoWrong) {
  struct Case {
    const char* Name;
    std::vector<const char*> Args;
    const char* Password;
    std::string Problem;
  };
  // Shared by the unset and the empty variable cases: an empty value is refused just like a
  // missing one.
  const std::string noPassword =
      "--sasl-mechanism PLAIN needs the password in the environment variable "
      "QUORIN_SASL_PASSWORD";
  // These cases show that the password can come only from the environment, since --sasl-password
  // is rejected as an unknown option. The --sasl-... options need a mechanism, and a --cap name
  // may contain no blank, CR or LF, so one value cannot smuggle a second capability or an extra
  // IRC command.
  const std::vector<Case> cases = {
      {"an unknown mechanism",
       {"--sasl-mechanism", "SCRAM-SHA-256", "h", "6667", "n"},
       "pw",
       "--sasl-mechanism takes PLAIN or EXTERNAL"},
      {"a mechanism missing",
       {"h", "6667", "n", "--sasl-mechanism"},
       "pw",
       "--sasl-mechanism needs PLAIN|EXTERNAL"},
      {"PLAIN without an account",
       {"--sasl-mechanism", "PLAIN", "h", "6667", "n"},
       "pw",
       "--sasl-mechanism PLAIN needs --sasl-user NAME"},
      {"PLAIN without the variable",
       {"--sasl-mechanism", "PLAIN", "--sasl-user", "ann", "h", "6667", "n"},
       nullptr,
       noPassword},
      {"PLAIN with the variable empty",
       {"--sasl-mechanism", "PLAIN", "--sasl-user", "ann", "h", "6667", "n"},
       "",
       noPassword},
      {"the password as an option",
       {"--sasl-password", "pw", "h", "6667", "n"},
       nullptr,
       "unknown option --sasl-password"},
      {"an account without a mechanism",
       {"--sasl-user", "ann", "h", "6667", "n"},
       "pw",
       "the --sasl-... options need --sasl-mechanism"},
      {"optional without a mechanism",
       {"--sasl-optional", "h", "6667", "n"},
       "pw",
       "the --sasl-... options need --sasl-mechanism"},
      {"an empty capability",
       {"--cap", "", "h", "6667", "n"},
       nullptr,
       "--cap needs a capability name without blanks or control characters"},
      {"two capabilities in one",
       {"--cap", "a b", "h", "6667", "n"},
       nullptr,
       "--cap needs a capability name without blanks or control characters"},
      {"a line break in a capability",
       {"--cap", "a\r\nQUIT", "h", "6667", "n"},
       nullptr,
       "--cap needs a capability name without blanks or control characters"},
      {"a capability missing", {"h", "6667", "n", "--cap"}, nullptr, "--cap needs NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCliOptions options;
    EXPECT_EQ(Parse(c.Args, options, c.Password), c.Problem);
  }
}

TEST(CliOptions, TheUsageListsTheSaslOptionsAndWhereThePasswordComesFrom) {
  const std::string usage = Usage("quorin-cli");
  for (const char* text : {"--sasl-mechanism PLAIN|EXTERNAL", "--sasl-user NAME", "--sasl-optional",
                           "--cap NAME", "QUORIN_SASL_PASSWORD"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
  // The usage text must not advertise a password option, keeping it consistent with the parser's
  // refusal of --sasl-password.
  EXPECT_EQ(usage.find("--sasl-password"), std::string::npos);
}

}  // namespace
