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
  // Staying connected
  bool Reconnect = false;  // --reconnect: connect again after a lost connection
  int PingInterval = 0;    // --ping-interval SECONDS: PING a server that has been quiet that long
  int PingTimeout = 0;     // --ping-timeout SECONDS: no answer for that long loses the connection
};

// Fills AOptions from the arguments after the program name. Returns an empty text on success,
// else what is wrong (for the user, followed by the usage).
std::string ParseOptions(int argc, const char* const* argv, TCliOptions& AOptions);

// The usage text, for PROGRAM as it was called.
std::string Usage(const std::string& AProgram);
