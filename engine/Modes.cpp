// The mode walks: a channel's MODE line or mode reply (RPL_CHANNELMODEIS, 324) applied to its
// record, and a MODE line on our own nick applied to UserMode.
#include "Convert.h"
#include "IRCPrivate.h"

namespace {

// Which operation a letter of the channel walk stands for.
enum class TModeAction : std::uint8_t { None, Ban, Op, Voice, Key, Limit, Flag };

struct TModeLetter {
  TModeAction Action = TModeAction::None;
  TIdIRCChannelMode Flag = cmPrivate;  // for Flag, Key and Limit
};

// RFC 1459 4.2.3.1. Letters are matched exactly; upper-case letters and letters outside this
// table (e, I, q...) are ignored and take no parameter, so the next parameter goes to the next
// letter that takes one.
constexpr TModeLetter ChannelLetter(char ALetter) {
  switch (ALetter) {
    case 'b':
      return {TModeAction::Ban, cmPrivate};
    case 'o':
      return {TModeAction::Op, cmPrivate};
    case 'v':
      return {TModeAction::Voice, cmPrivate};
    case 'k':
      return {TModeAction::Key, cmKey};
    case 'l':
      return {TModeAction::Limit, cmUserLimit};
    case 'p':
      return {TModeAction::Flag, cmPrivate};
    case 's':
      return {TModeAction::Flag, cmSecret};
    case 'i':
      return {TModeAction::Flag, cmInviteOnly};
    case 't':
      return {TModeAction::Flag, cmTopicLocked};
    case 'n':
      return {TModeAction::Flag, cmNoOutsideMessages};
    case 'm':
      return {TModeAction::Flag, cmModerated};
    default:
      return {};
  }
}

// RFC 1459 4.2.3.2: i, o, s and w; false for every other character.
constexpr bool UserLetter(char ALetter, TIdIRCUserMode& AMode) {
  switch (ALetter) {
    case 'i':
      AMode = umInvisible;
      return true;
    case 'o':
      AMode = umOperator;
      return true;
    case 's':
      AMode = umServerNotices;
      return true;
    case 'w':
      AMode = umWallops;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Main thread, inside the handling of one line. Letters act in order, each under the sign in
// force; b, o and v always take a parameter, k and l only under "+". A parameter slot is used up
// whether or not a handler is set.
//
// Handlers run in the middle of the walk (the op, voice and ban events, and the channel's own
// OnChannelUpdate from the registry operations), and a handler may take the channel record out of
// the registry. So the walk holds the record only from one handler to the next: after each letter
// that may have run a handler it looks the channel up again by name, and when the lookup no
// longer yields the same record the walk stops at once with False, applying nothing further. A
// target user is looked up again after its event for the same reason (a handler that disconnects
// releases our own record, which may be the target).
bool TIdIRC::ParseChannelMode(int ASlot) {
  // Copies: a handler must not be able to change what the walk reads.
  const std::string name = Token(ASlot);
  TIdIRCChannel* channel = FChannels->Lookup(name);
  if (!channel) return false;
  const std::string letters = Token(ASlot + 1);
  // The line's sender; the line dispatch holds a reference on it for the whole line.
  TIdIRCUser* setter = FUsers->Lookup(FSenderNick);
  const TIdIRCChannelModes before = channel->Mode();
  TIdIRCChannelModes flags = before;
  bool plus = true;
  int p = ASlot + 2;

  const auto stillThere = [&] { return FChannels->Lookup(name) == channel; };
  // Raises one op or voice event, then changes the member's flag.
  const auto memberChange = [&](const TIdIRCOnOp& AEvent, const std::string& ANick,
                                void (TIdIRCChannel::*AChange)(TIdIRCUser*)) {
    TIdIRCUser* target = FUsers->Lookup(ANick);
    if (AEvent) {
      AEvent(this, setter, channel, target);
      if (!stillThere()) return false;
      target = FUsers->Lookup(ANick);
    }
    (channel->*AChange)(target);
    return stillThere();
  };

  for (const char c : letters) {
    if (c == '+' || c == '-') {
      plus = c == '+';
      continue;
    }
    const TModeLetter letter = ChannelLetter(c);
    switch (letter.Action) {
      case TModeAction::None:
        break;
      case TModeAction::Ban: {
        const std::string& mask = Token(p++);
        const TIdIRCOnBan& event = plus ? OnBan : OnUnban;
        if (event) {
          event(this, setter, channel, mask);
          if (!stillThere()) return false;
        }
        break;
      }
      case TModeAction::Op:
        if (!memberChange(plus ? OnOp : OnDeop, Token(p++),
                          plus ? &TIdIRCChannel::SetOp : &TIdIRCChannel::ClearOp))
          return false;
        break;
      case TModeAction::Voice:
        if (!memberChange(plus ? OnVoice : OnDevoice, Token(p++),
                          plus ? &TIdIRCChannel::SetVoice : &TIdIRCChannel::ClearVoice))
          return false;
        break;
      case TModeAction::Key:
        if (plus) {
          flags.Include(cmKey);
          channel->SetKey(Token(p++));
        } else {
          flags.Exclude(cmKey);
          channel->SetKey("");
        }
        if (!stillThere()) return false;
        break;
      case TModeAction::Limit:
        if (plus) {
          flags.Include(cmUserLimit);
          channel->SetLimit(StrToIntDef(Token(p++), 0));
        } else {
          flags.Exclude(cmUserLimit);
          channel->SetLimit(0);
        }
        if (!stillThere()) return false;
        break;
      case TModeAction::Flag:
        if (plus)
          flags.Include(letter.Flag);
        else
          flags.Exclude(letter.Flag);
        break;
    }
  }

  // Only the eight flags count: a walk that changed just the key, the limit, bans or members
  // leaves the record's Mode alone and reports no change.
  if (flags == before) return false;
  channel->SetMode(flags);
  // The flags are stored; a cuMode handler that dropped the record only costs the event.
  if (stillThere() && OnChannelModeChanged) OnChannelModeChanged(this, setter, channel);
  return true;
}

// Main thread, inside the handling of a MODE line aimed at our current nick. No parameters are
// read. The store bypasses SetUserMode, which refuses changes while connected: this is the
// server telling us our modes, not the owner asking for a change.
bool TIdIRC::ParseUserMode() {
  TIdIRCUserModes modes = FUserMode;
  bool plus = true;
  for (const char c : Token(3)) {
    TIdIRCUserMode mode = umInvisible;
    if (c == '+' || c == '-') {
      plus = c == '+';
    } else if (UserLetter(c, mode)) {
      if (plus)
        modes.Include(mode);
      else
        modes.Exclude(mode);
    }
  }
  if (modes == FUserMode) return false;
  FUserMode = modes;
  return true;
}
