// Placeholder definitions so the tree links; replaced by the real implementation.
#include "IRCPrivate.h"
TIdIRCReadThread::TIdIRCReadThread(TIdIRC* AClient, std::shared_ptr<TIdSocket> ASocket) : FClient(AClient), FSocket(std::move(ASocket)) {}
void TIdIRCReadThread::Detach() { FClient = nullptr; }
void TIdIRCReadThread::Run() { ReadStep(); }
void TIdIRCReadThread::AfterRun() {}
void TIdIRCReadThread::ReadStep() {}
