// The thirteen named server commands: registry updates, events and the automatic PING answer.
//
// Everything here runs on the main thread inside DispatchLine, with FSender holding the line's
// sender record and one reference on it. Handlers raised here may send lines, disconnect, throw,
// or change the channel registry through Channels(); so a channel record is never used after an
// event or a channel update that could have freed it: it is looked up again by name instead.
//
// JOIN, PART and KICK naming a channel that is not in the registry leave the registry alone and
// raise no event: the server sends them only for channels we are in, and owners (the chat window
// among them) read the channel's name in these handlers, so AChannel is never nil for them.
#include <iterator>
#include <string>
#include <string_view>

#include "IRCPrivate.h"

namespace {

// CTCP messages travel inside PRIVMSG and NOTICE texts that begin with this byte. Only the first
// byte counts: a missing closing delimiter does not make the text an ordinary message.
constexpr char CTCPDelimiter = '\x01';

bool IsCTCPText(const std::string& AText) {
  return !AText.empty() && AText.front() == CTCPDelimiter;
}

}  // namespace

// One row of the named command table: the command word and its handler. A friend of TIdIRC, so
// that the table's initializer reaches the private handlers.
struct TIdIRCNamedCommand {
  std::string_view Word;
  void (*Handle)(TIdIRC& AIrc);
  static const TIdIRCNamedCommand Table[13];
};

// The thirteen named commands (RFC 1459 4 and 5), in the order whose index FindCommand gives.
// A new command is one row here and its handler.
constexpr TIdIRCNamedCommand TIdIRCNamedCommand::Table[13] = {
    {"PRIVMSG", [](TIdIRC& AIrc) { AIrc.HandlePrivMsg(); }},
    {"NOTICE", [](TIdIRC& AIrc) { AIrc.HandleNotice(); }},
    {"JOIN", [](TIdIRC& AIrc) { AIrc.HandleJoin(); }},
    {"PART", [](TIdIRC& AIrc) { AIrc.HandlePart(); }},
    {"KICK", [](TIdIRC& AIrc) { AIrc.HandleKick(); }},
    {"MODE", [](TIdIRC& AIrc) { AIrc.HandleMode(); }},
    {"NICK", [](TIdIRC& AIrc) { AIrc.HandleNick(); }},
    {"QUIT", [](TIdIRC& AIrc) { AIrc.HandleQuit(); }},
    {"INVITE", [](TIdIRC& AIrc) { AIrc.HandleInvite(); }},
    {"KILL", [](TIdIRC& AIrc) { AIrc.HandleKill(); }},
    {"PING", [](TIdIRC& AIrc) { AIrc.HandlePing(); }},
    {"WALLOPS", [](TIdIRC& AIrc) { AIrc.HandleWallops(); }},
    {"TOPIC", [](TIdIRC& AIrc) { AIrc.HandleTopic(); }},
};
static_assert(irc_detail::WordsAreDistinct(TIdIRCNamedCommand::Table),
              "a named command word is empty or listed twice");

// Main thread. Whole word, byte for byte: "privmsg" is no command.
int TIdIRC::FindCommand() const {
  return irc_detail::FindWord(TIdIRCNamedCommand::Table, FCommand);
}

// Main thread; called once per line by DispatchLine with the index FindCommand gave.
void TIdIRC::ProcessCommand(int AIndex) {
  if (AIndex < 0 || AIndex >= static_cast<int>(std::size(TIdIRCNamedCommand::Table))) return;
  TIdIRCNamedCommand::Table[AIndex].Handle(*this);
}

// INVITE nick :channel. The client does not join by itself; the owner decides.
void TIdIRC::HandleInvite() {
  if (OnInvite) OnInvite(this, FSender, Token(3));
}

// KILL nick :reason. Also for our own nick: the state is left alone, the server closes the link
// itself.
void TIdIRC::HandleKill() {
  if (OnKill) OnKill(this, FSender, Token(2), Token(3));
}

// WALLOPS :text.
void TIdIRC::HandleWallops() {
  if (OnWallops) OnWallops(this, FSender, Token(2));
}

// PRIVMSG target :text. A target that is no channel of ours (a private message) gives nil.
void TIdIRC::HandlePrivMsg() {
  if (IsCTCPText(Token(3))) {
    ProcessCTCPQuery();
  } else if (OnMessage) {
    OnMessage(this, FSender, FChannels->Lookup(Token(2)), Token(3));
  }
}

// NOTICE target :text; a CTCP text here is an answer to one of our queries.
void TIdIRC::HandleNotice() {
  if (IsCTCPText(Token(3))) {
    ProcessCTCPReply();
  } else if (OnNotice) {
    OnNotice(this, FSender, FChannels->Lookup(Token(2)), Token(3));
  }
}

// JOIN channel. Our own join makes a fresh record (an old one of that name goes with its topic,
// modes and members) and asks for the channel's modes with "MODE #c " (the trailing blank comes
// from SendMode's pattern with empty modes). Our nick is not listed here: the names reply that
// follows the join lists us. Another user's join adds a member entry (no reference taken).
void TIdIRC::HandleJoin() {
  const std::string& name = Token(2);
  if (FSenderNick == FCurrentNick) {
    FChannels->Add(name)->SetActive(true);
    SendMode(name, "", "");  // OnSend may run owner code
    if (OnJoined) {
      if (TIdIRCChannel* channel = FChannels->Lookup(name)) OnJoined(this, channel);
    }
    return;
  }
  TIdIRCChannel* channel = FChannels->Lookup(name);
  if (!channel) return;
  channel->MemberJoined(FSender);  // cuJoin, unless already listed
  if (OnJoin) {
    if ((channel = FChannels->Lookup(name))) OnJoin(this, FSender, channel);
  }
}

// PART channel [:text]. Our own part: OnParted sees the record with Active false and CloseType
// ctParted, then the record is freed (by name: the handler may have removed it already).
void TIdIRC::HandlePart() {
  const std::string& name = Token(2);
  FSender->SetReason(Token(3));
  TIdIRCChannel* channel = FChannels->Lookup(name);
  if (!channel) return;
  if (FSenderNick == FCurrentNick) {
    channel->SetActive(false);
    channel->SetCloseType(ctParted);
    if (OnParted) OnParted(this, channel);
    FChannels->Remove(name);
    return;
  }
  channel->MemberParted(FSender);  // cuPart, then the entry goes
  if (OnPart) {
    if ((channel = FChannels->Lookup(name))) OnPart(this, FSender, channel);
  }
}

// KICK channel victim [:text]. The kick text becomes the kicker's Reason, and the victim's too.
// Whether the victim is us is decided byte for byte: "Me" is not "me", and then our own record
// (found case-insensitively) is the victim of an ordinary kick and the channel stays.
void TIdIRC::HandleKick() {
  const std::string& name = Token(2);
  const std::string& victimNick = Token(3);
  FSender->SetReason(Token(4));
  TIdIRCChannel* channel = FChannels->Lookup(name);
  if (!channel) return;
  if (victimNick == FCurrentNick) {
    channel->SetActive(false);
    channel->SetCloseType(ctKicked);
    if (OnKicked) OnKicked(this, FSender, channel);
    FChannels->Remove(name);
    return;
  }
  // The victim may be known to nobody; its own reference keeps the record for the whole kick.
  const irc_detail::TUserHold hold(*FUsers, victimNick, "");
  TIdIRCUser* victim = hold.User();
  victim->SetReason(FSender->Reason());
  if (OnKick) OnKick(this, FSender, victim, channel);  // the victim is still listed here
  if ((channel = FChannels->Lookup(name))) channel->MemberKicked(victim);  // cuKick
}

// MODE target modes [params...]. A channel of ours: OnChannelMode with the mode text, then the
// channel mode walk. Our own nick: OnUserMode (UserMode still the old set), the user mode walk,
// then OnUserModeChanged when it changed something. Anything else (another user's nick, a
// channel we are not in) is ignored.
void TIdIRC::HandleMode() {
  const std::string& target = Token(2);
  if (IsChannelName(target)) {
    int index = -1;
    if (!FChannels->Find(target, index)) return;
    if (OnChannelMode) {
      // "MODE #c +ov ann bob" gives "+ov ann bob"; empty parameter slots are left out.
      std::string modes = Token(3);
      for (int slot = 4; slot < TokenCount; ++slot) {
        const std::string& param = Token(slot);
        if (param.empty()) continue;
        modes += ' ';
        modes += param;
      }
      OnChannelMode(this, FSender, FChannels->Items(index), target, modes);
    }
    ParseChannelMode(2);  // looks the channel up itself; its result is of no use here
  } else if (target == FCurrentNick) {
    if (OnUserMode) OnUserMode(this, Token(3));
    if (ParseUserMode() && OnUserModeChanged) OnUserModeChanged(this);
  }
}

// NICK newnick. Our own: the current nick changes before OnNickChanged, so Nick reads the new one
// inside it. Another user's: OnNickChange while the record still has the old nick. Then every
// member entry of the old nick is renamed (cuNick per channel), and last the record itself.
//
// A rename of us to the empty nick is ignored, line and all: with an empty current nick every
// prefix without "!" (every server line) would count as our own, so a server's JOIN would make a
// channel and its PART would remove one of ours.
void TIdIRC::HandleNick() {
  const std::string& newNick = Token(2);
  if (FSenderNick == FCurrentNick && newNick.empty()) return;
  if (FSenderNick == FCurrentNick) {
    std::string oldNick = newNick;
    oldNick.swap(FCurrentNick);
    if (OnNickChanged) OnNickChanged(this, oldNick);
  } else if (OnNickChange) {
    OnNickChange(this, FSender, newNick);
  }
  FChannels->RenameMember(FSender, newNick);
  FUsers->Rename(FSender, newNick);
}

// QUIT :text. The record stays in the user registry; the line's reference is all that keeps it,
// and DispatchLine gives that back.
void TIdIRC::HandleQuit() {
  FSender->SetReason(Token(2));
  if (OnQuit) OnQuit(this, FSender);
  FChannels->MemberQuit(FSender);  // cuQuit per channel that lists the nick
}

// PING :token. Only the first parameter is echoed. OnPingPong follows also when the answer could
// not be written because the connection is closed (SendLine then reports through OnError).
void TIdIRC::HandlePing() {
  SendLine(irc_detail::FormatPattern("PONG :%s", {Token(2)}));
  if (OnPingPong) OnPingPong(this);
}

// TOPIC channel :text, for a channel of ours only. OnTopic gets the name as the registry holds
// it, which may differ in letter case from the line's.
void TIdIRC::HandleTopic() {
  const std::string& name = Token(2);
  TIdIRCChannel* channel = FChannels->Lookup(name);
  if (!channel) return;
  channel->SetTopic(Token(3));  // cuTopic
  if (OnTopic) {
    if ((channel = FChannels->Lookup(name))) {
      OnTopic(this, FSender, channel, channel->Name(), Token(3));
    }
  }
}

bool TIdIRC::IsChannelName(const std::string& AName) {
  if (AName.empty()) return false;
  const char c = AName.front();
  return c == '#' || c == '&' || c == '+' || c == '!';
}
