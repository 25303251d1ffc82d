// Placeholder definitions so the tree links; replaced by the real implementation.
#include "IRCPrivate.h"
void TIdIRC::ProcessNumeric(int) {}
