// The worker thread base and its hand-over to the main thread.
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

#include "FakeServer.h"
#include "Thread.h"

namespace {

constexpr int Deadline = 5000;

// A thread whose loop body is given by the test; Run() is called until the body terminates it.
class TTestThread : public TIdThread {
 public:
  explicit TTestThread(std::function<void(TTestThread&)> ABody) : FBody(std::move(ABody)) {}
  ~TTestThread() override {
    if (Destroyed) Destroyed->store(true);
  }
  using TIdThread::Synchronize;

  std::atomic<int> RunCalls{0};
  std::atomic<bool> AfterRunCalled{false};
  std::shared_ptr<std::atomic<bool>> Destroyed;

 protected:
  void Run() override {
    ++RunCalls;
    FBody(*this);
  }
  void AfterRun() override { AfterRunCalled.store(true); }

 private:
  std::function<void(TTestThread&)> FBody;
};

// Lets a test see, on the main thread, that a worker has queued its hand-over (through the wake
// hook) without running it.
class WakeSignal {
 public:
  WakeSignal() {
    SetWakeMainThread([this] {
      std::lock_guard lock(FMutex);
      ++FWakes;
      FCond.notify_all();
    });
  }
  ~WakeSignal() { SetWakeMainThread({}); }
  bool WaitFor(int ACount) {
    std::unique_lock lock(FMutex);
    return FCond.wait_for(lock, std::chrono::milliseconds(Deadline),
                          [&] { return FWakes >= ACount; });
  }

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  int FWakes = 0;
};

class ThreadTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(WaitForThreads(Deadline)) << "a worker did not end"; }
};

TEST_F(ThreadTest, MainThreadIsTheTestThread) {
  EXPECT_TRUE(IsMainThread());
  bool onWorker = true;
  std::thread([&] { onWorker = IsMainThread(); }).join();
  EXPECT_FALSE(onWorker);
}

TEST_F(ThreadTest, SynchronizeRunsOnMainThreadAndRethrows) {
  std::vector<std::string> log;  // main thread only
  std::atomic<bool> done{false};
  std::string caught;  // worker writes before done, test reads after
  auto thread = std::make_shared<TTestThread>([&](TTestThread& self) {
    self.Synchronize([&] { log.push_back(IsMainThread() ? "first on main" : "first on worker"); });
    try {
      self.Synchronize([&] {
        log.push_back("second");
        throw std::runtime_error("boom");
      });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    self.Terminate();
    done.store(true);
  });
  thread->Start();
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }, Deadline));
  EXPECT_EQ(log, (std::vector<std::string>{"first on main", "second"}));
  EXPECT_EQ(caught, "boom");
  EXPECT_EQ(thread->RunCalls.load(), 1);
}

TEST_F(ThreadTest, SynchronizeOnMainThreadRunsAtOnce) {
  auto thread = std::make_shared<TTestThread>([](TTestThread&) {});
  int calls = 0;
  thread->Synchronize([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(thread->Synchronize([] { throw std::logic_error("x"); }), std::logic_error);
}

TEST_F(ThreadTest, TerminateCancelsAQueuedHandOver) {
  WakeSignal wake;
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  auto thread = std::make_shared<TTestThread>([&](TTestThread& self) {
    self.Synchronize([&] { ran.store(true); });
    returned.store(true);
  });
  thread->Start();
  ASSERT_TRUE(wake.WaitFor(1));  // queued, and the main thread has not pumped
  thread->Terminate();
  ASSERT_TRUE(WaitForThreads(Deadline));
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(CheckSynchronize()) << "the cancelled call must not run later either";
  EXPECT_TRUE(thread->AfterRunCalled.load());
  EXPECT_FALSE(thread->Running());
  EXPECT_EQ(thread->FatalException(), nullptr);
}

TEST_F(ThreadTest, SynchronizeAfterTerminateDoesNotQueue) {
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  auto thread = std::make_shared<TTestThread>([&](TTestThread& self) {
    self.Terminate();
    self.Synchronize([&] { ran.store(true); });
    returned.store(true);
  });
  thread->Start();
  ASSERT_TRUE(WaitForThreads(Deadline));
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(thread->RunCalls.load(), 1);
}

// The call that runs is not cancelled by a Terminate from inside it: it finishes, and the worker
// does not go on before it has.
TEST_F(ThreadTest, RunningHandOverThatTerminatesItsThreadCompletes) {
  std::vector<std::string> log;
  std::shared_ptr<TTestThread> thread;
  thread = std::make_shared<TTestThread>([&](TTestThread& self) {
    self.Synchronize([&] {
      log.push_back("before terminate");
      thread->Terminate();
      log.push_back("after terminate");
    });
    self.Synchronize([&] { log.push_back("never: terminated"); });
  });
  thread->Start();
  ASSERT_TRUE(WaitForThreads(Deadline));
  EXPECT_EQ(log, (std::vector<std::string>{"before terminate", "after terminate"}));
  EXPECT_TRUE(thread->Terminated());
  EXPECT_EQ(thread->RunCalls.load(), 1);
}

// The owner lets go of its thread from inside the thread's own hand-over: the worker keeps itself
// alive and frees itself when it ends.
TEST_F(ThreadTest, HandOverMayDropTheLastOutsideReference) {
  struct Owner {
    std::shared_ptr<TTestThread> Thread;
  };
  auto owner = std::make_unique<Owner>();
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<TTestThread> watch;
  owner->Thread = std::make_shared<TTestThread>([&](TTestThread& self) {
    self.Synchronize([&] {
      owner->Thread->Terminate();
      owner.reset();  // frees the owner and its reference while this call runs
    });
  });
  owner->Thread->Destroyed = destroyed;
  watch = owner->Thread;
  owner->Thread->Start();
  ASSERT_TRUE(WaitForThreads(Deadline));
  EXPECT_EQ(owner, nullptr);
  EXPECT_TRUE(destroyed->load()) << "free on end";
  EXPECT_TRUE(watch.expired());
}

TEST_F(ThreadTest, ExceptionFromRunEndsTheThreadAndIsKept) {
  auto thread = std::make_shared<TTestThread>([](TTestThread& self) {
    if (self.RunCalls.load() == 3) throw std::runtime_error("third");
  });
  thread->Start();
  ASSERT_TRUE(WaitForThreads(Deadline));
  EXPECT_FALSE(thread->Running());
  EXPECT_EQ(thread->RunCalls.load(), 3);
  EXPECT_TRUE(thread->AfterRunCalled.load());
  ASSERT_NE(thread->FatalException(), nullptr);
  EXPECT_THROW(std::rethrow_exception(thread->FatalException()), std::runtime_error);
}

TEST_F(ThreadTest, WaitForThreadsReportsAThreadThatDoesNotEnd) {
  std::mutex gate;
  std::unique_lock hold(gate);
  auto thread = std::make_shared<TTestThread>([&](TTestThread& self) {
    std::lock_guard pass(gate);  // blocks until the test lets go
    self.Terminate();
  });
  thread->Start();
  EXPECT_TRUE(thread->Running());
  EXPECT_EQ(RunningThreadCount(), 1);
  EXPECT_FALSE(WaitForThreads(20));
  hold.unlock();
  EXPECT_TRUE(WaitForThreads(Deadline));
  EXPECT_EQ(RunningThreadCount(), 0);
  EXPECT_FALSE(thread->Running());
}

// Several workers, each waiting for its own calls: every call runs once, in each worker's order.
TEST_F(ThreadTest, ManyWorkersHandOverInOrder) {
  constexpr int Workers = 4;
  constexpr int Calls = 200;
  std::vector<std::vector<int>> seen(Workers);  // main thread only
  for (int w = 0; w < Workers; ++w) {
    auto thread = std::make_shared<TTestThread>([&, w](TTestThread& self) {
      for (int i = 0; i < Calls; ++i) self.Synchronize([&, w, i] { seen[w].push_back(i); });
      self.Terminate();
    });
    thread->Start();
  }
  ASSERT_TRUE(WaitForThreads(Deadline));
  for (int w = 0; w < Workers; ++w) {
    SCOPED_TRACE("worker " + std::to_string(w));
    ASSERT_EQ(seen[w].size(), static_cast<std::size_t>(Calls));
    for (int i = 0; i < Calls; ++i) EXPECT_EQ(seen[w][i], i);
  }
}

}  // namespace
