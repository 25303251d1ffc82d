// quorin-cli's command line. Flags are a table: a new one is one row and one field.
#include "Options.h"

#include <charconv>
#include <functional>
#include <string_view>

#include "TlsOptions.h"

namespace {

// Only the ASCII letters a to z are raised; every other byte, including non-ASCII ones, is copied
// unchanged. This is what lets "plain" or "Plain" pass the --sasl-mechanism check.
std::string UpperCase(std::string_view AText) {
  std::string upper(AText);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// A name as it goes into CAP REQ: a blank would split it, a control character end the line.
bool IsCapabilityName(std::string_view AName) {
  // An empty name would leave CAP REQ with nothing to request. The loop then rejects the blank,
  // every control byte below it, and DEL.
  if (AName.empty()) return false;
  for (const char c : AName) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F) return false;
  }
  return true;
}

// A flag; one with a Value name takes the next argument, which Apply gets (else it gets "").
// Apply returns what is wrong with the value, or "".
struct TFlag {
  std::string_view Short;
  std::string_view Long;
  std::string_view Value;
  std::string_view Help;
  std::function<std::string(TCliOptions&, std::string_view)> Apply;
};

// The row order is the order in which Usage lists the flags. FindFlag returns the first row whose
// name matches.
const TFlag Flags[] = {
    {"-q", "--quiet", "", "print nothing",
     [](TCliOptions& o, std::string_view) {
       o.Quiet = true;
       return std::string();
     }},
    {"-h", "--help", "", "show this text",
     [](TCliOptions& o, std::string_view) {
       o.Help = true;
       return std::string();
     }},
    {"", "--tls", "", "connect with TLS (checked against the system's trust store and HOST)",
     [](TCliOptions& o, std::string_view) {
       o.UseTLS = true;
       return std::string();
     }},
    {"", "--tls-ca", "FILE", "trust the certificate authorities in FILE (PEM) as well",
     [](TCliOptions& o, std::string_view v) {
       o.TLSCAFile = v;
       return std::string();
     }},
    {"", "--tls-fingerprint", "SHA256",
     "accept the server certificate with this SHA-256 digest, even self-signed",
     [](TCliOptions& o, std::string_view v) {
       // The digest is parsed only to check the text's form. The text as typed, colons and all, is
       // what gets stored.
       TIdSHA256Digest digest;
       if (!ParseSHA256Fingerprint(std::string(v), digest)) {
         return std::string("--tls-fingerprint needs 64 hex digits (colons allowed)");
       }
       o.TLSFingerprint = v;
       return std::string();
     }},
    {"", "--tls-no-verify", "", "accept any server certificate (unsafe)",
     [](TCliOptions& o, std::string_view) {
       o.TLSVerifyPeer = false;
       return std::string();
     }},
    {"", "--tls-cert", "FILE", "present the client certificate in FILE (PEM), for CertFP",
     [](TCliOptions& o, std::string_view v) {
       o.TLSCertFile = v;
       return std::string();
     }},
    {"", "--tls-key", "FILE", "the client certificate's key, when not in its file",
     [](TCliOptions& o, std::string_view v) {
       o.TLSKeyFile = v;
       return std::string();
     }},
    {"", "--sasl-mechanism", "PLAIN|EXTERNAL",
     "log in with SASL: PLAIN as --sasl-user with the password from the environment, or "
     "EXTERNAL with the --tls-cert certificate",
     [](TCliOptions& o, std::string_view v) {
       // The mechanism is stored upper-cased, so that the later comparisons with "PLAIN" in
       // CheckSASL and ParseOptions hold for any letter case the user typed.
       const std::string mechanism = UpperCase(v);
       if (mechanism != "PLAIN" && mechanism != "EXTERNAL") {
         return std::string("--sasl-mechanism takes PLAIN or EXTERNAL");
       }
       o.SASLMechanism = mechanism;
       return std::string();
     }},
    {"", "--sasl-user", "NAME", "the account to log in to with PLAIN",
     [](TCliOptions& o, std::string_view v) {
       o.SASLUsername = v;
       return std::string();
     }},
    {"", "--sasl-optional", "", "go on without a login when the SASL login fails",
     [](TCliOptions& o, std::string_view) {
       o.SASLOptional = true;
       return std::string();
     }},
    {"", "--cap", "NAME", "request this capability when the server offers it (repeatable)",
     [](TCliOptions& o, std::string_view v) {
       // Each use appends a name, and a repeated name is kept twice.
       if (!IsCapabilityName(v)) {
         return std::string("--cap needs a capability name without blanks or control characters");
       }
       o.Capabilities.emplace_back(v);
       return std::string();
     }},
};

// This is a linear scan that needs an exact match. So "--tls-ca=FILE" or combined short flags like
// "-qh" come back as unknown options. A row with no short name can match only by its long name.
const TFlag* FindFlag(std::string_view AArg) {
  for (const TFlag& flag : Flags) {
    if ((!flag.Short.empty() && AArg == flag.Short) || AArg == flag.Long) return &flag;
  }
  return nullptr;
}

// Returns true when any TLS detail option has been set. ParseOptions uses it to refuse those
// options when --tls is absent.
bool UsesTLSOptions(const TCliOptions& AOptions) {
  return !AOptions.TLSVerifyPeer || !AOptions.TLSCAFile.empty() ||
         !AOptions.TLSFingerprint.empty() || !AOptions.TLSCertFile.empty() ||
         !AOptions.TLSKeyFile.empty();
}

// What is wrong with the login asked for; "" when nothing is.
std::string CheckSASL(const TCliOptions& AOptions) {
  // With no mechanism, an account name or --sasl-optional on its own is an error rather than being
  // silently dropped.
  if (AOptions.SASLMechanism.empty()) {
    // Without a mechanism there is no login: the account would be ignored unnoticed.
    if (!AOptions.SASLUsername.empty() || AOptions.SASLOptional) {
      return "the --sasl-... options need --sasl-mechanism";
    }
    return {};
  }
  // PLAIN needs both an account and a password. EXTERNAL passes here with no further check.
  if (AOptions.SASLMechanism == "PLAIN") {
    if (AOptions.SASLUsername.empty()) return "--sasl-mechanism PLAIN needs --sasl-user NAME";
    if (AOptions.SASLPassword.empty()) {
      const std::string variable = SASLPasswordVariable;
      return "--sasl-mechanism PLAIN needs the password in the environment variable " + variable;
    }
  }
  return {};
}

}  // namespace

// Returns "" on success, or the first problem found. Flags are applied in the order given, so a
// repeated value flag keeps its last value, except --cap, which collects every value. The checks
// after the loop run in a fixed order: help, TLS, SASL, then the positional arguments.
std::string ParseOptions(int argc, const char* const* argv, TCliOptions& AOptions,
                         const char* ASASLPassword) {
  std::vector<std::string_view> positional;
  bool flagsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // After "--", every argument is positional, even one that begins with '-'. A lone "-" is
    // positional too, because it is only one character long.
    if (!flagsEnded && arg == "--") {
      flagsEnded = true;
    } else if (!flagsEnded && arg.size() > 1 && arg[0] == '-') {
      const TFlag* flag = FindFlag(arg);
      if (flag == nullptr) return "unknown option " + std::string(arg);
      std::string_view value;
      if (!flag->Value.empty()) {
        // The next argument is taken as the value even when it looks like a flag. For example,
        // "--tls-ca --tls" sets the CA file to "--tls".
        if (i + 1 >= argc) return std::string(arg) + " needs " + std::string(flag->Value);
        value = argv[++i];
      }
      const std::string problem = flag->Apply(AOptions, value);
      if (!problem.empty()) return problem;
    } else {
      positional.push_back(arg);
    }
  }
  // --help succeeds before any other check, so "-h" works with no HOST, PORT or NICK.
  if (AOptions.Help) return {};
  // Without --tls they would be ignored, and the connection would go out in clear.
  if (UsesTLSOptions(AOptions) && !AOptions.UseTLS) return "the --tls-... options need --tls";
  // Only PLAIN sends a password; a variable left set for another program stays unused.
  if (ASASLPassword != nullptr && AOptions.SASLMechanism == "PLAIN") {
    AOptions.SASLPassword = ASASLPassword;
  }
  const std::string sasl = CheckSASL(AOptions);
  if (!sasl.empty()) return sasl;
  // Example: "irc.example 6697 bot #a #b" gives Host irc.example, Port 6697, Nick bot and Channels
  // #a and #b. Anything past the third argument is a channel.
  if (positional.size() < 3) return "HOST, PORT and NICK are needed";
  AOptions.Host = positional[0];
  const std::string_view port = positional[1];
  int value = 0;
  // Every character must be consumed, so "66a" fails on the end check. A leading '+' or a number
  // too large for an int fails through the error code.
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
    return "PORT must be a number from 1 to 65535";
  }
  AOptions.Port = value;
  AOptions.Nick = positional[2];
  // This can only happen when an empty string is passed as the third positional argument.
  if (AOptions.Nick.empty()) return "NICK must not be empty";
  AOptions.Channels.assign(positional.begin() + 3, positional.end());
  return {};
}

std::string Usage(const std::string& AProgram) {
  std::string text = "usage: " + AProgram + " [options] HOST PORT NICK [CHANNEL...]\n" +
                     "Connects, registers, joins the channels once the server's MOTD has ended, " +
                     "prints what happens, and runs until it is killed.\n" +
                     "The SASL password is read from the environment variable " +
                     SASLPasswordVariable + ", never from the command line.\n";
  // Names are padded so that the help text starts at column 30. For example, "-q, --quiet" is 11
  // characters and gets 17 spaces. "    --tls-fingerprint SHA256" is exactly 28 characters and
  // gets the minimum of one space. Rows with no short name are indented four spaces so they line
  // up after "-q, ".
  for (const TFlag& flag : Flags) {
    std::string names = flag.Short.empty() ? "    " : std::string(flag.Short) + ", ";
    names += std::string(flag.Long);
    if (!flag.Value.empty()) names += " " + std::string(flag.Value);
    text += "  " + names;
    text.append(names.size() < 28 ? 28 - names.size() : 1, ' ');
    text += std::string(flag.Help) + "\n";
  }
  return text;
}
