// The reader thread: reads the lines of one connection and hands each to the main thread.
#include "IRCPrivate.h"

// Main thread. The reader is created per connection with that connection's socket, which it
// shares with the component: a later Connect gets a new socket and never touches this one.
TIdIRCReadThread::TIdIRCReadThread(TIdIRC* AClient, std::shared_ptr<TIdSocket> ASocket)
    : FClient(AClient), FSocket(std::move(ASocket)) {}

// Main thread. FClient is only read inside hand-overs, and those run on the main thread too, so
// clearing it needs no lock: a hand-over queued before this point finds nullptr and does nothing.
void TIdIRCReadThread::Detach() {
  FClient = nullptr;
}

// Worker thread, over and over until terminated or until an exception ends the loop.
void TIdIRCReadThread::Run() {
  ReadStep();
}

// Worker thread; blocks in the read and while the main thread handles the line. Lines are
// handled strictly one at a time: the next read starts only after ReceiveLine has returned.
void TIdIRCReadThread::ReadStep() {
  FSocket->ReadLn(FLine);
  // FLine is written before the hand-over and read only during it; Synchronize orders the two.
  // An exception thrown while the line is handled comes back here and ends the loop.
  Synchronize([this] {
    if (FClient != nullptr) FClient->ReceiveLine(FLine);
  });
  FSocket->CheckForDisconnect();
}

// Worker thread, once, after the loop ended. Unless the component stopped us (Disconnect, a new
// Connect, destruction), the loop ended on its own; the component then closes the connection,
// since nothing would read it any more.
void TIdIRCReadThread::AfterRun() {
  if (Terminated()) return;
  try {
    Synchronize([this] {
      if (FClient != nullptr) FClient->ReaderEnded(FSocket);
    });
  } catch (...) {
    // An owner's OnDisconnected handler threw. The reader ends anyway, and there is nobody left
    // on this thread to report it to.
  }
}
