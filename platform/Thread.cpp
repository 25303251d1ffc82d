// Worker threads and the process-wide queue of hand-overs that the main thread runs.
//
// Each worker owns one hand-over record (TIdHandOver, held by its TIdThread) with its own
// condition variable, and reuses it for every Synchronize: queueing links the record into the
// main queue, and finishing it wakes exactly that worker. The main thread waits on a condition
// variable of its own. So a hand-over costs the same with 500 workers as with one, and nothing
// is allocated per hand-over.
#include "Thread.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "Timer.h"

enum class THandOverState { Idle, Queued, Running, Done, Cancelled };

// One worker's pending call; lives inside its TIdThread, which the worker keeps alive while it
// runs. All fields are guarded by the main queue's mutex. Shared, so that the main thread can
// keep it alive while it wakes the worker outside the mutex.
struct TIdHandOver : std::enable_shared_from_this<TIdHandOver> {
  const std::function<void()>* Proc = nullptr;
  THandOverState State = THandOverState::Idle;
  std::exception_ptr Error;
  // The main queue is an intrusive list (no node to allocate); doubly linked so that Terminate
  // can take a cancelled call out at once, before its thread may end and free the record.
  TIdHandOver* Prev = nullptr;
  TIdHandOver* Next = nullptr;
  std::condition_variable Finished;  // only this record's worker waits on it
};

namespace {

// The one main-thread queue.
struct TMainQueue {
  std::mutex Mutex;
  std::condition_variable MainCond;   // the main thread waits here for a hand-over to arrive
  std::condition_variable CountCond;  // waits for the running-thread count off the main thread
  TIdHandOver* Head = nullptr;
  TIdHandOver* Tail = nullptr;
  std::size_t Count = 0;
  bool MainWaiting = false;  // the main thread sleeps on MainCond
  std::function<void()> Wake;
  std::atomic<int> Running{0};  // changed under Mutex, read anywhere

  bool Empty() const { return Head == nullptr; }
  void Push(TIdHandOver* AEntry) {
    AEntry->Next = nullptr;
    AEntry->Prev = Tail;
    if (Tail) {
      Tail->Next = AEntry;
    } else {
      Head = AEntry;
    }
    Tail = AEntry;
    ++Count;
  }
  void Unlink(TIdHandOver* AEntry) {
    (AEntry->Prev ? AEntry->Prev->Next : Head) = AEntry->Next;
    (AEntry->Next ? AEntry->Next->Prev : Tail) = AEntry->Prev;
    AEntry->Prev = AEntry->Next = nullptr;
    --Count;
  }
};

// Never destroyed: detached workers may still use it while static destructors run at exit.
TMainQueue& MainQueue() {
  static TMainQueue* const Queue = new TMainQueue;
  return *Queue;
}

// Captured during static initialisation, which runs on the main thread.
const std::thread::id GMainThreadId = std::this_thread::get_id();

// Sanitizers put redzones and shadow frames on every stack: give them room.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t SanitizerStackFactor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t SanitizerStackFactor = 4;
#else
constexpr std::size_t SanitizerStackFactor = 1;
#endif
#else
constexpr std::size_t SanitizerStackFactor = 1;
#endif

void ThreadCountDown() {
  TMainQueue& queue = MainQueue();
  std::lock_guard lock(queue.Mutex);
  queue.Running.fetch_sub(1);
  queue.CountCond.notify_all();
  // WaitForThreads on the main thread sleeps on MainCond (it also runs hand-overs meanwhile).
  if (queue.MainWaiting) queue.MainCond.notify_one();
}

}  // namespace

TIdThread::TIdThread(std::size_t AStackSize)
    : FStackSize(AStackSize), FHandOver(std::make_shared<TIdHandOver>()) {}
TIdThread::~TIdThread() = default;

// The pthread entry: takes over the self-reference that Start() handed in.
void* TIdThread::ThreadMain(void* AArg) {
  std::shared_ptr<TIdThread> self(std::move(*static_cast<std::shared_ptr<TIdThread>*>(AArg)));
  delete static_cast<std::shared_ptr<TIdThread>*>(AArg);
  self->Execute();
  // Drop the self-reference before the count goes down, so that WaitForThreads returning means
  // every object freed on its own thread is gone.
  self.reset();
  ThreadCountDown();
  return nullptr;
}

void TIdThread::Start() {
  // The worker's self-reference is what makes the object free itself when the thread ends.
  auto* self = new std::shared_ptr<TIdThread>(shared_from_this());
  TMainQueue& q = MainQueue();
  {
    std::lock_guard lock(q.Mutex);
    q.Running.fetch_add(1);
  }
  FRunning.store(true, std::memory_order_release);
  // std::thread cannot choose its stack size, and the default (8 MiB of address space per
  // thread) adds up with hundreds of connections: create the thread through pthreads.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = 0;
  if (FStackSize > 0) {
    rc = pthread_attr_setstacksize(&attr, FStackSize * SanitizerStackFactor);
  }
  pthread_t handle;
  if (rc == 0) rc = pthread_create(&handle, &attr, &TIdThread::ThreadMain, self);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete self;
    FRunning.store(false, std::memory_order_release);
    ThreadCountDown();
    throw std::system_error(rc, std::generic_category(), "thread start");
  }
}

// Worker thread: the loop of Run() calls; an exception ends it and is kept for the owner.
void TIdThread::Execute() {
  while (!Stopped() && !Terminated()) {
    try {
      Run();
    } catch (...) {
      FFatalException = std::current_exception();
      break;
    }
  }
  try {
    AfterRun();
  } catch (...) {
    // Nothing is left to report to: the thread is ending and AfterRun has no caller.
  }
  FRunning.store(false, std::memory_order_release);
}

void TIdThread::Terminate() {
  FStopped.store(true, std::memory_order_release);
  FTerminated.store(true, std::memory_order_release);
  TMainQueue& q = MainQueue();
  std::lock_guard lock(q.Mutex);
  // Taken out of the queue at once: the worker may end and free the record as soon as it runs.
  // Notified under the mutex for the same reason.
  if (FHandOver->State == THandOverState::Queued) {
    q.Unlink(FHandOver.get());
    FHandOver->State = THandOverState::Cancelled;
    FHandOver->Finished.notify_one();
  }
}

void TIdThread::Synchronize(const std::function<void()>& AProc) {
  if (IsMainThread()) {
    AProc();
    return;
  }
  TMainQueue& q = MainQueue();
  TIdHandOver& entry = *FHandOver;
  std::function<void()> wake;
  std::unique_lock lock(q.Mutex);
  // Checked under the mutex so that a Terminate cannot slip between the test and the queueing.
  if (Terminated()) return;
  entry.Proc = &AProc;
  entry.Error = nullptr;
  entry.State = THandOverState::Queued;
  q.Push(&entry);
  // Woken once the mutex is free: a main thread woken under it would only wait for it again.
  const bool mainWaits = q.MainWaiting;
  if (q.Wake) wake = q.Wake;  // a copy: the hook may be replaced while we call it
  lock.unlock();
  if (mainWaits) q.MainCond.notify_one();
  if (wake) wake();
  lock.lock();
  entry.Finished.wait(lock, [&] {
    return entry.State == THandOverState::Done || entry.State == THandOverState::Cancelled;
  });
  std::exception_ptr error = std::move(entry.Error);
  entry.Error = nullptr;
  if (entry.State == THandOverState::Done) entry.State = THandOverState::Idle;
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

namespace {

// Main thread: runs the hand-overs queued by now, after waiting up to AWait for one to arrive
// when none is queued. Returns whether any ran.
bool RunHandOvers(std::chrono::nanoseconds AWait) {
  TMainQueue& q = MainQueue();
  std::unique_lock lock(q.Mutex);
  if (AWait.count() > 0 && q.Empty()) {
    q.MainWaiting = true;
    q.MainCond.wait_for(lock, AWait, [&] { return !q.Empty(); });
    q.MainWaiting = false;
  }
  // Only the calls queued by now: a busy worker must not keep the main thread in here forever
  // (a GUI gets a fresh wake-up for every later call).
  std::size_t budget = q.Count;
  bool ran = false;
  while (budget > 0 && !q.Empty()) {
    --budget;
    TIdHandOver* entry = q.Head;
    q.Unlink(entry);
    entry->State = THandOverState::Running;
    lock.unlock();
    // Run outside the mutex: the call may Terminate its own thread, queue nothing, or pump the
    // queue again (a nested event loop).
    std::exception_ptr error;
    try {
      (*entry->Proc)();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    entry->Error = error;
    entry->State = THandOverState::Done;
    ran = true;
    // The worker is woken once the mutex is free, so that it does not wake only to wait for it.
    // It may see Done before that, return and end, freeing its thread object: the reference
    // keeps the record alive until it has been notified.
    const std::shared_ptr<TIdHandOver> keep = entry->shared_from_this();
    lock.unlock();
    keep->Finished.notify_one();
    lock.lock();
  }
  return ran;
}

}  // namespace

bool CheckSynchronize(int TimeoutMs) {
  if (!IsMainThread()) return false;
  // The wait ends early for the earliest due timer: nothing sleeps past it.
  std::chrono::nanoseconds wait = std::chrono::milliseconds(TimeoutMs > 0 ? TimeoutMs : 0);
  if (wait.count() > 0) {
    if (const auto timerDue = TimeUntilNextTimer()) {
      wait = std::clamp(std::chrono::duration_cast<std::chrono::nanoseconds>(*timerDue),
                        std::chrono::nanoseconds::zero(), wait);
    }
  }
  bool ran = RunHandOvers(wait);
  // After the hand-overs: a timer that judges the connection's silence sees the lines that had
  // already arrived.
  if (RunDueTimers()) ran = true;
  return ran;
}

void SetWakeMainThread(std::function<void()> AHook) {
  TMainQueue& q = MainQueue();
  std::lock_guard lock(q.Mutex);
  q.Wake = std::move(AHook);
}

bool IsMainThread() noexcept {
  return std::this_thread::get_id() == GMainThreadId;
}

int RunningThreadCount() noexcept {
  return MainQueue().Running.load();
}

bool WaitForThreads(int TimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  TMainQueue& q = MainQueue();
  if (!IsMainThread()) {
    // Nothing to pump here: just wait for the count.
    std::unique_lock lock(q.Mutex);
    return q.CountCond.wait_until(lock, deadline, [&] { return q.Running.load() == 0; });
  }
  for (;;) {
    CheckSynchronize();
    std::unique_lock lock(q.Mutex);
    // Wake for a hand-over to run or for the last thread's end, whichever comes first.
    q.MainWaiting = true;
    q.MainCond.wait_until(lock, deadline, [&] { return !q.Empty() || q.Running.load() == 0; });
    q.MainWaiting = false;
    if (q.Running.load() == 0) return true;
    if (Clock::now() >= deadline) return false;
  }
}
