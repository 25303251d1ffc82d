// Placeholder definitions so the tree links; replaced by the real implementation.
#include "IRCPrivate.h"
bool TIdIRC::ParseChannelMode(int) { return false; }
bool TIdIRC::ParseUserMode() { return false; }
