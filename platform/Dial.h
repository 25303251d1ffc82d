// The waits of a TCP connect (name lookup, then the connect itself) in short slices, with an
// overall time limit and the caller's hook between the slices.
#pragma once

#include <string>

#include "ConnectWaits.h"

// Where to connect, and the local address to bind to (empty and 0: any).
struct TIdDialTarget {
  std::string Host;
  int Port = 0;
  std::string BoundIP;
  int BoundPort = 0;
};

// Calling thread; blocks until the connection is open or has failed. Looks AHost up (IPv4 or
// IPv6, through getaddrinfo) and tries each address in turn, bound to BoundIP/BoundPort when
// set. Returns the connected descriptor, in blocking mode; throws EIdSocketError with the
// system's text on failure. ATimeoutMs > 0 bounds lookup and connect together: past it, throws
// EIdSocketError ETIMEDOUT. With a time limit or a hook, the lookup runs on a short-lived helper
// thread (getaddrinfo cannot be stopped: a helper left behind finishes on its own) and the
// connect is non-blocking; with neither, both simply block.
// AWait runs between slices (see TIdDialWait).
int DialTcp(const TIdDialTarget& ATarget, int ATimeoutMs, const TIdDialWait& AWait);
// The same under a limit and hook shared with later waits of the connect (its TLS handshake).
int DialTcp(const TIdDialTarget& ATarget, const TIdConnectWaits& AWaits);
