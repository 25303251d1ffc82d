// A TLS client session over a connected, non-blocking socket, with OpenSSL: handshake with
// verification or a pinned certificate, and reads and writes that say what they wait for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ConnectWaits.h"
#include "TlsOptions.h"

// What a step of the session did: finished (tlsDone), must wait until the socket is readable
// (tlsWantRead) or writable (tlsWantWrite) and be called again with the same arguments, or
// found the connection closed by the peer (tlsClosed).
enum TIdTLSStatus : std::uint8_t { tlsDone, tlsWantRead, tlsWantWrite, tlsClosed };

// One client session. Not thread-safe: the connection that owns it lets one thread at a time in
// (its reader and its writer take the connection's mutex around every call). Every failure is
// an EIdSocketError: TLS's own start with "TLS: " and say what went wrong in plain words; a
// failed socket call carries the system's text, as without TLS. The session never owns, shuts
// down or closes the socket.
class TIdTLSSession {
 public:
  // Main thread (Connect). Prepares a session with the server AHost (a name or an address
  // literal: names go out as SNI and are checked against the certificate's DNS names, addresses
  // against its IP addresses) on the connected socket AHandle. Throws EIdSocketError when the
  // options cannot be used: an unreadable CA file or client certificate, a key that does not
  // match, a malformed fingerprint.
  TIdTLSSession(int AHandle, const std::string& AHost, const TIdTLSOptions& AOptions);
  ~TIdTLSSession();
  TIdTLSSession(const TIdTLSSession&) = delete;
  TIdTLSSession& operator=(const TIdTLSSession&) = delete;

  // One step of the handshake, never blocking on a non-blocking socket: tlsDone once the
  // handshake is complete and the server's certificate was accepted. Throws EIdSocketError when
  // the handshake or the verification fails, or the server closes the connection meanwhile.
  TIdTLSStatus Handshake();

  // Main thread (Connect); blocks. Runs the handshake to its end on the non-blocking socket,
  // waiting for it with poll() for at most ATimeoutMs in all (0 or less: no limit). Throws as
  // Handshake(), or EIdSocketError "TLS: handshake timed out".
  void Negotiate(int ATimeoutMs);
  // The same within the limit of the whole connect (AWaits) as well, waiting in its slices and
  // running its hook between them. Throws "TLS: handshake timed out" when either limit passes
  // first, and lets out what the hook throws.
  void Negotiate(int ATimeoutMs, const TIdConnectWaits& AWaits);

  // Reads up to ASize decrypted bytes into ABuffer. tlsDone with ABytes > 0; tlsClosed when the
  // peer closed the connection (with or without close_notify: IRC servers often drop it);
  // tlsWantRead or tlsWantWrite otherwise, ABytes then 0. Throws EIdSocketError on failure.
  TIdTLSStatus Read(char* ABuffer, std::size_t ASize, std::size_t& ABytes);

  // Writes up to ASize bytes of AData; ABytes tells how many were taken (partial writes are
  // on). After tlsWantRead or tlsWantWrite, call again with at least the same bytes; they may
  // have moved in memory. Throws EIdSocketError on failure, also for a peer that went away
  // (never SIGPIPE).
  TIdTLSStatus Write(const char* AData, std::size_t ASize, std::size_t& ABytes);

  // Decrypted bytes waiting inside the session, which a poll() on the socket cannot see: a
  // reader that stopped before tlsWantRead must read again before it polls.
  std::size_t Pending() const;

  // Sends close_notify if the socket takes it at once; never waits, never throws. Does nothing
  // after a failure or before the handshake has finished.
  void Close() noexcept;

  // After the handshake: the server's certificate digest ("AB:CD:..."), the protocol version
  // ("TLSv1.3") and the cipher suite's name.
  std::string PeerFingerprint() const;
  std::string Protocol() const;
  std::string Cipher() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
