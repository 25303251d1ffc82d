// Lets the platform's main-thread hand-over and timers run inside Qt's event loop.
#pragma once

#include <memory>

class QTimer;

// While an object of this class lives, every hand-over that a worker thread queues (a reader
// thread's TIdThread::Synchronize) makes Qt's event loop call CheckSynchronize soon after, so the
// window never has to wait for a reader; and a Qt timer follows the earliest pending platform
// timer (Timer.h), so that Qt's event loop runs those when they are due. Create it on the main
// thread after the QApplication and destroy it before the QApplication goes: once the destructor
// has returned, no worker touches the application object any more.
class TQtHandOver {
 public:
  TQtHandOver();
  ~TQtHandOver();
  TQtHandOver(const TQtHandOver&) = delete;
  TQtHandOver& operator=(const TQtHandOver&) = delete;

  struct Target;

 private:
  // Main thread: starts the Qt timer for the earliest pending platform timer, or stops it.
  void FollowTimers();

  std::shared_ptr<Target> FTarget;
  std::unique_ptr<QTimer> FTimer;
};
