// One-shot timers that run on the main thread, served by the same pump as the hand-over.
//
// A timer is armed on the main thread and its call runs there too, from CheckSynchronize, once
// its delay has passed: nothing ever sleeps for a timer. A headless program keeps pumping
// CheckSynchronize(TimeoutMs), which wakes for the earliest due timer instead of sleeping past
// it; a GUI sets SetTimersChanged and starts a timer of its own for MsUntilNextTimer() (the Qt
// window's bridge, app/QtHandOver, does so).
//
// Threads: everything here is main-thread only (the thread that pumps CheckSynchronize).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

using TIdTimerClock = std::chrono::steady_clock;

class TIdTimer {
 public:
  TIdTimer() = default;
  // Cancels a pending run: no call of a destroyed timer ever runs.
  ~TIdTimer();
  TIdTimer(const TIdTimer&) = delete;
  TIdTimer& operator=(const TIdTimer&) = delete;

  // Main thread. Arms the timer: AProc runs once, on the main thread, from the first
  // CheckSynchronize (or RunDueTimers) that finds ADelayMs milliseconds passed on the timer clock
  // (a negative delay counts as 0). Arming a pending timer replaces its run. AProc may arm,
  // cancel or destroy this timer, and arm others. Throws std::logic_error off the main thread.
  void Start(int ADelayMs, std::function<void()> AProc);
  // Main thread. A pending run does not happen; nothing when none is pending.
  void Cancel() noexcept;
  // Main thread. Whether a run is armed and has not happened yet.
  bool Pending() const noexcept { return FSerial != 0; }
  // Main thread. When the pending run is due (meaningful only while Pending()).
  TIdTimerClock::time_point Due() const noexcept { return FDue; }

 private:
  friend struct TIdTimerQueue;
  std::function<void()> FProc;
  TIdTimerClock::time_point FDue{};
  std::uint64_t FSerial = 0;  // the run's place among runs due at the same time; 0: none pending
};

// Main thread. The timer clock's time: the steady clock, unless a test set its own.
TIdTimerClock::time_point TimerNow();
// Main thread. Replaces the clock that timers read (tests move time by hand this way); an empty
// function restores the steady clock. CheckSynchronize still waits in real time, for at most
// the time the clock says is left.
void SetTimerClock(std::function<TIdTimerClock::time_point()> AClock);

// Main thread. Runs every timer due by now, earliest first (equal due times in the order they
// were armed). A timer armed while they run waits for the next call, even with no delay, so a
// timer that re-arms itself cannot hold the main thread. An exception thrown by a call passes to
// the caller; the timers not yet run stay armed. Returns whether any ran. CheckSynchronize calls
// it after the hand-overs.
bool RunDueTimers();

// Main thread. How long until the earliest pending timer is due on the timer clock (zero or less
// when one is due already), or nothing when none is pending.
std::optional<TIdTimerClock::duration> TimeUntilNextTimer();
// Main thread. The same in whole milliseconds, rounded up; -1 when no timer is pending.
int MsUntilNextTimer();

// Main thread. Sets the hook called (on the main thread) whenever the earliest due time may have
// changed: a timer was armed, cancelled or run. A GUI re-arms its own timer there for
// MsUntilNextTimer(). An empty function removes it.
void SetTimersChanged(std::function<void()> AHook);
