// Main-thread timers: order, cancelling, re-arming, and the pump that serves them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Thread.h"
#include "Timer.h"

namespace {

using namespace std::chrono_literals;

// Timers read a clock that only the test moves.
class TimerTest : public ::testing::Test {
 protected:
  // Freezes the timer clock at the current time so that a due time passes only when a test moves
  // FNow, for example through Advance.
  void SetUp() override {
    FNow = TIdTimerClock::now();
    SetTimerClock([this] { return FNow; });
  }
  // Empty functions clear the change hook and the clock override, so no later test sees this
  // test's counter or its frozen time.
  void TearDown() override {
    SetTimersChanged({});
    SetTimerClock({});
  }
  void Advance(std::chrono::milliseconds AStep) { FNow += AStep; }

  TIdTimerClock::time_point FNow;
};

// Timers are armed at 30, 10, 20 and 20 ms. At +10 ms only "early" is due. At +110 ms the rest run
// by due time, and the two 20 ms timers run in the order they were started.
TEST_F(TimerTest, DueTimersRunEarliestFirstAndEqualTimesInArmingOrder) {
  std::vector<std::string> ran;
  TIdTimer late, early, middle, middleToo;
  late.Start(30, [&] { ran.push_back("late"); });
  early.Start(10, [&] { ran.push_back("early"); });
  middle.Start(20, [&] { ran.push_back("middle"); });
  middleToo.Start(20, [&] { ran.push_back("middle-too"); });

  EXPECT_FALSE(RunDueTimers()) << "nothing is due before its time";
  Advance(10ms);
  EXPECT_TRUE(RunDueTimers());
  EXPECT_EQ(ran, (std::vector<std::string>{"early"}));
  EXPECT_FALSE(early.Pending());
  EXPECT_TRUE(late.Pending());

  Advance(100ms);
  EXPECT_TRUE(RunDueTimers());
  EXPECT_EQ(ran, (std::vector<std::string>{"early", "middle", "middle-too", "late"}));
  EXPECT_FALSE(RunDueTimers()) << "a one-shot timer runs once";
}

// An arming is withdrawn by Cancel, by a second Start that replaces both the call and the due
// time, or by destroying the timer. At +10 ms no 5 ms call runs, and the re-armed timer comes due
// at +50 ms.
TEST_F(TimerTest, CancelledReArmedAndDestroyedTimersDoNotRunTheirOldCall) {
  std::vector<std::string> ran;
  TIdTimer cancelled, rearmed;
  cancelled.Start(5, [&] { ran.push_back("cancelled"); });
  cancelled.Cancel();
  EXPECT_FALSE(cancelled.Pending());
  cancelled.Cancel();  // nothing pending: no effect
  rearmed.Start(5, [&] { ran.push_back("first arming"); });
  rearmed.Start(50, [&] { ran.push_back("second arming"); });
  {
    TIdTimer destroyed;
    destroyed.Start(5, [&] { ran.push_back("destroyed"); });
  }
  Advance(10ms);
  EXPECT_FALSE(RunDueTimers());
  EXPECT_TRUE(ran.empty());
  Advance(40ms);
  EXPECT_TRUE(RunDueTimers());
  EXPECT_EQ(ran, (std::vector<std::string>{"second arming"}));
}

// All four timers are due in one round and run in arming order. The canceller runs first and
// destroys self and victim before their turn, so only survivor runs after it.
TEST_F(TimerTest, ACallMayCancelOrDestroyOtherTimersAndItself) {
  std::vector<std::string> ran;
  auto self = std::make_unique<TIdTimer>();
  auto victim = std::make_unique<TIdTimer>();
  TIdTimer canceller, survivor;
  canceller.Start(1, [&] {
    ran.push_back("canceller");
    victim.reset();  // due in the same round: must not run, nor be touched
    self.reset();
  });
  self->Start(1, [&] { ran.push_back("self"); });
  victim->Start(1, [&] { ran.push_back("victim"); });
  survivor.Start(1, [&] { ran.push_back("survivor"); });
  Advance(1ms);
  EXPECT_TRUE(RunDueTimers());
  EXPECT_EQ(ran, (std::vector<std::string>{"canceller", "survivor"}));
}

// A 0 ms re-arm made inside the callback is not served in the same round, so a timer that keeps
// re-arming itself cannot keep one pump looping.
TEST_F(TimerTest, ATimerArmedWhileTimersRunWaitsForTheNextCall) {
  int runs = 0;
  TIdTimer timer;
  std::function<void()> again = [&] {
    ++runs;
    timer.Start(0, again);  // due at once, yet served by the next call only
  };
  timer.Start(0, again);
  EXPECT_TRUE(RunDueTimers());
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(timer.Pending());
  // A plain CheckSynchronize also serves due timers, as the second run shows.
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(runs, 2);
  timer.Cancel();
}

// The exception leaves RunDueTimers at once. By then failing is already disarmed, while other has
// not run yet and stays pending for the next call.
TEST_F(TimerTest, AnExceptionPassesToThePumpAndLeavesTheOtherTimersArmed) {
  bool otherRan = false;
  TIdTimer failing, other;
  failing.Start(1, [] { throw std::runtime_error("timer failed"); });
  other.Start(1, [&] { otherRan = true; });
  Advance(1ms);
  EXPECT_THROW(RunDueTimers(), std::runtime_error);
  EXPECT_FALSE(failing.Pending());
  EXPECT_FALSE(otherRan);
  EXPECT_TRUE(other.Pending());
  EXPECT_TRUE(RunDueTimers());
  EXPECT_TRUE(otherRan);
}

TEST_F(TimerTest, TimeLeftFollowsTheEarliestPendingTimer) {
  EXPECT_EQ(MsUntilNextTimer(), -1);
  EXPECT_FALSE(TimeUntilNextTimer().has_value());
  TIdTimer a, b;
  a.Start(250, [] {});
  b.Start(100, [] {});
  EXPECT_EQ(MsUntilNextTimer(), 100);
  Advance(40ms);
  EXPECT_EQ(MsUntilNextTimer(), 60);
  FNow += 500us;
  EXPECT_EQ(MsUntilNextTimer(), 60) << "rounded up: a wait never ends before the time";
  b.Cancel();
  EXPECT_EQ(MsUntilNextTimer(), 210);
  Advance(1000ms);
  EXPECT_EQ(MsUntilNextTimer(), 0) << "overdue";
  a.Cancel();
  EXPECT_EQ(MsUntilNextTimer(), -1);
}

// The hook fires when the earliest due time changes, including to none. Arming at 100, arming at
// 50, running the 50 ms timer and cancelling the last timer each fire it. Arming or cancelling a
// later timer does not.
TEST_F(TimerTest, TheHookHearsOfEveryChangeOfTheEarliestDueTime) {
  int calls = 0;
  SetTimersChanged([&] { ++calls; });
  TIdTimer first, later, earlier;
  first.Start(100, [] {});
  EXPECT_EQ(calls, 1) << "the first pending timer";
  later.Start(200, [] {});
  EXPECT_EQ(calls, 1) << "not the earliest: nothing changed";
  earlier.Start(50, [] {});
  EXPECT_EQ(calls, 2);
  later.Cancel();
  EXPECT_EQ(calls, 2) << "not the earliest";
  Advance(60ms);
  EXPECT_TRUE(RunDueTimers());
  EXPECT_EQ(calls, 3) << "the earliest ran";
  first.Cancel();
  EXPECT_EQ(calls, 4) << "none left";
}

// Start called from another thread throws std::logic_error and leaves the timer unarmed. The join
// ends the worker before refused is read.
TEST_F(TimerTest, ArmingOffTheMainThreadIsRefused) {
  bool refused = false;
  TIdTimer timer;
  std::thread([&] {
    try {
      timer.Start(1, [] {});
    } catch (const std::logic_error&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
  EXPECT_FALSE(timer.Pending());
}

// The pump with the real clock: CheckSynchronize with a long time-out wakes for a timer that is
// due long before it. A watchdog worker hands a call over after a generous deadline; had the pump
// slept past the timer, that call would be what woke it.
class TimerPumpTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(WaitForThreads(5000)); }
};

// Waits up to 20 s for Release. If it is not released, it hands Barked=true to the main thread
// through Synchronize, and only a pump runs that call.
class Watchdog : public TIdThread {
 public:
  std::atomic<bool> Barked{false};
  void Release() {
    std::lock_guard lock(FMutex);
    FReleased = true;
    FCond.notify_all();
  }

 protected:
  void Run() override {
    std::unique_lock lock(FMutex);
    const bool released = FCond.wait_for(lock, 20s, [&] { return FReleased; });
    // Dropping the lock first means Release never waits on FMutex while Run is inside Synchronize.
    lock.unlock();
    if (!released) Synchronize([this] { Barked.store(true); });
    Terminate();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FReleased = false;
};

// The timer is due at 20 ms, the watchdog acts at 20 s and the pump's time-out is 120000. A pump
// that wakes for the timer returns with Barked still false. One that slept would be woken by the
// watchdog's call, with Barked true.
TEST_F(TimerPumpTest, CheckSynchronizeWakesForTheEarliestDueTimer) {
  auto watchdog = std::make_shared<Watchdog>();
  watchdog->Start();
  bool fired = false;
  TIdTimer timer;
  timer.Start(20, [&] { fired = true; });
  // One pump with a time-out far beyond both the timer and the watchdog.
  const bool ran = CheckSynchronize(120000);
  // Barked is read before Release, so the check shows the state when the pump returned. Release
  // then lets the watchdog end before TearDown waits for it.
  const bool barked = watchdog->Barked.load();
  watchdog->Release();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(fired);
  EXPECT_FALSE(barked) << "the pump slept past the timer until the watchdog woke it";
}

TEST_F(TimerPumpTest, ADueTimerIsRunWithoutWaiting) {
  bool fired = false;
  TIdTimer timer;
  timer.Start(0, [&] { fired = true; });
  // A zero time-out still runs a timer that is already due. It returns false once nothing ran.
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_TRUE(fired);
  EXPECT_FALSE(CheckSynchronize(0)) << "nothing left to run";
}

}  // namespace
