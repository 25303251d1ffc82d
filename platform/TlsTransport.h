// The TLS transport: a socket's bytes through a TLS session that finished its handshake.
#pragma once

#include <memory>
#include <string>

#include "TlsSession.h"
#include "Transport.h"

class EIdSocketError;

// Used under the socket's I/O mutex like every transport, so the session sees one thread at a
// time. A failure of the session is reported as ioError; ErrorText() then gives its message.
class TIdTLSTransport final : public TIdTransport {
 public:
  explicit TIdTLSTransport(std::unique_ptr<TIdTLSSession> ASession);

  TResult Read(char* ABuffer, std::size_t ASize) override;
  TResult Write(const char* AData, std::size_t ASize) override;
  std::size_t Pending() const override;
  std::string ErrorText(int AError) const override;
  void Close() noexcept override;

 private:
  // Maps a session status (or its exception) to a transport result.
  TResult Result(TIdTLSStatus AStatus, std::size_t ABytes) const;
  TResult Failed(const EIdSocketError& AError);

  std::unique_ptr<TIdTLSSession> FSession;
  std::string FFailure;  // the session's own failure ("TLS: ..."), told for TLSFailure
};
