// The raw byte I/O under a connected socket, behind one small interface so that an encrypted
// transport can take the plain one's place without touching the line and queue logic above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TIdTransport {
 public:
  enum TStatus : std::uint8_t {
    ioDone,       // Bytes were moved (at least one)
    ioWantRead,   // nothing moved: retry once the descriptor is readable
    ioWantWrite,  // nothing moved: retry once the descriptor is writable
    ioClosed,     // Read only: the peer closed the stream
    ioError       // Error holds the errno value
  };
  struct TResult {
    TStatus Status = ioDone;
    std::size_t Bytes = 0;
    int Error = 0;
  };

  virtual ~TIdTransport() = default;

  // Never block. The socket calls them with its I/O mutex held, so an implementation whose state
  // is not thread-safe (a TLS session) is only ever used by one thread at a time.
  virtual TResult Read(char* ABuffer, std::size_t ASize) = 0;
  virtual TResult Write(const char* AData, std::size_t ASize) = 0;
  // Bytes already decoded and waiting inside the transport, which a poll on the descriptor would
  // not show. Called with the I/O mutex held.
  virtual std::size_t Pending() const { return 0; }
  // The text of an ioError's Error: the system's text; a transport with failures of its own
  // (TLS) tells those. Called with the I/O mutex held.
  virtual std::string ErrorText(int AError) const;
  // Ends the stream politely before the socket is shut down (TLS sends close_notify), without
  // waiting. Called with the I/O mutex held.
  virtual void Close() noexcept {}
};

// Plain TCP: recv and send on a non-blocking descriptor (not owned). send uses MSG_NOSIGNAL, so a
// peer that went away gives EPIPE instead of killing the process with SIGPIPE.
class TIdPlainTransport final : public TIdTransport {
 public:
  explicit TIdPlainTransport(int AHandle) : FHandle(AHandle) {}
  TResult Read(char* ABuffer, std::size_t ASize) override;
  TResult Write(const char* AData, std::size_t ASize) override;

 private:
  const int FHandle;
};
