// The WakeMainThread hook that posts CheckSynchronize to Qt's event loop, and the Qt timer that
// follows the platform's earliest pending timer.
#include "QtHandOver.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <mutex>

#include "Thread.h"
#include "Timer.h"

// The object the hook posts to, guarded so that removing the hook cannot race with a worker that
// is inside it: the platform may call a copy of the hook after SetWakeMainThread({}) returned.
struct TQtHandOver::Target {
  std::mutex Mutex;
  QObject* App = nullptr;
};

namespace {

// Main thread, from Qt's event loop. An exception must not unwind through Qt; the queued calls
// themselves carry their exceptions back to their workers, so none is expected here.
void RunHandOvers() noexcept {
  try {
    CheckSynchronize();
  } catch (...) {
  }
}

}  // namespace

TQtHandOver::TQtHandOver()
    : FTarget(std::make_shared<Target>()), FTimer(std::make_unique<QTimer>()) {
  FTarget->App = QCoreApplication::instance();
  // Main thread. Precise: a coarse Qt timer may fire a little early, and a platform timer that
  // is not due yet would not run. Re-armed after each run whatever ran, for the same reason.
  FTimer->setSingleShot(true);
  FTimer->setTimerType(Qt::PreciseTimer);
  QObject::connect(FTimer.get(), &QTimer::timeout, [this] {
    RunHandOvers();
    FollowTimers();
  });
  SetTimersChanged([this] { FollowTimers(); });
  FollowTimers();
  // Worker thread; does not block beyond the short lock. Posting an event is thread-safe.
  SetWakeMainThread([target = FTarget] {
    std::lock_guard<std::mutex> lock(target->Mutex);
    if (target->App != nullptr)
      QMetaObject::invokeMethod(target->App, &RunHandOvers, Qt::QueuedConnection);
  });
  // A hand-over queued before the hook existed would otherwise wait for the next one.
  if (FTarget->App != nullptr)
    QMetaObject::invokeMethod(FTarget->App, &RunHandOvers, Qt::QueuedConnection);
}

TQtHandOver::~TQtHandOver() {
  SetTimersChanged({});
  FTimer->stop();
  {
    std::lock_guard<std::mutex> lock(FTarget->Mutex);
    FTarget->App = nullptr;
  }
  SetWakeMainThread({});
}

void TQtHandOver::FollowTimers() {
  const int ms = MsUntilNextTimer();
  if (ms < 0) {
    FTimer->stop();
  } else {
    FTimer->start(ms);
  }
}
