// The platform's hand-over and timers run from Qt's event loop once TQtHandOver is installed.
#include <QTest>
#include <atomic>
#include <memory>
#include <vector>

#include "AppTests.h"
#include "Thread.h"
#include "Timer.h"

namespace {

// A worker that hands one call to the main thread and ends.
class TOneHandOver : public TIdThread {
 public:
  std::atomic<bool> RanOnMainThread{false};
  std::atomic<bool> Returned{false};

 protected:
  void Run() override {
    Synchronize([this] { RanOnMainThread = IsMainThread(); });
    Returned = true;
    Terminate();
  }
};

}  // namespace

class HandOverTest : public QObject {
  Q_OBJECT

 private slots:
  // Nothing here calls CheckSynchronize: only Qt's event loop (spun by QTRY_VERIFY) runs it.
  void workerCallRunsFromQtEventLoop() {
    auto worker = std::make_shared<TOneHandOver>();
    worker->Start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->Returned.load(), 5000);
    QVERIFY(worker->RanOnMainThread.load());
    QTRY_VERIFY_WITH_TIMEOUT(!worker->Running(), 5000);
  }

  // Nor here: the Qt timer that follows the earliest platform timer makes the event loop run
  // them, one after the other, also one armed by another's call and one armed earlier than the
  // one Qt waits for.
  void platformTimersRunFromQtEventLoop() {
    std::vector<int> ran;
    TIdTimer late, early, chained;
    late.Start(200, [&] { ran.push_back(3); });
    early.Start(10, [&] {
      ran.push_back(1);
      chained.Start(10, [&] { ran.push_back(2); });
    });
    QTRY_VERIFY_WITH_TIMEOUT(ran.size() == 3, 5000);
    QCOMPARE(ran, (std::vector<int>{1, 2, 3}));
    QCOMPARE(MsUntilNextTimer(), -1);
  }

  void cancelledPlatformTimerDoesNotRun() {
    bool cancelledRan = false;
    bool witnessRan = false;
    TIdTimer cancelled, witness;
    cancelled.Start(10, [&] { cancelledRan = true; });
    witness.Start(50, [&] { witnessRan = true; });
    cancelled.Cancel();
    QTRY_VERIFY_WITH_TIMEOUT(witnessRan, 5000);
    QVERIFY(!cancelledRan);
  }
};

QUORIN_APP_TEST(HandOverTest);
#include "HandOverTest.moc"
