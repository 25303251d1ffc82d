// Placeholder definitions so the tree links; replaced by the real implementation.
#include "IRCPrivate.h"
void TIdIRC::ProcessCTCPQuery() {}
void TIdIRC::ProcessCTCPReply() {}
void TIdIRC::ProcessDCCRequest(const std::string&) {}
int TIdIRC::FindCTCPCommand(const std::string&) { return -1; }
int TIdIRC::FindDCCKind(const std::string&) { return -1; }
