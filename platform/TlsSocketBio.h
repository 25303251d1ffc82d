// An OpenSSL BIO over a socket that writes with MSG_NOSIGNAL and remembers why it stopped.
#pragma once

#include <openssl/bio.h>

// What the last socket call of a BIO ran into; read by the session to explain a failure.
struct TIdSocketBioState {
  int LastError = 0;        // errno of the last failed send or recv other than EAGAIN
  bool PeerClosed = false;  // recv returned 0
};

// A BIO on AHandle that neither owns nor closes it. OpenSSL's own socket BIO writes with
// write(), which raises SIGPIPE when the peer has gone; this one sends with MSG_NOSIGNAL.
// AState must outlive the BIO. Returns nullptr when OpenSSL is out of memory.
BIO* NewSocketBio(int AHandle, TIdSocketBioState* AState);
