// The command line of quorin-cli: HOST PORT NICK [CHANNEL...] and its flags.
#pragma once

#include <string>
#include <vector>

struct TCliOptions {
  std::string Host;
  int Port = 6667;
  std::string Nick;
  std::vector<std::string> Channels;  // joined once the server's MOTD has ended
  bool Quiet = false;                 // -q: print nothing
  bool Help = false;                  // -h: print the usage and exit
  // TLS (--tls and the --tls-... options, which need --tls)
  bool UseTLS = false;
  bool TLSVerifyPeer = true;   // --tls-no-verify turns it off
  std::string TLSCAFile;       // --tls-ca FILE
  std::string TLSFingerprint;  // --tls-fingerprint SHA256
  std::string TLSCertFile;     // --tls-cert FILE
  std::string TLSKeyFile;      // --tls-key FILE
  // SASL and capabilities (the --sasl-... options need --sasl-mechanism)
  std::string SASLMechanism;              // --sasl-mechanism: "PLAIN", "EXTERNAL" or "" (none)
  std::string SASLUsername;               // --sasl-user NAME
  std::string SASLPassword;               // from the environment only, see SASLPasswordVariable
  bool SASLOptional = false;              // --sasl-optional: register even if the login fails
  std::vector<std::string> Capabilities;  // --cap NAME, once per capability
};

// The environment variable that holds the SASL password. Never an option: the command lines of
// running programs can be read by every user of the machine.
inline constexpr const char* SASLPasswordVariable = "QUORIN_SASL_PASSWORD";

// Fills AOptions from the arguments after the program name, and the SASL password from
// ASASLPassword (the variable's value, or null when it is not set). Returns an empty text on
// success, else what is wrong (for the user, followed by the usage).
std::string ParseOptions(int argc, const char* const* argv, TCliOptions& AOptions,
                         const char* ASASLPassword = nullptr);

// The usage text, for PROGRAM as it was called.
std::string Usage(const std::string& AProgram);
