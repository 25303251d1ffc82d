// Worker threads and the synchronous hand-over of work to the main thread.
//
// The main thread owns a queue of calls. A worker hands a call over with Synchronize and waits
// until the main thread has run it; the main thread runs queued calls whenever it pumps
// CheckSynchronize (a headless program or a test pumps it itself; a GUI sets WakeMainThread so
// that its event loop pumps it). Nothing on the main thread ever waits for a worker. Each hand-over
// wakes only the thread it concerns: the worker that queued it, or the main thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

#include "Classes.h"

struct TIdHandOver;  // a worker's one pending call, reused for each Synchronize

class TIdThread : public TObject, public std::enable_shared_from_this<TIdThread> {
 public:
  // AStackSize: bytes of stack for the thread; 0 takes the system's default (often 8 MiB of
  // address space, which adds up with hundreds of threads).
  explicit TIdThread(std::size_t AStackSize = 0);
  ~TIdThread() override;
  TIdThread(const TIdThread&) = delete;
  TIdThread& operator=(const TIdThread&) = delete;

  // Any thread, once. Starts the thread; it runs Run() over and over until it is stopped or
  // terminated, or until an exception leaves Run() (recorded in FatalException()). The thread
  // keeps a reference to itself while it runs, so the object lives at least until the thread
  // ends and is freed when the last holder lets go ("free on end"). The object must be owned by
  // a std::shared_ptr.
  void Start();

  // Any thread; never waits. Sets the stop and terminated flags and cancels a hand-over of this
  // thread that the main thread has not begun to run: that call will never run, and the worker's
  // Synchronize returns at once. A hand-over that is already running finishes normally.
  void Terminate();
  bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
  bool Stopped() const noexcept { return FStopped.load(std::memory_order_acquire); }
  // True from Start() until the thread function has returned.
  bool Running() const noexcept { return FRunning.load(std::memory_order_acquire); }

  // The exception that ended the loop, if any. Read it only after Running() turned false.
  std::exception_ptr FatalException() const { return FFatalException; }

  // Worker thread: queues AProc for the main thread, calls the WakeMainThread hook and blocks
  // until AProc has run there; an exception thrown by AProc is thrown again here. When the thread
  // is terminated before the main thread begins the call, AProc never runs and this returns
  // without an exception. On the main thread itself, runs AProc at once. Allocates nothing.
  void Synchronize(const std::function<void()>& AProc);

 protected:
  // The loop body, run on the worker thread.
  virtual void Run() = 0;
  // Worker thread, once, after the loop has ended (FatalException() is set by then).
  virtual void AfterRun() {}

 private:
  static void* ThreadMain(void* AArg);
  void Execute();

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStopped{false};
  std::atomic<bool> FRunning{false};
  std::exception_ptr FFatalException;
  const std::size_t FStackSize;
  const std::shared_ptr<TIdHandOver> FHandOver;  // guarded by the main-thread queue's mutex
};

// Main thread: runs every queued hand-over, then every timer that is due (Timer.h). With
// TimeoutMs > 0, waits up to that long for a hand-over to arrive when none is queued, but never
// past the earliest pending timer's due time. Returns whether any hand-over or timer ran.
bool CheckSynchronize(int TimeoutMs = 0);

// Sets the hook that a worker calls (on the worker thread) after queueing a hand-over, so that a
// GUI event loop can arrange to call CheckSynchronize soon. An empty function removes it.
void SetWakeMainThread(std::function<void()> AHook);

// The main thread is the thread that ran the program's static initialisation.
bool IsMainThread() noexcept;

// How many TIdThread threads are running now. WaitForThreads (main thread) waits up to TimeoutMs
// until none is, pumping the hand-over queue meanwhile; returns whether none is left. For tests
// and orderly program exit.
int RunningThreadCount() noexcept;
bool WaitForThreads(int TimeoutMs);
