// Readable names of the engine's enumeration values, for event recorders and failure messages.
#pragma once

#include "IdIRC.h"

// Gives each update type its enumerator's own spelling, so cuJoin yields "cuJoin"; the switch has
// no default, so any value it does not list falls through to "?".
inline const char* UpdateName(TIdIRCChannelUpdateType AType) {
  switch (AType) {
    case cuMode:
      return "cuMode";
    case cuTopic:
      return "cuTopic";
    case cuUser:
      return "cuUser";
    case cuNames:
      return "cuNames";
    case cuNick:
      return "cuNick";
    case cuJoin:
      return "cuJoin";
    case cuPart:
      return "cuPart";
    case cuKick:
      return "cuKick";
    case cuQuit:
      return "cuQuit";
  }
  return "?";
}

// Same scheme for link states: the literal name, or "?" for a value the switch does not list.
inline const char* StateName(TIdIRCLinkState AState) {
  switch (AState) {
    case lsClosing:
      return "lsClosing";
    case lsClosed:
      return "lsClosed";
    case lsConnecting:
      return "lsConnecting";
    case lsRegistering:
      return "lsRegistering";
    case lsRegistered:
      return "lsRegistered";
  }
  return "?";
}
