// A timer clock that only the test moves: main-thread timers (back-off, keep-alive) come due
// when the test says so, never because the machine was slow.
#pragma once

#include <chrono>

#include "Thread.h"
#include "Timer.h"

class FakeTimerClock {
 public:
  FakeTimerClock() : FNow(TIdTimerClock::now()) {
    SetTimerClock([this] { return FNow; });
  }
  ~FakeTimerClock() { SetTimerClock({}); }
  FakeTimerClock(const FakeTimerClock&) = delete;
  FakeTimerClock& operator=(const FakeTimerClock&) = delete;

  // Moves the clock on and runs what came due (main thread).
  void Advance(std::chrono::milliseconds AStep) {
    FNow += AStep;
    CheckSynchronize();
  }

 private:
  TIdTimerClock::time_point FNow;
};
