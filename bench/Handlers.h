// A handler on every event of the component, each only counting: the engine then does all the
// work that an owner who listens to everything makes it do (channel updates, lookups for events).
#pragma once

#include "IdIRC.h"

inline void SetTrivialHandlers(TIdIRC& AIrc, long& ACount) {
  auto count = [&ACount](auto&&...) { ++ACount; };
  AIrc.OnMessage = count;
  AIrc.OnNotice = count;
  AIrc.OnAction = count;
  AIrc.OnConnect = count;
  AIrc.OnDisconnect = count;
  AIrc.OnJoin = count;
  AIrc.OnJoined = count;
  AIrc.OnPart = count;
  AIrc.OnParted = count;
  AIrc.OnKick = count;
  AIrc.OnKicked = count;
  AIrc.OnNickChange = count;
  AIrc.OnNickChanged = count;
  AIrc.OnTopic = count;
  AIrc.OnQuit = count;
  AIrc.OnNames = count;
  AIrc.OnInvite = count;
  AIrc.OnPingPong = count;
  AIrc.OnError = count;
  AIrc.OnAway = count;
  AIrc.OnNowAway = count;
  AIrc.OnUnAway = count;
  AIrc.OnWallops = count;
  AIrc.OnSystem = count;
  AIrc.OnRaw = count;
  AIrc.OnOp = count;
  AIrc.OnDeop = count;
  AIrc.OnBan = count;
  AIrc.OnUnban = count;
  AIrc.OnVoice = count;
  AIrc.OnDevoice = count;
  AIrc.OnChannelMode = count;
  AIrc.OnChannelModeChanged = count;
  AIrc.OnUserMode = count;
  AIrc.OnUserModeChanged = count;
  AIrc.OnInviting = count;
  AIrc.OnKill = count;
  AIrc.OnUnknownCommand = count;
  AIrc.OnCTCPQuery = count;
  AIrc.OnCTCPReply = count;
  AIrc.OnStateChange = count;
  AIrc.OnSend = count;
  AIrc.OnReceive = count;
  AIrc.OnNicksInUse = count;
  AIrc.OnSocketError = count;
  AIrc.OnNoTopic = count;
  AIrc.OnDCCChat = count;
  AIrc.OnDCCSend = count;
  AIrc.OnDCCResume = count;
  AIrc.OnDCCAccept = count;
  AIrc.OnLinks = count;
  AIrc.OnList = count;
  AIrc.OnChannelUpdate = count;  // before any channel exists, so that each record copies it
}
