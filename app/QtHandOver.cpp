// The WakeMainThread hook that posts CheckSynchronize to Qt's event loop.
#include "QtHandOver.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <mutex>

#include "Thread.h"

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

TQtHandOver::TQtHandOver() : FTarget(std::make_shared<Target>()) {
  FTarget->App = QCoreApplication::instance();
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
  {
    std::lock_guard<std::mutex> lock(FTarget->Mutex);
    FTarget->App = nullptr;
  }
  SetWakeMainThread({});
}
