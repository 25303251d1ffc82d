// The main thread's timer queue: pending runs ordered by due time, served by CheckSynchronize.
#include "Timer.h"

#include <map>
#include <stdexcept>
#include <utility>

#include "Thread.h"

// The pending runs, earliest first; equal due times keep the order they were armed in. Only the
// main thread touches it, so it takes no lock.
struct TIdTimerQueue {
  using TKey = std::pair<TIdTimerClock::time_point, std::uint64_t>;
  std::map<TKey, TIdTimer*> Pending;
  std::uint64_t LastSerial = 0;
  std::function<TIdTimerClock::time_point()> Clock;
  std::function<void()> Changed;

  static TIdTimerQueue& Instance() {
    // Never destroyed: a timer owned by a static object may be cancelled during exit.
    static TIdTimerQueue* const Queue = new TIdTimerQueue;
    return *Queue;
  }

  std::optional<TKey> Front() const {
    if (Pending.empty()) return std::nullopt;
    return Pending.begin()->first;
  }
  // Tells the hook when the earliest run is not the one it was before.
  void Notify(const std::optional<TKey>& ABefore) {
    if (Front() == ABefore || !Changed) return;
    const std::function<void()> hook = Changed;  // the hook may replace itself
    hook();
  }
  void Unlink(TIdTimer& ATimer) {
    Pending.erase({ATimer.FDue, ATimer.FSerial});
    ATimer.FSerial = 0;
  }
  // Takes the run at AEntry out of the queue and returns a copy of its call: the call may
  // destroy or re-arm its timer, and with it the timer's own.
  std::function<void()> Take(std::map<TKey, TIdTimer*>::iterator AEntry) {
    TIdTimer& timer = *AEntry->second;
    Pending.erase(AEntry);
    timer.FSerial = 0;
    return timer.FProc;
  }
};

TIdTimer::~TIdTimer() {
  Cancel();
}

void TIdTimer::Start(int ADelayMs, std::function<void()> AProc) {
  if (!IsMainThread()) throw std::logic_error("TIdTimer::Start off the main thread");
  TIdTimerQueue& q = TIdTimerQueue::Instance();
  const auto before = q.Front();
  if (Pending()) q.Unlink(*this);
  FProc = std::move(AProc);
  FDue = TimerNow() + std::chrono::milliseconds(ADelayMs < 0 ? 0 : ADelayMs);
  FSerial = ++q.LastSerial;
  q.Pending.emplace(TIdTimerQueue::TKey{FDue, FSerial}, this);
  q.Notify(before);
}

void TIdTimer::Cancel() noexcept {
  if (!Pending()) return;
  TIdTimerQueue& q = TIdTimerQueue::Instance();
  const auto before = q.Front();
  q.Unlink(*this);
  try {
    q.Notify(before);
  } catch (...) {
    // A GUI hook that fails only leaves its own timer early; the run is cancelled all the same.
  }
}

TIdTimerClock::time_point TimerNow() {
  const TIdTimerQueue& q = TIdTimerQueue::Instance();
  return q.Clock ? q.Clock() : TIdTimerClock::now();
}

void SetTimerClock(std::function<TIdTimerClock::time_point()> AClock) {
  TIdTimerQueue& q = TIdTimerQueue::Instance();
  q.Clock = std::move(AClock);
  // What is due has changed with the clock: a GUI must look again.
  if (q.Changed) {
    const std::function<void()> hook = q.Changed;
    hook();
  }
}

bool RunDueTimers() {
  TIdTimerQueue& q = TIdTimerQueue::Instance();
  if (q.Pending.empty()) return false;
  const auto before = q.Front();
  const TIdTimerClock::time_point now = TimerNow();
  // Runs armed from here on wait for the next call.
  const std::uint64_t lastArmed = q.LastSerial;
  bool ran = false;
  struct TNotifyAtEnd {
    TIdTimerQueue& Queue;
    const std::optional<TIdTimerQueue::TKey>& Before;
    ~TNotifyAtEnd() {
      try {
        Queue.Notify(Before);
      } catch (...) {
        // See TIdTimer::Cancel.
      }
    }
  } notify{q, before};
  // Each round takes the earliest run afresh: a call may cancel, re-arm or destroy any timer.
  for (auto it = q.Pending.begin(); it != q.Pending.end() && it->first.first <= now;) {
    if (it->first.second > lastArmed) {
      ++it;
      continue;
    }
    const std::function<void()> proc = q.Take(it);
    ran = true;
    proc();
    it = q.Pending.begin();
  }
  return ran;
}

std::optional<TIdTimerClock::duration> TimeUntilNextTimer() {
  const TIdTimerQueue& q = TIdTimerQueue::Instance();
  if (q.Pending.empty()) return std::nullopt;
  return q.Pending.begin()->first.first - TimerNow();
}

int MsUntilNextTimer() {
  const auto left = TimeUntilNextTimer();
  if (!left) return -1;
  if (*left <= TIdTimerClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count();
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

void SetTimersChanged(std::function<void()> AHook) {
  TIdTimerQueue::Instance().Changed = std::move(AHook);
}
