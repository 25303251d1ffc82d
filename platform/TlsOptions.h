// What a TLS client connection trusts and presents, and the SHA-256 pin's text forms.
#pragma once

#include <array>
#include <string>

// Settings of one TLS client connection; copied into the session when it is made.
struct TIdTLSOptions {
  // Check the server's chain against the system's trust store (and CAFile), and its name
  // against the host connected to.
  bool VerifyPeer = true;
  // A PEM file of further certificate authorities to trust, besides the system's.
  std::string CAFile;
  // The SHA-256 digest of the server's certificate (DER), as hex with or without colons. When
  // set, that certificate is accepted without a chain or a name check, and no other is.
  std::string Fingerprint;
  // A client certificate (PEM, may hold the chain) and its key, for CertFP and SASL EXTERNAL.
  // An empty KeyFile means the key is in CertFile.
  std::string CertFile;
  std::string KeyFile;
};

using TIdSHA256Digest = std::array<unsigned char, 32>;

// Reads a SHA-256 fingerprint written as 64 hex digits, either plain or in colon-separated
// pairs ("AB:CD:..."), in either case. Returns false for anything else.
bool ParseSHA256Fingerprint(const std::string& AText, TIdSHA256Digest& ADigest);

// The usual display form: upper-case hex pairs joined by colons.
std::string FormatSHA256Fingerprint(const TIdSHA256Digest& ADigest);
