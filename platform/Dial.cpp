// The TCP connect in slices: lookup on a helper thread, non-blocking connect polled in turns.
#include "Dial.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "Exceptions.h"
#include "SocketErrors.h"

namespace {

using TClock = std::chrono::steady_clock;

struct TAddrInfoDeleter {
  void operator()(addrinfo* AInfo) const {
    if (AInfo != nullptr) freeaddrinfo(AInfo);
  }
};
using TAddrInfoPtr = std::unique_ptr<addrinfo, TAddrInfoDeleter>;

// Closes a descriptor that has not been handed out.
struct TFdGuard {
  int Fd = -1;
  ~TFdGuard() {
    if (Fd >= 0) ::close(Fd);
  }
  int Release() { return std::exchange(Fd, -1); }
};

// The next slice of a lookup or TCP connect wait (-1: block); past the limit the connect has
// timed out.
int NextSlice(const TIdConnectWaits& AWaits) {
  const int slice = AWaits.NextSliceMs();
  if (slice == 0 && AWaits.Expired()) ThrowSocketError(ETIMEDOUT);
  return slice;
}

// A lookup shared by the connecting thread and the helper that runs getaddrinfo. Whichever lets
// go last frees it, so a connect that stopped waiting leaves nothing behind.
struct TLookup {
  std::string Host;
  std::string Port;
  std::mutex Mutex;
  std::condition_variable Done;
  bool Finished = false;
  int Result = 0;
  int Errno = 0;
  TAddrInfoPtr List;
};

void RunLookup(TLookup& ALookup) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  errno = 0;
  const int rc = getaddrinfo(ALookup.Host.c_str(), ALookup.Port.c_str(), &hints, &list);
  const int error = errno;
  std::lock_guard<std::mutex> lock(ALookup.Mutex);
  ALookup.Result = rc;
  ALookup.Errno = error;
  ALookup.List.reset(rc == 0 ? list : nullptr);
  ALookup.Finished = true;
  ALookup.Done.notify_all();
}

TAddrInfoPtr Resolve(const TIdDialTarget& ATarget, const TIdConnectWaits& AWaits) {
  auto lookup = std::make_shared<TLookup>();
  lookup->Host = ATarget.Host;
  lookup->Port = std::to_string(ATarget.Port);
  if (!AWaits.Sliced()) {
    RunLookup(*lookup);
  } else {
    try {
      // Helper thread: only the shared lookup, which it keeps alive until it is done.
      std::thread([lookup] { RunLookup(*lookup); }).detach();
    } catch (const std::system_error&) {
      RunLookup(*lookup);  // no thread to be had: look up here
    }
    std::unique_lock<std::mutex> lock(lookup->Mutex);
    while (!lookup->Finished) {
      const int slice = NextSlice(AWaits);
      lookup->Done.wait_for(lock, std::chrono::milliseconds(slice));
      if (lookup->Finished) break;
      lock.unlock();
      AWaits.BetweenSlices();
      lock.lock();
    }
  }
  std::lock_guard<std::mutex> lock(lookup->Mutex);
  if (lookup->Result != 0) ThrowLookupError(lookup->Result, lookup->Errno);
  return std::move(lookup->List);
}

// The connect of one socket: blocking, or non-blocking in slices. Survives EINTR: the attempt
// goes on in the kernel, so it waits for it instead of starting again. Returns 0 or the errno.
int ConnectSocket(int AHandle, const addrinfo& AInfo, const TIdConnectWaits& AWaits) {
  if (::connect(AHandle, AInfo.ai_addr, AInfo.ai_addrlen) == 0) return 0;
  if (errno != EINTR && errno != EINPROGRESS) return errno;
  pollfd pfd{AHandle, POLLOUT, 0};
  for (;;) {
    const int rc = ::poll(&pfd, 1, NextSlice(AWaits));
    if (rc > 0) break;
    if (rc < 0 && errno != EINTR) return errno;
    if (rc == 0) AWaits.BetweenSlices();
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(AHandle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// Opens a socket of AInfo's family, binds it to ABind when given, connects it. Returns the
// descriptor, or -1 with AError set.
int TryAddress(const addrinfo& AInfo, const addrinfo* ABind, const TIdConnectWaits& AWaits,
               int& AError) {
  const int type = AInfo.ai_socktype | SOCK_CLOEXEC | (AWaits.Sliced() ? SOCK_NONBLOCK : 0);
  TFdGuard fd{::socket(AInfo.ai_family, type, AInfo.ai_protocol)};
  if (fd.Fd < 0) {
    AError = errno;
    return -1;
  }
  if (ABind && ::bind(fd.Fd, ABind->ai_addr, ABind->ai_addrlen) != 0) {
    AError = errno;
    return -1;
  }
  const int rc = ConnectSocket(fd.Fd, AInfo, AWaits);
  if (rc != 0) {
    AError = rc;
    return -1;
  }
  if (AWaits.Sliced()) {
    // Handed out in blocking mode, as a plain connect leaves it.
    const int flags = ::fcntl(fd.Fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd.Fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      AError = errno;
      return -1;
    }
  }
  return fd.Release();
}

}  // namespace

int DialTcp(const TIdDialTarget& ATarget, int ATimeoutMs, const TIdDialWait& AWait) {
  return DialTcp(ATarget, TIdConnectWaits(ATimeoutMs, AWait));
}

int DialTcp(const TIdDialTarget& ATarget, const TIdConnectWaits& AWaits) {
  const TAddrInfoPtr targets = Resolve(ATarget, AWaits);
  const bool bind = !ATarget.BoundIP.empty() || ATarget.BoundPort != 0;
  // The last failure is the one reported: a socket error, or a failed lookup of the bound
  // address (which must be of each target's family; one of the other family rules it out).
  int error = ECONNREFUSED;
  int lookupError = 0;
  int lookupErrno = 0;
  for (const addrinfo* target = targets.get(); target; target = target->ai_next) {
    TAddrInfoPtr local;
    if (bind) {
      // The bound address is a local one, normally numeric: looked up here, without slices.
      addrinfo hints{};
      hints.ai_family = target->ai_family;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
      addrinfo* list = nullptr;
      errno = 0;
      const int rc = getaddrinfo(ATarget.BoundIP.empty() ? nullptr : ATarget.BoundIP.c_str(),
                                 std::to_string(ATarget.BoundPort).c_str(), &hints, &list);
      if (rc != 0) {
        lookupError = rc;
        lookupErrno = errno;
        if (rc == EAI_SYSTEM) {
          lookupError = 0;
          error = lookupErrno;
        }
        continue;
      }
      local.reset(list);
    }
    lookupError = 0;
    const int fd = TryAddress(*target, local.get(), AWaits, error);
    if (fd >= 0) return fd;
  }
  if (lookupError != 0) ThrowLookupError(lookupError, lookupErrno);
  ThrowSocketError(error);
}
