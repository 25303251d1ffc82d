// The reader thread: reads the lines of one connection and hands them to the main thread in
// batches.
#include "Exceptions.h"
#include "IRCPrivate.h"

namespace {

// Plain sentences for DisconnectReason, from what ended the reader.
std::string EndReason(const std::exception_ptr& AError, const TIdSocket& ASocket) {
  // A socket that failed on its own (write time-out, queue overflow, write error) says why; the
  // reader's own exception is then only the closed socket.
  std::string reason = ASocket.FailReason();
  if (!reason.empty() || !AError) return reason;
  try {
    std::rethrow_exception(AError);
  } catch (const EIdConnClosedGracefully&) {
    return "Connection closed by the server.";
  } catch (const EIdReadLnMaxLineLengthExceeded&) {
    return "Max line length exceeded.";
  } catch (const EIdReadTimeout&) {
    return "Read timeout.";
  } catch (const Exception& e) {
    return e.Message();  // a socket error's text, or a handler's own exception
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error.";
  }
}

}  // namespace

// Main thread. The reader is created per connection with that connection's socket, which it
// shares with the component: a later Connect gets a new socket and never touches this one.
TIdIRCReadThread::TIdIRCReadThread(TIdIRC* AClient, std::shared_ptr<TIdSocket> ASocket)
    : TIdThread(StackSize),
      FClient(AClient),
      FSocket(std::move(ASocket)),
      FHandBatch([this] { HandBatch(); }) {}

// Main thread. FClient is only read inside hand-overs, and those run on the main thread too, so
// clearing it needs no lock: a hand-over queued before this point finds nullptr and does nothing,
// and a batch being handled stops before its next line.
void TIdIRCReadThread::Detach() {
  FClient = nullptr;
}

// Worker thread, over and over until terminated or until an exception ends the loop.
void TIdIRCReadThread::Run() {
  ReadStep();
}

// Worker thread; blocks in the read and while the main thread handles the batch. One trip
// across the threads carries every line that is buffered (a trip costs microseconds, a line
// far less), and the socket is read again only after the whole batch was handled, so the lines'
// storage stays put meanwhile. An exception thrown while a line is handled comes back here and
// ends the loop.
void TIdIRCReadThread::ReadStep() {
  FSocket->ReadLines(FBatch);
  Synchronize(FHandBatch);
}

// Main thread, inside the hand-over. Handlers see what they would see if each line came alone:
// one line at a time, in order, the next only after the previous one's handlers returned. A
// handler that disconnects, connects anew or destroys the component detaches this reader, which
// drops the rest of the batch.
void TIdIRCReadThread::HandBatch() {
  if (FClient != nullptr && !Terminated()) FClient->NoteActivity();
  for (const std::string_view line : FBatch.Lines) {
    if (FClient == nullptr || Terminated()) return;
    FClient->ReceiveLine(line);
  }
}

// Worker thread, once, after the loop ended. Unless the component stopped us (Disconnect, a new
// Connect, destruction), the loop ended on its own; the component then closes the connection,
// since nothing would read it any more, and learns why.
void TIdIRCReadThread::AfterRun() {
  if (Terminated()) return;
  const std::string reason = EndReason(FatalException(), *FSocket);
  try {
    Synchronize([this, &reason] {
      if (FClient != nullptr) FClient->ReaderEnded(FSocket, reason);
    });
  } catch (...) {
    // An owner's OnDisconnected handler threw. The reader ends anyway, and there is nobody left
    // on this thread to report it to.
  }
}
