// The platform's hand-over runs from Qt's event loop once TQtHandOver has set the wake hook.
#include <QTest>
#include <atomic>
#include <memory>

#include "AppTests.h"
#include "Thread.h"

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
};

QUORIN_APP_TEST(HandOverTest);
#include "HandOverTest.moc"
