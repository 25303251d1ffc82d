// A blocking TCP client over POSIX sockets: connect, read a line, write a line, disconnect.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Classes.h"

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TIdMaxLineAction : std::uint8_t { maException, maSplit };

// How a connection reads lines; copied into each socket when it is connected, so a reader never
// reads settings that the main thread may be changing.
struct TIdReadSettings {
  int MaxLineLength = 16384;
  TIdMaxLineAction MaxLineAction = maException;
  int ReadTimeout = 0;  // milliseconds; 0 means no limit
};

// One connected socket. It is shared (std::shared_ptr) by the connection that opened it and by
// that connection's reader, so it lives until both have let go; the descriptor is closed only
// then, which keeps a blocked reader from ever reading a reused descriptor. Close() wakes a
// blocked reader with shutdown().
class TIdSocket {
 public:
  TIdSocket(int AHandle, const TIdReadSettings& ASettings);
  ~TIdSocket();
  TIdSocket(const TIdSocket&) = delete;
  TIdSocket& operator=(const TIdSocket&) = delete;

  // Reader thread; blocks. Reads up to the next LF and stores the line without the LF and
  // without one CR directly before it into ALine (its storage is reused). Throws EIdReadTimeout,
  // EIdReadLnMaxLineLengthExceeded (under maException: more than MaxLineLength bytes before the
  // LF, the CR counted, or that many buffered without an LF; under maSplit the first
  // MaxLineLength bytes are returned as a line), EIdConnClosedGracefully when the peer closed
  // the connection and no complete line is left (the socket is then marked closed), and
  // EIdSocketError for a failed read or a socket closed by Close().
  void ReadLn(std::string& ALine);

  // Reader thread. When the peer has closed the connection and nothing is buffered: marks the
  // socket closed and throws EIdConnClosedGracefully; otherwise returns. Does not block. With
  // nothing buffered, a socket closed by Close() or broken by a reset throws EIdSocketError.
  void CheckForDisconnect();

  // Any thread, but one writer at a time (the main thread). Writes every byte of AText followed
  // by CR LF; never raises SIGPIPE. Throws EIdNotConnected when closed, EIdSocketError on
  // failure.
  void WriteLn(const std::string& AText);

  // Any thread; idempotent. Marks the socket closed and shuts it down both ways, which wakes a
  // blocked read.
  void Close() noexcept;
  bool Closed() const noexcept { return FClosed.load(std::memory_order_acquire); }

  int Handle() const noexcept { return FHandle; }

 private:
  bool FillBuffer(int ATimeoutMs);  // false when the peer closed the connection

  const int FHandle;
  const TIdReadSettings FSettings;
  std::atomic<bool> FClosed{false};
  std::string FBuffer;       // reader thread only
  std::size_t FStart = 0;    // first unread byte of FBuffer
  std::size_t FEnd = 0;      // end of the bytes read into FBuffer (reader thread only)
  bool FPeerClosed = false;  // the peer closed the connection (reader thread only)
};

// The connection: owns the current socket, raises OnDisconnected when it is closed.
// Main thread only, unless a method says otherwise.
class TIdTCPConnection : public TObject {
 public:
  TIdTCPConnection() = default;
  ~TIdTCPConnection() override;

  // True from a successful connect until the socket is closed, by Disconnect() or because the
  // peer or a read failure closed it (which a reader may notice on its own thread).
  bool Connected() const noexcept;

  // Appends CR LF to AText and writes all bytes. Throws EIdNotConnected or EIdSocketError.
  void WriteLn(const std::string& AText);

  // Closes the socket (if any is open) and raises OnDisconnected.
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

  TNotifyEvent OnDisconnected;

 protected:
  TIdReadSettings FReadSettings;
  std::shared_ptr<TIdSocket> FSocket;
  bool FLossReported = false;
};

// Adds the connect operation and its settings.
class TIdTCPClient : public TIdTCPConnection {
 public:
  TIdTCPClient() = default;

  // Main thread; blocks until the connection to Host:Port is open or has failed (IPv4 or IPv6,
  // through getaddrinfo; bound to BoundIP/BoundPort when set). Throws EIdSocketError with the
  // system's message on failure. On success the new socket replaces the old one and OnConnected
  // is raised. ATimeout > 0 bounds the name lookup and the connect together, in milliseconds
  // (past it: EIdSocketError ETIMEDOUT); 0 or less waits as long as the system does.
  virtual void Connect(int ATimeout = -1);

  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& AValue) { FHost = AValue; }
  int Port() const { return FPort; }
  void SetPort(int AValue) { FPort = AValue; }
  const std::string& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const std::string& AValue) { FBoundIP = AValue; }
  int BoundPort() const { return FBoundPort; }
  void SetBoundPort(int AValue) { FBoundPort = AValue; }

  TNotifyEvent OnConnected;
  // Raised on the connecting thread while Connect waits for the name lookup or the TCP connect,
  // every few milliseconds (TIdDialSliceMs). A handler may run the owner's event loop; an
  // exception it throws ends the connect and leaves Connect unchanged. When neither this nor a
  // time limit is set, Connect simply blocks.
  TNotifyEvent OnConnectWait;

 private:
  std::string FHost;
  int FPort = 0;
  std::string FBoundIP;
  int FBoundPort = 0;
};

// The first address listed for the local host's name, as dotted (or IPv6) text. Throws
// EIdSocketError when the lookup fails.
std::string LocalAddress();
