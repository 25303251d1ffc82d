// One connected socket: buffered line cuts, the out-queue, and the reader's poll loop.
#include "Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "Exceptions.h"
#include "SocketErrors.h"

namespace {

constexpr int DefaultMaxLineLength = 16384;

using std::chrono::milliseconds;

// Asks the kernel to back a fresh big buffer with pages in one call: faulting them in one by one
// as the read fills it costs about twice as much (on a virtual machine, some 10 us a page). Only
// advice: a kernel without MADV_POPULATE_WRITE (before Linux 5.14) says no, and the pages come
// as they are touched.
void PrefaultBig(char* AData, std::size_t ASize) {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (ASize < 128 * 1024) return;
  const auto from = (reinterpret_cast<std::uintptr_t>(AData) + page - 1) & ~(page - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(AData) + ASize) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)from;
  (void)to;
#endif
}

// Milliseconds for poll from a duration, rounded up so that a wait never ends early and spins.
int PollTimeout(TIdClock::duration ADuration) {
  if (ADuration <= TIdClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<milliseconds>(ADuration).count();
  return static_cast<int>(std::min<long long>(ms, 60 * 60 * 1000));
}

}  // namespace

TIdSocket::TIdSocket(int AHandle, const TIdReadSettings& ARead, const TIdWriteSettings& AWrite,
                     const TIdPacing& APacing, std::unique_ptr<TIdTransport> ATransport)
    : FHandle(AHandle),
      FSettings(ARead),
      FWrite(AWrite),
      FTransport(ATransport ? std::move(ATransport)
                            : std::make_unique<TIdPlainTransport>(AHandle)) {
  const int flags = ::fcntl(FHandle, F_GETFL);
  if (flags >= 0) ::fcntl(FHandle, F_SETFL, flags | O_NONBLOCK);
  FWakeHandle = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  FQueue.SetPacing(APacing);
}

TIdSocket::~TIdSocket() {
  if (FWakeHandle >= 0) ::close(FWakeHandle);
  if (FHandle >= 0) ::close(FHandle);
}

// --- Reading (reader thread)

// Cuts the next line out of the buffer into ALine; false when no complete line is buffered.
// Throws for an over-long line under maException, leaving the buffer as it was.
bool TIdSocket::CutLine(std::string_view& ALine) {
  const std::size_t maxLength = static_cast<std::size_t>(
      FSettings.MaxLineLength > 0 ? FSettings.MaxLineLength : DefaultMaxLineLength);
  const char* data = FBuffer.get();
  const std::size_t from = std::max(FScanned, FStart);
  const void* lf = FEnd > from ? std::memchr(data + from, '\n', FEnd - from) : nullptr;
  // The length of the line in hand: up to the LF, or everything buffered when there is none.
  const std::size_t length =
      lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) - FStart : FEnd - FStart;
  if (length > maxLength) {
    if (FSettings.MaxLineAction == maException) throw EIdReadLnMaxLineLengthExceeded();
    ALine = std::string_view(data + FStart, maxLength);
    FStart += maxLength;
    FScanned = FStart;
    return true;
  }
  if (!lf) {
    FScanned = FEnd;
    return false;
  }
  std::size_t textLength = length;
  if (textLength > 0 && data[FStart + textLength - 1] == '\r') --textLength;
  ALine = std::string_view(data + FStart, textLength);
  FStart += length + 1;
  FScanned = FStart;
  return true;
}

void TIdSocket::ReadLn(std::string& ALine) {
  std::string_view line;
  while (!CutLine(line)) {
    if (!FillBuffer(FSettings.ReadTimeout)) {
      FClosed.store(true, std::memory_order_release);
      throw EIdConnClosedGracefully();
    }
  }
  ALine.assign(line);
}

void TIdSocket::ReadLines(TIdLineBatch& ABatch) {
  ABatch.Lines.clear();
  for (;;) {
    std::string_view line;
    try {
      while (CutLine(line)) ABatch.Lines.push_back(line);
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
      // The lines before the long one go first; the next call meets it again and throws.
      if (!ABatch.Lines.empty()) return;
      throw;
    }
    if (!ABatch.Lines.empty()) return;
    if (!FillBuffer(FSettings.ReadTimeout)) {
      FClosed.store(true, std::memory_order_release);
      throw EIdConnClosedGracefully();
    }
  }
}

// Reads at least one byte more into FBuffer, serving the write side while it waits. The lines
// handed out before must have been handled: this may move the unread bytes.
bool TIdSocket::FillBuffer(int ATimeoutMs) {
  if (Closed()) {
    if (FPeerClosed) return false;
    ThrowSocketError(ENOTCONN);
  }
  if (FStart == FEnd) {
    FStart = FEnd = FScanned = 0;
    if (FChunk == ChunkSize && FCapacity > 2 * ChunkSize) {
      FBuffer.reset();
      FCapacity = 0;
    }
  }
  // Consumed bytes are dropped before the free tail gets smaller than one chunk, and the buffer
  // grows only to hold one chunk after the unread bytes. Those never exceed the line limit here
  // (a longer run was refused or split), so the buffer stays within the line limit plus
  // MaxChunkSize and ChunkSlack, and a large limit costs memory only when such lines come.
  if (FCapacity - FEnd < FChunk && FStart > 0) {
    std::memmove(FBuffer.get(), FBuffer.get() + FStart, FEnd - FStart);
    FEnd -= FStart;
    FScanned -= std::min(FScanned, FStart);
    FStart = 0;
  }
  if (FCapacity - FEnd < FChunk) {
    // Only the unread bytes move, and the free part is left as it is: the read fills it. The
    // slack holds the part line that a batch usually leaves behind, so that the next read of the
    // same size fits without a new buffer.
    const std::size_t capacity = FEnd + FChunk + ChunkSlack;
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    PrefaultBig(grown.get(), capacity);
    if (FEnd > 0) std::memcpy(grown.get(), FBuffer.get(), FEnd);
    FBuffer = std::move(grown);
    FCapacity = capacity;
  }

  const bool limited = ATimeoutMs > 0;
  const TIdClock::time_point deadline =
      limited ? TIdClock::now() + milliseconds(ATimeoutMs) : TIdClock::time_point::max();
  for (;;) {
    const TWritePlan plan = ServeWrites();
    if (FReadReady) {
      TIdTransport::TResult r;
      std::size_t asked = 0;
      std::string failure;
      {
        std::lock_guard lock(FIoMutex);
        asked = FCapacity - FEnd;
        r = FTransport->Read(FBuffer.get() + FEnd, asked);
        if (r.Status == TIdTransport::ioError) failure = FTransport->ErrorText(r.Error);
      }
      switch (r.Status) {
        case TIdTransport::ioDone:
          FEnd += r.Bytes;
          if (r.Bytes == asked) {
            FChunk = MaxChunkSize;
          } else if (r.Bytes < FChunk / 4) {
            FChunk = std::max(FChunk / 2, ChunkSize);
          }
          return true;
        case TIdTransport::ioClosed:
          // Close() shuts the socket down, which also ends a read with 0: that is a local
          // close, not the peer's.
          if (Closed()) ThrowSocketError(ENOTCONN);
          FPeerClosed = true;
          return false;
        case TIdTransport::ioError:
          FClosed.store(true, std::memory_order_release);
          throw EIdSocketError(r.Error, failure);
        case TIdTransport::ioWantRead:
        case TIdTransport::ioWantWrite:
          break;
      }
      // A TLS read may have to write first (a key update's answer, when the socket is full).
      FReadWantsOut = r.Status == TIdTransport::ioWantWrite;
      FReadReady = false;
    }
    if (Closed()) ThrowSocketError(ENOTCONN);
    // Wait for input, for writability while bytes wait, for the main thread's signal, for the
    // next paced line, or for the read time-out, whichever comes first.
    const TIdClock::time_point now = TIdClock::now();
    if (limited && now >= deadline) throw EIdReadTimeout();
    TIdClock::duration wait = limited ? deadline - now : TIdClock::duration::max();
    if (plan.WakeIn != milliseconds::max()) wait = std::min<TIdClock::duration>(wait, plan.WakeIn);
    const bool watchOut = plan.WatchOut || FReadWantsOut;
    pollfd fds[2] = {{FHandle, static_cast<short>(POLLIN | (watchOut ? POLLOUT : 0)), 0},
                     {FWakeHandle, POLLIN, 0}};
    const int rc = ::poll(fds, FWakeHandle >= 0 ? 2 : 1,
                          wait == TIdClock::duration::max() ? -1 : PollTimeout(wait));
    if (rc < 0) {
      if (errno == EINTR) continue;
      ThrowSocketError(errno);
    }
    if (rc == 0) continue;  // a time-out: the loop looks at the deadlines again
    if (fds[1].revents != 0) DrainWake();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) FReadReady = true;
    if (FReadWantsOut && (fds[0].revents & POLLOUT)) FReadReady = true;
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

// --- Writing

int TIdSocket::WriteQueued(TIdClock::time_point ANow) {
  while (!FQueue.ReadyEmpty()) {
    const std::string_view ready = FQueue.Ready();
    const TIdTransport::TResult r = FTransport->Write(ready.data(), ready.size());
    if (r.Status == TIdTransport::ioError) return r.Error;
    if (r.Status != TIdTransport::ioDone || r.Bytes == 0) break;
    FQueue.Consume(r.Bytes);
    FStallSince = ANow;
  }
  return 0;
}

// Reader thread: releases paced lines, writes what the peer takes, and tells the poll what to
// wait for. A peer that took nothing for the write time-out fails the socket.
TIdSocket::TWritePlan TIdSocket::ServeWrites() {
  TWritePlan plan;
  int error = 0;
  std::string failure;
  bool stalled = false;
  {
    std::lock_guard lock(FIoMutex);
    if (FQueue.Empty()) {
      FReaderWatchesOut = false;
      return plan;
    }
    const TIdClock::time_point now = TIdClock::now();
    FQueue.Release();
    error = WriteQueued(now);
    if (error != 0) failure = FTransport->ErrorText(error);
    if (error == 0 && !FQueue.ReadyEmpty()) {
      plan.WatchOut = true;
      if (FWrite.WriteTimeout > 0) {
        const TIdClock::time_point limit = FStallSince + milliseconds(FWrite.WriteTimeout);
        if (now >= limit) {
          stalled = true;
        } else {
          plan.WakeIn = std::chrono::ceil<milliseconds>(limit - now);
        }
      }
    }
    if (FQueue.HasHeld()) {
      plan.WakeIn = std::min(plan.WakeIn, std::chrono::ceil<milliseconds>(FQueue.ReleaseDelay()));
    }
    FReaderWatchesOut = plan.WatchOut;
  }
  if (error != 0) {
    Fail(failure);
    throw EIdSocketError(error, failure);
  }
  if (stalled) {
    Fail(RSWriteTimeout);
    throw EIdWriteTimeout();
  }
  return plan;
}

bool TIdSocket::Send(std::string_view AData, bool AUrgent) {
  if (Closed()) throw EIdNotConnected();
  bool overflow = false;
  bool signal = false;
  int error = 0;
  std::string failure;
  {
    std::lock_guard lock(FIoMutex);
    if (FQueue.Size() + AData.size() > FWrite.MaxQueued) {
      overflow = true;
    } else {
      const bool wasEmpty = FQueue.Empty();
      const bool readyWasEmpty = FQueue.ReadyEmpty();
      const TIdClock::time_point now = TIdClock::now();
      FQueue.Release();
      FQueue.Append(AData, AUrgent);
      if (readyWasEmpty) FStallSince = now;
      error = WriteQueued(now);
      if (error != 0) failure = FTransport->ErrorText(error);
      // The reader learns of new bytes only when it looks at the queue: tell it when it would
      // not otherwise (it was not polling for writability, or nothing was queued before).
      signal = !FQueue.Empty() && (wasEmpty || (!FQueue.ReadyEmpty() && !FReaderWatchesOut));
    }
  }
  if (overflow) {
    Fail(RSSendQueueOverflow);
    return false;
  }
  if (error != 0) throw EIdSocketError(error, failure);
  if (signal) SignalReader();
  return true;
}

bool TIdSocket::Flush(int ATimeoutMs) noexcept {
  const TIdClock::time_point deadline =
      ATimeoutMs < 0 ? TIdClock::time_point::max() : TIdClock::now() + milliseconds(ATimeoutMs);
  for (;;) {
    {
      std::lock_guard lock(FIoMutex);
      FQueue.Release(true);
      if (Closed() || WriteQueued(TIdClock::now()) != 0) return FQueue.Empty();
      if (FQueue.Empty()) return true;
    }
    const TIdClock::time_point now = TIdClock::now();
    if (now >= deadline) return false;
    pollfd pfd{FHandle, POLLOUT, 0};
    const int rc =
        ::poll(&pfd, 1, deadline == TIdClock::time_point::max() ? -1 : PollTimeout(deadline - now));
    if (rc < 0 && errno != EINTR) return false;
  }
}

void TIdSocket::WriteLn(const std::string& AText) {
  if (Closed()) throw EIdNotConnected();
  std::string line;
  line.reserve(AText.size() + 2);
  line.append(AText).append("\r\n");
  Send(line);
  for (;;) {
    int error = 0;
    std::string failure;
    {
      std::lock_guard lock(FIoMutex);
      error = WriteQueued(TIdClock::now());
      if (error == 0 && FQueue.ReadyEmpty()) return;
      if (error != 0) failure = FTransport->ErrorText(error);
    }
    if (error != 0) throw EIdSocketError(error, failure);
    if (Closed()) throw EIdNotConnected();
    pollfd pfd{FHandle, POLLOUT, 0};
    if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) ThrowSocketError(errno);
  }
}

std::size_t TIdSocket::Queued() const {
  std::lock_guard lock(FIoMutex);
  return FQueue.Size();
}

void TIdSocket::SetPacing(const TIdPacing& APacing) {
  {
    std::lock_guard lock(FIoMutex);
    FQueue.SetPacing(APacing);
  }
  SignalReader();
}

void TIdSocket::Wake() noexcept {
  SignalReader();
}

void TIdSocket::SignalReader() noexcept {
  if (FWakeHandle < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(FWakeHandle, &one, sizeof one);
}

void TIdSocket::DrainWake() noexcept {
  std::uint64_t count;
  [[maybe_unused]] const ssize_t n = ::read(FWakeHandle, &count, sizeof count);
}

// --- Closing

void TIdSocket::Close() noexcept {
  FClosed.store(true, std::memory_order_release);
  {
    std::lock_guard lock(FIoMutex);
    FTransport->Close();
  }
  // Only shut down: the descriptor stays valid (and unused by anyone else) until the last holder
  // lets go, so a reader blocked in poll or recv wakes up instead of reading a reused descriptor.
  ::shutdown(FHandle, SHUT_RDWR);
}

void TIdSocket::Fail(const std::string& AReason) noexcept {
  {
    std::lock_guard lock(FIoMutex);
    if (FFailReason.empty()) {
      try {
        FFailReason = AReason;
      } catch (...) {
      }
    }
  }
  Close();
}

std::string TIdSocket::FailReason() const {
  std::lock_guard lock(FIoMutex);
  return FFailReason;
}

std::string TIdSocket::LocalAddress() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(FHandle, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  char text[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
    return {};
  }
  return text;
}
