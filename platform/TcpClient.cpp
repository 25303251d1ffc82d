// The blocking TCP client: connect through getaddrinfo, buffered line reads, whole-line writes.
#include "TcpClient.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "Dial.h"
#include "Exceptions.h"

namespace {

// How much one recv asks for.
constexpr std::size_t ChunkSize = 64 * 1024;
constexpr int DefaultMaxLineLength = 16384;

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer); accept both.
[[maybe_unused]] const char* PickErrorText(const char* AResult, const char*) {
  return AResult;
}
[[maybe_unused]] const char* PickErrorText(int, const char* ABuffer) {
  return ABuffer;
}

std::string ErrorText(int AError) {
  char buffer[256] = {};
  return PickErrorText(strerror_r(AError, buffer, sizeof buffer), buffer);
}

[[noreturn]] void ThrowSocketError(int AError) {
  throw EIdSocketError(AError, ErrorText(AError));
}

[[noreturn]] void ThrowLookupError(int AGaiError) {
  if (AGaiError == EAI_SYSTEM && errno != 0) ThrowSocketError(errno);
  throw EIdSocketError(AGaiError, gai_strerror(AGaiError));
}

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

}  // namespace

// --- TIdSocket

TIdSocket::TIdSocket(int AHandle, const TIdReadSettings& ASettings)
    : FHandle(AHandle), FSettings(ASettings) {}

TIdSocket::~TIdSocket() {
  if (FHandle >= 0) ::close(FHandle);
}

void TIdSocket::ReadLn(std::string& ALine) {
  const std::size_t maxLength = static_cast<std::size_t>(
      FSettings.MaxLineLength > 0 ? FSettings.MaxLineLength : DefaultMaxLineLength);
  std::size_t scanned = FStart;  // bytes before this were already searched for LF
  for (;;) {
    const char* data = FBuffer.data();
    const void* lf = std::memchr(data + scanned, '\n', FEnd - scanned);
    // The length of the line in hand: up to the LF, or everything buffered when there is none.
    const std::size_t length =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) - FStart : FEnd - FStart;
    if (length > maxLength) {
      if (FSettings.MaxLineAction == maException) throw EIdReadLnMaxLineLengthExceeded();
      ALine.assign(data + FStart, maxLength);
      FStart += maxLength;
      return;
    }
    if (lf) {
      std::size_t textLength = length;
      if (textLength > 0 && data[FStart + textLength - 1] == '\r') --textLength;
      ALine.assign(data + FStart, textLength);
      FStart += length + 1;
      if (FStart == FEnd) FStart = FEnd = 0;
      return;
    }
    scanned = FEnd;
    const std::size_t kept = FEnd - FStart;
    if (!FillBuffer(FSettings.ReadTimeout)) {
      FClosed.store(true, std::memory_order_release);
      throw EIdConnClosedGracefully();
    }
    // FillBuffer may have moved the unread bytes to the front.
    scanned = FStart + kept;
  }
}

bool TIdSocket::FillBuffer(int ATimeoutMs) {
  if (Closed()) {
    if (FPeerClosed) return false;
    ThrowSocketError(ENOTCONN);
  }
  // Consumed bytes are dropped before the free tail gets smaller than one chunk, and the buffer
  // grows only to hold one chunk after the unread bytes. Those never exceed the line limit here
  // (a longer run was refused or split above), so the buffer stays within the line limit plus
  // one chunk, and a large limit costs memory only when such lines come.
  if (FBuffer.size() - FEnd < ChunkSize && FStart > 0) {
    std::memmove(FBuffer.data(), FBuffer.data() + FStart, FEnd - FStart);
    FEnd -= FStart;
    FStart = 0;
  }
  if (FBuffer.size() - FEnd < ChunkSize) FBuffer.resize(FEnd + ChunkSize);
  if (ATimeoutMs > 0) {
    pollfd pfd{FHandle, POLLIN, 0};
    for (;;) {
      const int rc = ::poll(&pfd, 1, ATimeoutMs);
      if (rc > 0) break;
      if (rc == 0) throw EIdReadTimeout();
      if (errno != EINTR) ThrowSocketError(errno);
    }
  }
  for (;;) {
    const ssize_t n = ::recv(FHandle, FBuffer.data() + FEnd, FBuffer.size() - FEnd, 0);
    if (n > 0) {
      FEnd += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      // Close() shuts the socket down, which also ends a blocked recv with 0: that is a local
      // close, not the peer's.
      if (Closed() && !FPeerClosed) ThrowSocketError(ENOTCONN);
      FPeerClosed = true;
      return false;
    }
    if (errno == EINTR) continue;
    const int error = errno;
    FClosed.store(true, std::memory_order_release);
    ThrowSocketError(error);
  }
}

void TIdSocket::CheckForDisconnect() {
  if (FEnd > FStart) return;
  if (Closed()) {
    if (FPeerClosed) throw EIdConnClosedGracefully();
    ThrowSocketError(ENOTCONN);
  }
  char probe;
  for (;;) {
    const ssize_t n = ::recv(FHandle, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return;
    if (n == 0) {
      if (Closed()) ThrowSocketError(ENOTCONN);  // shut down by Close() meanwhile
      FPeerClosed = true;
      FClosed.store(true, std::memory_order_release);
      throw EIdConnClosedGracefully();
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    const int error = errno;
    FClosed.store(true, std::memory_order_release);
    ThrowSocketError(error);
  }
}

void TIdSocket::WriteLn(const std::string& AText) {
  if (Closed()) throw EIdNotConnected();
  static const char Terminator[] = {'\r', '\n'};
  iovec parts[2] = {{const_cast<char*>(AText.data()), AText.size()},
                    {const_cast<char*>(Terminator), sizeof Terminator}};
  iovec* part = parts;
  int partCount = 2;
  while (partCount > 0) {
    msghdr message{};
    message.msg_iov = part;
    message.msg_iovlen = static_cast<std::size_t>(partCount);
    // MSG_NOSIGNAL: a peer that went away gives EPIPE here instead of killing the process.
    ssize_t n = ::sendmsg(FHandle, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowSocketError(errno);
    }
    // Step over what was written, which may end inside either part.
    std::size_t written = static_cast<std::size_t>(n);
    while (partCount > 0 && written >= part->iov_len) {
      written -= part->iov_len;
      ++part;
      --partCount;
    }
    if (partCount > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + written;
      part->iov_len -= written;
    }
  }
}

void TIdSocket::Close() noexcept {
  FClosed.store(true, std::memory_order_release);
  // Only shut down: the descriptor stays valid (and unused by anyone else) until the last holder
  // lets go, so a reader blocked in recv wakes up instead of reading a reused descriptor.
  ::shutdown(FHandle, SHUT_RDWR);
}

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

void TIdTCPConnection::Disconnect() {
  if (FSocket) FSocket->Close();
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
  const int fd = DialTcp({FHost, FPort, FBoundIP, FBoundPort}, ATimeout, wait);

  std::shared_ptr<TIdSocket> previous = std::move(FSocket);
  FSocket = std::make_shared<TIdSocket>(fd, FReadSettings);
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
