// One connected socket: line reads on the reader thread, queued writes that never wait on the
// peer, and the poll loop that serves both directions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "SendQueue.h"
#include "Transport.h"

enum TIdMaxLineAction : std::uint8_t { maException, maSplit };

// How a connection reads lines; copied into each socket when it is connected, so a reader never
// reads settings that the main thread may be changing.
struct TIdReadSettings {
  int MaxLineLength = 16384;
  TIdMaxLineAction MaxLineAction = maException;
  int ReadTimeout = 0;  // milliseconds; 0 means no limit
};

// How a connection writes; copied into each socket when it is connected.
struct TIdWriteSettings {
  int WriteTimeout = 60000;  // milliseconds the peer may take no byte while some wait; 0: no limit
  std::size_t MaxQueued = 4 * 1024 * 1024;  // bytes waiting beyond this lose the connection
  int FlushTimeout = 2000;  // milliseconds a disconnect waits for the queue to drain
};

// The lines that one read cut out of the socket's buffer. The views point into that buffer and
// stay valid until the next read on the socket; the vector keeps its capacity from batch to
// batch, so cutting lines allocates nothing once it has grown.
struct TIdLineBatch {
  std::vector<std::string_view> Lines;
};

// Texts of the ways a socket fails on its own.
inline constexpr const char* RSWriteTimeout = "Write timeout.";
inline constexpr const char* RSSendQueueOverflow = "Send queue overflow.";

// One connected socket. It is shared (std::shared_ptr) by the connection that opened it and by
// that connection's reader, so it lives until both have let go; the descriptor is closed only
// then, which keeps a blocked reader from ever reading a reused descriptor. Close() wakes a
// blocked reader with shutdown().
//
// Threads: the reader thread reads (ReadLn, ReadLines, CheckForDisconnect) and, while it waits
// for input, writes what is queued; the main thread sends (Send, WriteLn, Flush). The transport
// and the out-queue are guarded by one I/O mutex, which nobody holds while waiting.
class TIdSocket {
 public:
  // AHandle is connected; it is made non-blocking here. ATransport moves the bytes (a TLS
  // session that has finished its handshake on AHandle); plain TCP when empty.
  TIdSocket(int AHandle, const TIdReadSettings& ARead, const TIdWriteSettings& AWrite = {},
            const TIdPacing& APacing = {}, std::unique_ptr<TIdTransport> ATransport = nullptr);
  ~TIdSocket();
  TIdSocket(const TIdSocket&) = delete;
  TIdSocket& operator=(const TIdSocket&) = delete;

  // Reader thread; blocks. Reads up to the next LF and stores the line without the LF and
  // without one CR directly before it into ALine (its storage is reused). Throws EIdReadTimeout,
  // EIdReadLnMaxLineLengthExceeded (under maException: more than MaxLineLength bytes before the
  // LF, the CR counted, or that many buffered without an LF; under maSplit the first
  // MaxLineLength bytes are returned as a line), EIdConnClosedGracefully when the peer closed
  // the connection and no complete line is left (the socket is then marked closed), and
  // EIdSocketError for a failed read or a socket closed by Close(). Also throws what the write
  // side fails with (EIdWriteTimeout, EIdSocketError), after marking the socket failed.
  void ReadLn(std::string& ALine);

  // Reader thread; blocks like ReadLn until at least one line is complete, then cuts every
  // complete line that is buffered into ABatch (cleared first), in order, without reading
  // again. Lines are cut exactly as ReadLn cuts them; a failure after some lines were cut is
  // thrown by the next call instead, so those lines are delivered first.
  void ReadLines(TIdLineBatch& ABatch);

  // Reader thread. When the peer has closed the connection and nothing is buffered: marks the
  // socket closed and throws EIdConnClosedGracefully; otherwise returns. Does not block. With
  // nothing buffered, a socket closed by Close() or broken by a reset throws EIdSocketError.
  void CheckForDisconnect();

  // Main thread; never waits on the peer. Queues AData and writes at once what the socket takes;
  // the reader thread writes the rest. Urgent data skips the pace (see TIdPacing). Returns false
  // when the queue would grow past MaxQueued: the data is dropped and the socket fails with
  // RSSendQueueOverflow (closed, so its reader ends). Throws EIdNotConnected when closed,
  // EIdSocketError when the write fails.
  bool Send(std::string_view AData, bool AUrgent = false);

  // Main thread; blocks until every byte of AText and CR LF is written (the plain blocking
  // write, for programs without a reader). Throws EIdNotConnected or EIdSocketError.
  void WriteLn(const std::string& AText);

  // Main thread; waits at most ATimeoutMs (< 0: no limit) for everything queued, held lines
  // included, to be written. Returns whether the queue is empty. Never throws.
  bool Flush(int ATimeoutMs) noexcept;

  // Any thread. Bytes waiting to be sent (ready and held).
  std::size_t Queued() const;

  // Any thread. Changes the pace of what is queued from now on.
  void SetPacing(const TIdPacing& APacing);
  // Any thread. Makes the reader look at the queue and the pace again (after a test moved its
  // clock, for example).
  void Wake() noexcept;

  // Any thread; idempotent. Marks the socket closed and shuts it down both ways, which wakes a
  // blocked read.
  void Close() noexcept;
  // Any thread. Closes the socket and records why, unless a reason was recorded before.
  void Fail(const std::string& AReason) noexcept;
  // The first reason recorded by Fail; empty when the socket did not fail on its own.
  std::string FailReason() const;
  bool Closed() const noexcept { return FClosed.load(std::memory_order_acquire); }

  int Handle() const noexcept { return FHandle; }
  // The socket's own address (getsockname) as numeric text; empty when unknown.
  std::string LocalAddress() const;

 private:
  bool CutLine(std::string_view& ALine);
  bool FillBuffer(int ATimeoutMs);  // false when the peer closed the connection
  struct TWritePlan {
    bool WatchOut = false;  // wait for the descriptor to be writable
    std::chrono::milliseconds WakeIn = std::chrono::milliseconds::max();
  };
  TWritePlan ServeWrites();  // reader thread, between reads
  // With FIoMutex held: writes ready bytes until the transport takes no more. Returns 0 or the
  // errno of a failed write.
  int WriteQueued(TIdClock::time_point ANow);
  void SignalReader() noexcept;
  void DrainWake() noexcept;

  const int FHandle;
  int FWakeHandle = -1;  // eventfd: the main thread's "look at the queue" to a polling reader
  const TIdReadSettings FSettings;
  const TIdWriteSettings FWrite;
  std::atomic<bool> FClosed{false};

  mutable std::mutex FIoMutex;  // guards the fields below up to FFailReason
  std::unique_ptr<TIdTransport> FTransport;
  TIdSendQueue FQueue;
  TIdClock::time_point FStallSince{};  // when ready bytes began to wait, or last moved
  bool FReaderWatchesOut = false;      // the reader polls for writability
  std::string FFailReason;

  // A read asks for one chunk (FChunk) at least, ChunkSize while the connection is quiet. A read
  // that fills all it asked for means the kernel holds more: the chunk goes straight to
  // MaxChunkSize, so that a burst crosses to the main thread in fewer and bigger batches (a
  // crossing costs two thread wake-ups, some 25 us on a virtual machine) and its buffer is made
  // once. Reads that come back small halve it again, and an idle connection's buffer shrinks back.
  static constexpr std::size_t ChunkSize = 64 * 1024;
  static constexpr std::size_t MaxChunkSize = 256 * 1024;
  static constexpr std::size_t ChunkSlack = 4 * 1024;  // room beyond a chunk when the buffer grows
  std::unique_ptr<char[]> FBuffer;                     // reader thread only; FCapacity bytes
  std::size_t FCapacity = 0;                           // reader thread only
  std::size_t FStart = 0;                              // first unread byte of FBuffer
  std::size_t FEnd = 0;            // end of the bytes read into FBuffer (reader thread only)
  std::size_t FScanned = 0;        // bytes before this were searched for LF (reader thread only)
  std::size_t FChunk = ChunkSize;  // what a read asks for at least, now (reader thread only)
  bool FPeerClosed = false;        // the peer closed the connection (reader thread only)
  bool FReadReady = true;          // try a read before polling (reader thread only)
  bool FReadWantsOut = false;      // the last read waits for writability (reader thread only)
};
