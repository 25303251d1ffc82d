// Placeholder definitions so the tree links; replaced by the real implementation.
#include "Thread.h"
struct TIdThread::Pending {};
TIdThread::TIdThread() = default;
TIdThread::~TIdThread() = default;
void TIdThread::Start() {}
void TIdThread::Terminate() { FTerminated = true; FStopped = true; }
void TIdThread::Synchronize(const std::function<void()>& AProc) { AProc(); }
void TIdThread::Execute() {}
bool CheckSynchronize(int) { return false; }
void SetWakeMainThread(std::function<void()>) {}
bool IsMainThread() noexcept { return true; }
int RunningThreadCount() noexcept { return 0; }
bool WaitForThreads(int) { return true; }
