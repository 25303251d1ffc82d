// Placeholder definitions so the tree links; replaced by the real implementation.
#include "IRCPrivate.h"
void TIdIRC::ParseLine() {}
void TIdIRC::DispatchLine() {}
int TIdIRC::FindCommand() const { return -1; }
