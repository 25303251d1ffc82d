// The TCP client over POSIX sockets: connect, read lines, write lines (queued or blocking),
// disconnect.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Classes.h"
#include "Socket.h"
#include "TlsOptions.h"

using TNotifyEvent = std::function<void(TObject* Sender)>;

// The connection: owns the current socket, raises OnDisconnected when it is closed.
// Main thread only, unless a method says otherwise.
class TIdTCPConnection : public TObject {
 public:
  TIdTCPConnection() = default;
  ~TIdTCPConnection() override;

  // True from a successful connect until the socket is closed, by Disconnect() or because the
  // peer or a read failure closed it (which a reader may notice on its own thread).
  bool Connected() const noexcept;

  // Appends CR LF to AText and writes all bytes; blocks until they are written. Throws
  // EIdNotConnected or EIdSocketError. (Socket()->Send queues instead of waiting.)
  void WriteLn(const std::string& AText);

  // Writes what is queued, waiting at most FlushTimeout, closes the socket (if any is open) and
  // raises OnDisconnected.
  void Disconnect();

  // Main thread: the current socket's reader reports that it ended on its own (the peer closed
  // the connection, a read failed, or it gave up). When ASocket is still the current socket and
  // its loss has not been reported yet, closes it and raises OnDisconnected once.
  void ConnectionLost(const std::shared_ptr<TIdSocket>& ASocket);

  // The current socket, shared with its reader; empty before the first connect.
  std::shared_ptr<TIdSocket> Socket() const { return FSocket; }

  int MaxLineLength() const { return FReadSettings.MaxLineLength; }
  void SetMaxLineLength(int AValue) { FReadSettings.MaxLineLength = AValue; }
  TIdMaxLineAction MaxLineAction() const { return FReadSettings.MaxLineAction; }
  void SetMaxLineAction(TIdMaxLineAction AValue) { FReadSettings.MaxLineAction = AValue; }
  int ReadTimeout() const { return FReadSettings.ReadTimeout; }
  void SetReadTimeout(int AValue) { FReadSettings.ReadTimeout = AValue; }
  // Milliseconds the peer may take no byte while some wait to be sent; then the connection is
  // lost. 0: no limit. Read at each connect.
  int WriteTimeout() const { return FWriteSettings.WriteTimeout; }
  void SetWriteTimeout(int AValue) { FWriteSettings.WriteTimeout = AValue; }
  // Milliseconds Disconnect waits for queued bytes to be written before it closes.
  int FlushTimeout() const { return FWriteSettings.FlushTimeout; }
  void SetFlushTimeout(int AValue) { FWriteSettings.FlushTimeout = AValue; }
  // Bytes that may wait to be sent; beyond them the connection is lost. Read at each connect.
  std::size_t MaxQueued() const { return FWriteSettings.MaxQueued; }
  void SetMaxQueued(std::size_t AValue) { FWriteSettings.MaxQueued = AValue; }
  // The pace of sending (off by default); applies to the open socket at once.
  const TIdPacing& Pacing() const { return FPacing; }
  void SetPacing(const TIdPacing& AValue);

  TNotifyEvent OnDisconnected;

 protected:
  TIdReadSettings FReadSettings;
  TIdWriteSettings FWriteSettings;
  TIdPacing FPacing;
  std::shared_ptr<TIdSocket> FSocket;
  bool FLossReported = false;
};

// Adds the connect operation and its settings.
class TIdTCPClient : public TIdTCPConnection {
 public:
  TIdTCPClient() = default;

  // Main thread; blocks until the connection to Host:Port is open or has failed (IPv4 or IPv6,
  // through getaddrinfo; bound to BoundIP/BoundPort when set). Throws EIdSocketError with the
  // system's message on failure. With UseTLS, the TLS handshake follows (bounded by
  // TLSHandshakeTimeout), and its failure (a message starting "TLS: ") closes what was opened.
  // On success the new socket replaces the old one and OnConnected is raised. ATimeout > 0
  // bounds the name lookup, the connect and the TLS handshake together, in milliseconds (past
  // it: EIdSocketError ETIMEDOUT, or "TLS: handshake timed out" during the handshake); 0 or
  // less waits as long as the system does.
  virtual void Connect(int ATimeout = -1);

  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& AValue) { FHost = AValue; }
  int Port() const { return FPort; }
  void SetPort(int AValue) { FPort = AValue; }
  const std::string& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const std::string& AValue) { FBoundIP = AValue; }
  int BoundPort() const { return FBoundPort; }
  void SetBoundPort(int AValue) { FBoundPort = AValue; }

  // TLS, off by default; all read at each connect. With UseTLS, the connection is encrypted
  // from its first byte (as on port 6697), and Connect checks the server's certificate:
  // against the system's trust store and TLSCAFile, and its name against Host (TLSVerifyPeer,
  // on by default), or against the SHA-256 pin TLSFingerprint, which alone accepts a
  // self-signed certificate. TLSCertFile and TLSKeyFile (PEM; the key may sit in the
  // certificate's file) present a client certificate, for CertFP and SASL EXTERNAL.
  bool UseTLS() const { return FUseTLS; }
  void SetUseTLS(bool AValue) { FUseTLS = AValue; }
  bool TLSVerifyPeer() const { return FTLSOptions.VerifyPeer; }
  void SetTLSVerifyPeer(bool AValue) { FTLSOptions.VerifyPeer = AValue; }
  const std::string& TLSFingerprint() const { return FTLSOptions.Fingerprint; }
  void SetTLSFingerprint(const std::string& AValue) { FTLSOptions.Fingerprint = AValue; }
  const std::string& TLSCAFile() const { return FTLSOptions.CAFile; }
  void SetTLSCAFile(const std::string& AValue) { FTLSOptions.CAFile = AValue; }
  const std::string& TLSCertFile() const { return FTLSOptions.CertFile; }
  void SetTLSCertFile(const std::string& AValue) { FTLSOptions.CertFile = AValue; }
  const std::string& TLSKeyFile() const { return FTLSOptions.KeyFile; }
  void SetTLSKeyFile(const std::string& AValue) { FTLSOptions.KeyFile = AValue; }
  // Milliseconds the handshake may take in all, so that a server that never answers it cannot
  // hold Connect (and the main thread) for ever; 0: no limit.
  int TLSHandshakeTimeout() const { return FTLSHandshakeTimeout; }
  void SetTLSHandshakeTimeout(int AValue) { FTLSHandshakeTimeout = AValue; }

  TNotifyEvent OnConnected;
  // Raised on the connecting thread while Connect waits for the name lookup, the TCP connect or
  // the TLS handshake, every few milliseconds (TIdDialSliceMs). A handler may run the owner's event
  // loop; an exception it throws ends the connect and leaves Connect unchanged. When neither this
  // nor a time limit is set, Connect simply blocks.
  TNotifyEvent OnConnectWait;

 private:
  std::string FHost;
  int FPort = 0;
  std::string FBoundIP;
  int FBoundPort = 0;
  bool FUseTLS = false;
  TIdTLSOptions FTLSOptions;
  int FTLSHandshakeTimeout = 30000;
};

// The first address listed for the local host's name, as dotted (or IPv6) text. Throws
// EIdSocketError when the lookup fails.
std::string LocalAddress();
