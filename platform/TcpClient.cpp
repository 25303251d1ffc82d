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

// A blocking connect that survives EINTR: the connection attempt goes on in the kernel, so wait
// for it to finish instead of starting it again. Returns 0 or the errno of the failure.
int ConnectSocket(int AHandle, const sockaddr* AAddress, socklen_t ALength) {
  if (::connect(AHandle, AAddress, ALength) == 0) return 0;
  if (errno != EINTR && errno != EINPROGRESS) return errno;
  pollfd pfd{AHandle, POLLOUT, 0};
  for (;;) {
    const int rc = ::poll(&pfd, 1, -1);
    if (rc > 0) break;
    if (rc < 0 && errno != EINTR) return errno;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(AHandle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// Opens a socket of AInfo's family, binds it to ABind when given, connects it. Returns the
// descriptor, or -1 with AError set.
int TryAddress(const addrinfo& AInfo, const addrinfo* ABind, int& AError) {
  const int fd = ::socket(AInfo.ai_family, AInfo.ai_socktype | SOCK_CLOEXEC, AInfo.ai_protocol);
  if (fd < 0) {
    AError = errno;
    return -1;
  }
  if (ABind && ::bind(fd, ABind->ai_addr, ABind->ai_addrlen) != 0) {
    AError = errno;
    ::close(fd);
    return -1;
  }
  const int rc = ConnectSocket(fd, AInfo.ai_addr, AInfo.ai_addrlen);
  if (rc != 0) {
    AError = rc;
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs the TLS handshake on the connected AHandle (made non-blocking) and returns the transport
// for the socket. On failure closes AHandle, so that nothing stays open, and throws.
std::unique_ptr<TIdTransport> StartTLS(int AHandle, const std::string& AHost,
                                       const TIdTLSOptions& AOptions, int ATimeoutMs) {
  try {
    const int flags = ::fcntl(AHandle, F_GETFL);
    if (flags < 0 || ::fcntl(AHandle, F_SETFL, flags | O_NONBLOCK) != 0) ThrowSocketError(errno);
    auto session = std::make_unique<TIdTLSSession>(AHandle, AHost, AOptions);
    session->Negotiate(ATimeoutMs);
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

void TIdTCPClient::Connect(int) {
  if (FPort < 0 || FPort > 65535) ThrowSocketError(EINVAL);
  if (FBoundPort < 0 || FBoundPort > 65535) ThrowSocketError(EINVAL);
  const TAddrInfoPtr targets = Resolve(FHost.c_str(), std::to_string(FPort), AF_UNSPEC, 0);
  const bool bind = !FBoundIP.empty() || FBoundPort != 0;
  // The last failure is the one reported: a socket error, or a failed lookup of the bound
  // address (which must be of each target's family; one of the other family rules it out).
  int error = ECONNREFUSED;
  int lookupError = 0;
  int fd = -1;
  for (const addrinfo* target = targets.get(); target && fd < 0; target = target->ai_next) {
    TAddrInfoPtr local;
    if (bind) {
      addrinfo hints{};
      hints.ai_family = target->ai_family;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
      addrinfo* list = nullptr;
      const int rc = getaddrinfo(FBoundIP.empty() ? nullptr : FBoundIP.c_str(),
                                 std::to_string(FBoundPort).c_str(), &hints, &list);
      if (rc != 0) {
        lookupError = rc;
        if (rc == EAI_SYSTEM) {
          lookupError = 0;
          error = errno;
        }
        continue;
      }
      local.reset(list);
    }
    lookupError = 0;
    fd = TryAddress(*target, local.get(), error);
  }
  if (fd < 0 && lookupError != 0) ThrowLookupError(lookupError);
  if (fd < 0) ThrowSocketError(error);
  std::unique_ptr<TIdTransport> transport;
  if (FUseTLS) transport = StartTLS(fd, FHost, FTLSOptions, FTLSHandshakeTimeout);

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
