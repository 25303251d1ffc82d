// Worker threads and the process-wide queue of hand-overs that the main thread runs.
#include "Thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

enum class THandOverState { Queued, Running, Done, Cancelled };

// One call that a worker waits on. The worker owns the function; the main thread only runs it
// while the worker is blocked in Synchronize, so a pointer to it is enough.
struct THandOver {
  const std::function<void()>* Proc = nullptr;
  THandOverState State = THandOverState::Queued;
  std::exception_ptr Error;
};

// The one main-thread queue. A single condition variable serves the main thread waiting for a
// call, workers waiting for their call to finish, and waits for the running-thread count: each
// waiter rechecks its own condition.
struct TMainQueue {
  std::mutex Mutex;
  std::condition_variable Cond;
  std::deque<std::shared_ptr<THandOver>> Entries;
  std::function<void()> Wake;
  std::atomic<int> Running{0};  // changed under Mutex, read anywhere
};

// Never destroyed: detached workers may still use it while static destructors run at exit.
TMainQueue& MainQueue() {
  static TMainQueue* const Queue = new TMainQueue;
  return *Queue;
}

// Captured during static initialisation, which runs on the main thread.
const std::thread::id GMainThreadId = std::this_thread::get_id();

}  // namespace

struct TIdThread::Pending : THandOver {};

TIdThread::TIdThread() = default;
TIdThread::~TIdThread() = default;

void TIdThread::Start() {
  // The worker's self-reference is what makes the object free itself when the thread ends.
  std::shared_ptr<TIdThread> self = shared_from_this();
  TMainQueue& q = MainQueue();
  {
    std::lock_guard lock(q.Mutex);
    q.Running.fetch_add(1);
  }
  FRunning.store(true, std::memory_order_release);
  try {
    std::thread([self]() mutable {
      self->Execute();
      // Drop the self-reference before the count goes down, so that WaitForThreads returning
      // means every object freed on its own thread is gone.
      self.reset();
      TMainQueue& queue = MainQueue();
      {
        std::lock_guard lock(queue.Mutex);
        queue.Running.fetch_sub(1);
      }
      queue.Cond.notify_all();
    }).detach();
  } catch (...) {
    FRunning.store(false, std::memory_order_release);
    {
      std::lock_guard lock(q.Mutex);
      q.Running.fetch_sub(1);
    }
    q.Cond.notify_all();
    throw;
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
  bool cancelled = false;
  {
    std::lock_guard lock(q.Mutex);
    if (FPending && FPending->State == THandOverState::Queued) {
      FPending->State = THandOverState::Cancelled;
      cancelled = true;
    }
  }
  if (cancelled) q.Cond.notify_all();
}

void TIdThread::Synchronize(const std::function<void()>& AProc) {
  if (IsMainThread()) {
    AProc();
    return;
  }
  TMainQueue& q = MainQueue();
  auto entry = std::make_shared<Pending>();
  entry->Proc = &AProc;
  std::function<void()> wake;
  {
    std::lock_guard lock(q.Mutex);
    // Checked under the mutex so that a Terminate cannot slip between the test and the queueing.
    if (Terminated()) return;
    FPending = entry;
    q.Entries.push_back(entry);
    wake = q.Wake;
  }
  q.Cond.notify_all();
  if (wake) wake();
  std::exception_ptr error;
  {
    std::unique_lock lock(q.Mutex);
    q.Cond.wait(lock, [&] {
      return entry->State == THandOverState::Done || entry->State == THandOverState::Cancelled;
    });
    FPending.reset();
    error = entry->Error;
  }
  if (error) std::rethrow_exception(error);
}

bool CheckSynchronize(int TimeoutMs) {
  if (!IsMainThread()) return false;
  TMainQueue& q = MainQueue();
  std::unique_lock lock(q.Mutex);
  if (TimeoutMs > 0 && q.Entries.empty()) {
    q.Cond.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return !q.Entries.empty(); });
  }
  // Only the calls queued by now: a busy worker must not keep the main thread in here forever
  // (a GUI gets a fresh wake-up for every later call).
  std::size_t budget = q.Entries.size();
  bool ran = false;
  while (budget > 0 && !q.Entries.empty()) {
    --budget;
    std::shared_ptr<THandOver> entry = std::move(q.Entries.front());
    q.Entries.pop_front();
    if (entry->State != THandOverState::Queued) continue;  // cancelled by Terminate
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
    q.Cond.notify_all();
  }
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
    return q.Cond.wait_until(lock, deadline, [&] { return q.Running.load() == 0; });
  }
  for (;;) {
    CheckSynchronize();
    std::unique_lock lock(q.Mutex);
    // Wake for a hand-over to run or for the last thread's end, whichever comes first.
    q.Cond.wait_until(lock, deadline, [&] { return !q.Entries.empty() || q.Running.load() == 0; });
    if (q.Running.load() == 0) return true;
    if (Clock::now() >= deadline) return false;
  }
}
