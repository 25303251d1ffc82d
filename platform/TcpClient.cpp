// The blocking TCP client: connect through getaddrinfo (then TLS when asked), buffered line
// reads, whole-line writes.
#include "TcpClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "Dial.h"
#include "Exceptions.h"
#include "SocketErrors.h"
#include "TlsSession.h"
#include "TlsTransport.h"

namespace {

struct TAddrInfoDeleter {
  void operator()(addrinfo* AInfo) const { freeaddrinfo(AInfo); }
};
using TAddrInfoPtr = std::unique_ptr<addrinfo, TAddrInfoDeleter>;

TAddrInfoPtr Resolve(const char* AHost, const std::string& APort, int AFamily, int AFlags) {
  addrinfo hints{};
  hints.ai_family = AFamily;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AFlags;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(AHost, APort.empty() ? nullptr : APort.c_str(), &hints, &list);
  if (rc != 0) ThrowLookupError(rc);
  return TAddrInfoPtr(list);
}

// Runs the TLS handshake on the connected AHandle (made non-blocking) within ATimeoutMs and the
// connect's own limit, with its hook between slices, and returns the transport for the socket.
// On failure, or when the hook throws, closes AHandle, so that nothing stays open, and throws.
std::unique_ptr<TIdTransport> StartTLS(int AHandle, const std::string& AHost,
                                       const TIdTLSOptions& AOptions, int ATimeoutMs,
                                       const TIdConnectWaits& AWaits) {
  try {
    const int flags = ::fcntl(AHandle, F_GETFL);
    if (flags < 0 || ::fcntl(AHandle, F_SETFL, flags | O_NONBLOCK) != 0) ThrowSocketError(errno);
    auto session = std::make_unique<TIdTLSSession>(AHandle, AHost, AOptions);
    session->Negotiate(ATimeoutMs, AWaits);
    return std::make_unique<TIdTLSTransport>(std::move(session));
  } catch (...) {
    ::close(AHandle);
    throw;
  }
}

}  // namespace

// --- TIdTCPConnection

TIdTCPConnection::~TIdTCPConnection() {
  if (FSocket) FSocket->Close();
}

bool TIdTCPConnection::Connected() const noexcept {
  return FSocket && !FSocket->Closed();
}

void TIdTCPConnection::WriteLn(const std::string& AText) {
  if (!Connected()) throw EIdNotConnected();
  FSocket->WriteLn(AText);
}

void TIdTCPConnection::SetPacing(const TIdPacing& AValue) {
  FPacing = AValue;
  if (FSocket) FSocket->SetPacing(AValue);
}

void TIdTCPConnection::Disconnect() {
  if (FSocket && !FSocket->Closed()) {
    // What is queued goes out first, for a short while at most: a peer that stopped reading
    // must not hold the caller (the main thread) for long.
    FSocket->Flush(FWriteSettings.FlushTimeout);
    FSocket->Close();
  }
  FLossReported = true;
  if (OnDisconnected) OnDisconnected(this);
}

void TIdTCPConnection::ConnectionLost(const std::shared_ptr<TIdSocket>& ASocket) {
  if (!ASocket || ASocket != FSocket || FLossReported) return;
  FLossReported = true;
  ASocket->Close();
  if (OnDisconnected) OnDisconnected(this);
}

// --- TIdTCPClient

void TIdTCPClient::Connect(int ATimeout) {
  if (FPort < 0 || FPort > 65535) ThrowSocketError(EINVAL);
  if (FBoundPort < 0 || FBoundPort > 65535) ThrowSocketError(EINVAL);
  TIdDialWait wait;
  if (OnConnectWait) wait = [this] { OnConnectWait(this); };
  // One limit for every wait of this connect: lookup, TCP connect and handshake.
  const TIdConnectWaits waits(ATimeout, std::move(wait));
  const int fd = DialTcp({FHost, FPort, FBoundIP, FBoundPort}, waits);
  std::unique_ptr<TIdTransport> transport;
  if (FUseTLS) transport = StartTLS(fd, FHost, FTLSOptions, FTLSHandshakeTimeout, waits);

  std::shared_ptr<TIdSocket> previous = std::move(FSocket);
  FSocket =
      std::make_shared<TIdSocket>(fd, FReadSettings, FWriteSettings, FPacing, std::move(transport));
  if (previous) previous->Close();
  FLossReported = false;
  if (OnConnected) OnConnected(this);
}

std::string LocalAddress() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) ThrowSocketError(errno);
  const TAddrInfoPtr list = Resolve(name, std::string(), AF_UNSPEC, 0);
  const addrinfo* chosen = list.get();
  for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      chosen = ai;
      break;
    }
  }
  char text[NI_MAXHOST] = {};
  const int rc = getnameinfo(chosen->ai_addr, chosen->ai_addrlen, text, sizeof text, nullptr, 0,
                             NI_NUMERICHOST);
  if (rc != 0) ThrowLookupError(rc);
  return text;
}
