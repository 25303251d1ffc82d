// Placeholder definitions so the tree links; replaced by the real implementation.
#include "IRCPrivate.h"
void TIdIRC::ProcessCommand(int) {}
bool TIdIRC::IsChannelName(const std::string&) { return false; }
