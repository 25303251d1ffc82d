// Plain TCP transport: non-blocking recv and send.
#include "Transport.h"

#include <sys/socket.h>

#include <cerrno>

#include "SocketErrors.h"

// The leading :: reaches the free ErrorText of SocketErrors.h; unqualified, the name would find
// this member and call itself without end.
std::string TIdTransport::ErrorText(int AError) const {
  return ::ErrorText(AError);
}

TIdTransport::TResult TIdPlainTransport::Read(char* ABuffer, std::size_t ASize) {
  for (;;) {
    const ssize_t n = ::recv(FHandle, ABuffer, ASize, MSG_DONTWAIT);
    if (n > 0) return {ioDone, static_cast<std::size_t>(n), 0};
    if (n == 0) return {ioClosed, 0, 0};
    // A signal that interrupted the call before any byte moved is retried rather than reported as
    // a failure.
    if (errno == EINTR) continue;
    // Both values are tested because they may differ.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ioWantRead, 0, 0};
    return {ioError, 0, errno};
  }
}

TIdTransport::TResult TIdPlainTransport::Write(const char* AData, std::size_t ASize) {
  for (;;) {
    const ssize_t n = ::send(FHandle, AData, ASize, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return {ioDone, static_cast<std::size_t>(n), 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ioWantWrite, 0, 0};
    return {ioError, 0, errno};
  }
}
