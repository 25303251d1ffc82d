// The TLS transport: session statuses and failures in the terms of the socket's transport.
#include "TlsTransport.h"

#include <cerrno>

#include "Exceptions.h"

namespace {

// The error code of a failure of TLS itself (no system call failed): a protocol error.
constexpr int TLSFailure = EPROTO;

}  // namespace

TIdTLSTransport::TIdTLSTransport(std::unique_ptr<TIdTLSSession> ASession)
    : FSession(std::move(ASession)) {}

TIdTransport::TResult TIdTLSTransport::Result(TIdTLSStatus AStatus, std::size_t ABytes) const {
  switch (AStatus) {
    case tlsDone:
      return {ioDone, ABytes, 0};
    case tlsWantRead:
      return {ioWantRead, 0, 0};
    case tlsWantWrite:
      return {ioWantWrite, 0, 0};
    case tlsClosed:
      break;
  }
  return {ioClosed, 0, 0};
}

TIdTransport::TResult TIdTLSTransport::Failed(const EIdSocketError& AError) {
  if (AError.LastError() != 0) return {ioError, 0, AError.LastError()};
  FFailure = AError.Message();
  return {ioError, 0, TLSFailure};
}

TIdTransport::TResult TIdTLSTransport::Read(char* ABuffer, std::size_t ASize) {
  try {
    std::size_t n = 0;
    const TIdTLSStatus status = FSession->Read(ABuffer, ASize, n);
    return Result(status, n);
  } catch (const EIdSocketError& e) {
    return Failed(e);
  }
}

TIdTransport::TResult TIdTLSTransport::Write(const char* AData, std::size_t ASize) {
  try {
    std::size_t n = 0;
    const TIdTLSStatus status = FSession->Write(AData, ASize, n);
    // The socket's writer knows no "closed": a peer that said goodbye takes no more bytes.
    if (status == tlsClosed) return {ioError, 0, EPIPE};
    return Result(status, n);
  } catch (const EIdSocketError& e) {
    return Failed(e);
  }
}

std::size_t TIdTLSTransport::Pending() const {
  return FSession->Pending();
}

std::string TIdTLSTransport::ErrorText(int AError) const {
  if (AError == TLSFailure && !FFailure.empty()) return FFailure;
  return TIdTransport::ErrorText(AError);
}

void TIdTLSTransport::Close() noexcept {
  FSession->Close();
}
