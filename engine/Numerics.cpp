// Numeric replies: registration, names, the channel list, topics, errors and OnSystem reports.
//
// Threads: everything here runs on the main thread, inside DispatchLine, for one line at a time.
// Nothing blocks except the owner's event handlers.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "IRCPrivate.h"

using irc_detail::FormatPattern;

namespace {

// Reply numbers, named after RFC 1459 section 6 where it names them and after the common server
// extensions where it does not (MAP, STATSCONN, LOCALUSERS, GLOBALUSERS, WHOISREGNICK,
// CREATIONTIME, 614). Only the numbers that begin or end a row of the table below are listed.
enum TReplyNumber : int {
  RPL_WELCOME = 1,
  RPL_MYINFO = 4,
  RPL_MAP = 6,
  RPL_MAPEND = 7,
  RPL_TRACELINK = 200,
  RPL_TRACESERVER = 206,
  RPL_TRACENEWTYPE = 208,
  RPL_STATSLINKINFO = 211,
  RPL_STATSKLINE = 216,
  RPL_STATSYLINE = 218,
  RPL_ENDOFSTATS = 219,
  RPL_UMODEIS = 221,
  RPL_STATSLLINE = 241,
  RPL_STATSHLINE = 244,
  RPL_STATSCONN = 250,
  RPL_LUSERME = 255,
  RPL_ADMINME = 256,
  RPL_ADMINEMAIL = 259,
  RPL_TRACELOG = 261,
  RPL_LOCALUSERS = 265,
  RPL_GLOBALUSERS = 266,
  RPL_AWAY = 301,
  RPL_USERHOST = 302,
  RPL_ISON = 303,
  RPL_UNAWAY = 305,
  RPL_NOWAWAY = 306,
  RPL_WHOISREGNICK = 307,
  RPL_WHOISUSER = 311,
  RPL_WHOISSERVER = 312,
  RPL_WHOISOPERATOR = 313,
  RPL_WHOWASUSER = 314,
  RPL_ENDOFWHO = 315,
  RPL_WHOISIDLE = 317,
  RPL_ENDOFWHOIS = 318,
  RPL_WHOISCHANNELS = 319,
  RPL_LISTSTART = 321,
  RPL_LIST = 322,
  RPL_LISTEND = 323,
  RPL_CHANNELMODEIS = 324,
  RPL_CREATIONTIME = 329,
  RPL_NOTOPIC = 331,
  RPL_TOPIC = 332,
  RPL_INVITING = 341,
  RPL_SUMMONING = 342,
  RPL_VERSION = 351,
  RPL_WHOREPLY = 352,
  RPL_NAMREPLY = 353,
  RPL_LINKS = 364,
  RPL_ENDOFLINKS = 365,
  RPL_ENDOFNAMES = 366,
  RPL_BANLIST = 367,
  RPL_ENDOFBANLIST = 368,
  RPL_ENDOFWHOWAS = 369,
  RPL_INFO = 371,
  RPL_MOTD = 372,
  RPL_ENDOFINFO = 374,
  RPL_MOTDSTART = 375,
  RPL_ENDOFMOTD = 376,
  RPL_YOUREOPER = 381,
  RPL_REHASHING = 382,
  RPL_TIME = 391,
  RPL_USERSSTART = 392,
  RPL_NOUSERS = 395,
  ERR_NOSUCHNICK = 401,
  ERR_NONICKNAMEGIVEN = 431,
  ERR_ERRONEUSNICKNAME = 432,
  ERR_NICKNAMEINUSE = 433,
  ERR_USERSDONTMATCH = 502,
  RPL_WHOISEXTRA = 614,
};

// What a row does besides (or instead of) its report.
enum TReplyAction : std::uint8_t {
  raReport,         // the OnSystem report alone
  raWelcome,        // 1-4: server name, registered, report
  raMotdStart,      // 375: registered, report
  raAway,           // 301
  raUnAway,         // 305
  raNowAway,        // 306
  raListStart,      // 321
  raListEntry,      // 322
  raListEnd,        // 323
  raChannelModeIs,  // 324
  raNoTopic,        // 331
  raTopic,          // 332
  raInviting,       // 341
  raNamReply,       // 353
  raLinks,          // 364
  raEndOfNames,     // 366
  raError,          // 401-502
};

// How the content of a report is made.
enum TReplyContent : std::uint8_t {
  rcNone,       // no report
  rcParamText,  // the parameter text as it stands
  rcSlot,       // one token slot as it stands
  rcPattern,    // a pattern whose "%s" are filled with the listed slots, in order
  rcTime,       // 391: the server name, then the time text wherever the server put it
};

}  // namespace

// One row of the reply table: the numbers First..Last (both included). A null Category means the
// command text itself is the category word (329).
struct TIdIRCNumericReply {
  int First;
  int Last;
  TReplyAction Action;
  const char* Category;
  TReplyContent Content;
  const char* Pattern;
  std::int8_t Slots[5];
};

namespace {

// Sorted by number, ranges disjoint. A number in no row is an unknown command.
constexpr TIdIRCNumericReply kReplies[] = {
    {RPL_WELCOME, RPL_MYINFO, raWelcome, "WELCOME", rcParamText, nullptr, {}},
    {RPL_MAP, RPL_MAPEND, raReport, "MAP", rcSlot, nullptr, {3}},
    {RPL_TRACELINK, RPL_TRACESERVER, raReport, "TRACE", rcParamText, nullptr, {}},
    {RPL_TRACENEWTYPE, RPL_TRACENEWTYPE, raReport, "TRACE", rcParamText, nullptr, {}},
    {RPL_STATSLINKINFO, RPL_STATSKLINE, raReport, "STATS", rcParamText, nullptr, {}},
    {RPL_STATSYLINE, RPL_STATSYLINE, raReport, "STATS", rcParamText, nullptr, {}},
    {RPL_ENDOFSTATS, RPL_ENDOFSTATS, raReport, "STATS", rcPattern, "%s %s", {3, 4}},
    // The target nick and its modes: slot 2 is the nick the reply is about here.
    {RPL_UMODEIS, RPL_UMODEIS, raReport, "UMODE", rcPattern, "%s %s", {2, 3}},
    {RPL_STATSLLINE, RPL_STATSHLINE, raReport, "STATS", rcParamText, nullptr, {}},
    {RPL_STATSCONN, RPL_LUSERME, raReport, "LUSER", rcPattern, "%s %s", {3, 4}},
    {RPL_ADMINME, RPL_ADMINEMAIL, raReport, "ADMIN", rcParamText, nullptr, {}},
    {RPL_TRACELOG, RPL_TRACELOG, raReport, "TRACE", rcParamText, nullptr, {}},
    {RPL_LOCALUSERS, RPL_GLOBALUSERS, raReport, "LUSER", rcSlot, nullptr, {3}},
    {RPL_AWAY, RPL_AWAY, raAway, nullptr, rcNone, nullptr, {}},
    {RPL_USERHOST, RPL_USERHOST, raReport, "USERHOST", rcSlot, nullptr, {3}},
    {RPL_ISON, RPL_ISON, raReport, "ISON", rcSlot, nullptr, {3}},
    {RPL_UNAWAY, RPL_UNAWAY, raUnAway, nullptr, rcNone, nullptr, {}},
    {RPL_NOWAWAY, RPL_NOWAWAY, raNowAway, nullptr, rcNone, nullptr, {}},
    {RPL_WHOISREGNICK, RPL_WHOISREGNICK, raReport, "WHOIS", rcPattern, "%s %s", {3, 4}},
    {RPL_WHOISUSER,
     RPL_WHOISUSER,
     raReport,
     "WHOIS",
     rcPattern,
     "%s is %s@%s %s %s",
     {3, 4, 5, 6, 7}},
    {RPL_WHOISSERVER,
     RPL_WHOISSERVER,
     raReport,
     "WHOIS",
     rcPattern,
     "%s is using %s %s",
     {3, 4, 5}},
    {RPL_WHOISOPERATOR, RPL_WHOISOPERATOR, raReport, "WHOIS", rcPattern, "%s %s", {3, 4}},
    {RPL_WHOWASUSER,
     RPL_WHOWASUSER,
     raReport,
     "WHOWAS",
     rcPattern,
     "%s was %s@%s %s %s",
     {3, 4, 5, 6, 7}},
    {RPL_ENDOFWHO, RPL_ENDOFWHO, raReport, "WHO", rcPattern, "%s :%s", {3, 4}},
    {RPL_WHOISIDLE,
     RPL_WHOISIDLE,
     raReport,
     "WHOIS",
     rcPattern,
     "%s has been idle %s seconds, signed on at %s",
     {3, 4, 5}},
    {RPL_ENDOFWHOIS, RPL_ENDOFWHOIS, raReport, "WHOIS", rcPattern, "%s :%s", {3, 4}},
    {RPL_WHOISCHANNELS, RPL_WHOISCHANNELS, raReport, "WHOIS", rcPattern, "%s is on %s", {3, 4}},
    {RPL_LISTSTART, RPL_LISTSTART, raListStart, "LIST", rcPattern, "Start of LIST", {}},
    {RPL_LIST, RPL_LIST, raListEntry, nullptr, rcNone, nullptr, {}},
    {RPL_LISTEND, RPL_LISTEND, raListEnd, "LIST", rcSlot, nullptr, {3}},
    {RPL_CHANNELMODEIS, RPL_CHANNELMODEIS, raChannelModeIs, nullptr, rcNone, nullptr, {}},
    {RPL_CREATIONTIME, RPL_CREATIONTIME, raReport, nullptr, rcParamText, nullptr, {}},
    {RPL_NOTOPIC, RPL_NOTOPIC, raNoTopic, nullptr, rcNone, nullptr, {}},
    {RPL_TOPIC, RPL_TOPIC, raTopic, nullptr, rcNone, nullptr, {}},
    {RPL_INVITING, RPL_INVITING, raInviting, nullptr, rcNone, nullptr, {}},
    {RPL_SUMMONING, RPL_SUMMONING, raReport, "SUMMON", rcPattern, "%s has been summoned", {3}},
    {RPL_VERSION, RPL_VERSION, raReport, "VERSION", rcPattern, "%s %s %s", {3, 4, 5}},
    {RPL_WHOREPLY, RPL_WHOREPLY, raReport, "WHO", rcSlot, nullptr, {3}},
    // RFC 1459: "<channel> :[[@|+]<nick> [[@|+]<nick> [...]]]" after the channel kind.
    {RPL_NAMREPLY, RPL_NAMREPLY, raNamReply, "NAMES", rcPattern, "%s :%s", {4, 5}},
    {RPL_LINKS, RPL_LINKS, raLinks, nullptr, rcNone, nullptr, {}},
    {RPL_ENDOFLINKS, RPL_ENDOFLINKS, raReport, "LINKS", rcPattern, "%s %s", {3, 4}},
    {RPL_ENDOFNAMES, RPL_ENDOFNAMES, raEndOfNames, "NAMES", rcPattern, "%s :%s", {3, 4}},
    {RPL_BANLIST, RPL_BANLIST, raReport, "BANS", rcPattern, "%s %s", {3, 4}},
    {RPL_ENDOFBANLIST, RPL_ENDOFBANLIST, raReport, "BANS", rcPattern, "%s :%s", {3, 4}},
    {RPL_ENDOFWHOWAS, RPL_ENDOFWHOWAS, raReport, "WHOWAS", rcPattern, "%s :%s", {3, 4}},
    {RPL_INFO, RPL_INFO, raReport, "INFO", rcSlot, nullptr, {3}},
    {RPL_MOTD, RPL_MOTD, raReport, "MOTD", rcSlot, nullptr, {3}},
    {RPL_ENDOFINFO, RPL_ENDOFINFO, raReport, "INFO", rcSlot, nullptr, {3}},
    {RPL_MOTDSTART, RPL_MOTDSTART, raMotdStart, "MOTD", rcSlot, nullptr, {3}},
    {RPL_ENDOFMOTD, RPL_ENDOFMOTD, raReport, "MOTD", rcSlot, nullptr, {3}},
    {RPL_YOUREOPER, RPL_YOUREOPER, raReport, "OPER", rcSlot, nullptr, {3}},
    {RPL_REHASHING, RPL_REHASHING, raReport, "REHASH", rcPattern, "%s :%s", {3, 4}},
    {RPL_TIME, RPL_TIME, raReport, "TIME", rcTime, nullptr, {}},
    {RPL_USERSSTART, RPL_NOUSERS, raReport, "USERS", rcSlot, nullptr, {3}},
    {ERR_NOSUCHNICK, ERR_USERSDONTMATCH, raError, nullptr, rcNone, nullptr, {}},
    {RPL_WHOISEXTRA, RPL_WHOISEXTRA, raReport, "WHOIS", rcSlot, nullptr, {3}},
};

}  // namespace

namespace {

constexpr int PlaceCount(std::string_view APattern) {
  int count = 0;
  for (std::size_t at = APattern.find("%s"); at != std::string_view::npos;
       at = APattern.find("%s", at + 2)) {
    ++count;
  }
  return count;
}

// Sorted, disjoint ranges (the lookup is a binary search), and no pattern with more places than
// its row lists slots.
constexpr bool TableIsWellFormed() {
  for (std::size_t i = 0; i < std::size(kReplies); ++i) {
    const TIdIRCNumericReply& row = kReplies[i];
    if (row.First > row.Last) return false;
    if (i > 0 && kReplies[i - 1].Last >= row.First) return false;
    if (row.Content == rcPattern &&
        (row.Pattern == nullptr || PlaceCount(row.Pattern) > int(std::size(row.Slots)))) {
      return false;
    }
  }
  return true;
}
static_assert(TableIsWellFormed(),
              "the reply table is out of order or a pattern has too many places");

// The row that holds ANumeric, or nullptr.
const TIdIRCNumericReply* FindReply(int ANumeric) {
  const auto* row = std::lower_bound(
      std::begin(kReplies), std::end(kReplies), ANumeric,
      [](const TIdIRCNumericReply& ARow, int AValue) { return ARow.Last < AValue; });
  return row != std::end(kReplies) && row->First <= ANumeric ? row : nullptr;
}

// Fills each "%s" of APattern, in order, with the next slot of ASlots; slots are taken as they
// stand (an empty slot fills its place with nothing).
template <typename TSlotText>
std::string FillPattern(std::string_view APattern, const std::int8_t* ASlots,
                        const TSlotText& ASlotText) {
  std::string out;
  out.reserve(APattern.size() + 64);
  for (std::size_t i = 0; i < APattern.size(); ++i) {
    if (APattern[i] == '%' && i + 1 < APattern.size() && APattern[i + 1] == 's') {
      out += ASlotText(*ASlots++);
      ++i;
    } else {
      out += APattern[i];
    }
  }
  return out;
}

// Only the letters a to z change: the comparison must not depend on the locale or on bytes of
// other character sets.
char AsciiUpper(char AChar) {
  return AChar >= 'a' && AChar <= 'z' ? char(AChar - 'a' + 'A') : AChar;
}

bool SameIgnoringAsciiCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
           return AsciiUpper(x) == AsciiUpper(y);
         });
}

const std::string kNoAddress;  // the names reply carries no user@host

}  // namespace

// Main thread, from DispatchLine: one numeric reply, with the sender's record held in FSender.
void TIdIRC::ProcessNumeric(int ANumeric) {
  const TIdIRCNumericReply* reply = FindReply(ANumeric);
  if (reply == nullptr) {
    if (OnUnknownCommand) OnUnknownCommand(this, FSender, FCommand, FContent);
    return;
  }
  switch (reply->Action) {
    case raReport:
      ReportNumeric(ANumeric, *reply);
      break;
    case raWelcome:
    case raMotdStart:
      HandleRegistered(ANumeric, *reply);
      break;
    case raAway:
      HandleAwayReply();
      break;
    case raUnAway:
      HandleAwayState(false);
      break;
    case raNowAway:
      HandleAwayState(true);
      break;
    case raListStart:
      HandleListStart(ANumeric, *reply);
      break;
    case raListEntry:
      HandleListEntry();
      break;
    case raListEnd:
      HandleListEnd(ANumeric, *reply);
      break;
    case raChannelModeIs:
      HandleChannelModeIs();
      break;
    case raNoTopic:
      HandleNoTopic();
      break;
    case raTopic:
      HandleTopicReply();
      break;
    case raInviting:
      HandleInviting();
      break;
    case raNamReply:
      HandleNamesReply(ANumeric, *reply);
      break;
    case raLinks:
      HandleLinks();
      break;
    case raEndOfNames:
      HandleEndOfNames(ANumeric, *reply);
      break;
    case raError:
      HandleErrorReply(ANumeric);
      break;
  }
}

// The OnSystem report of a row. Its content is built only when a handler will read it.
void TIdIRC::ReportNumeric(int ANumeric, const TIdIRCNumericReply& AReply) {
  if (!OnSystem || AReply.Content == rcNone) return;
  const auto raise = [&](const std::string& AContent) {
    if (AReply.Category == nullptr) {
      OnSystem(this, FSender, ANumeric, FCommand, AContent);
    } else {
      OnSystem(this, FSender, ANumeric, std::string(AReply.Category), AContent);
    }
  };
  switch (AReply.Content) {
    case rcNone:
      break;
    case rcParamText:
      raise(FContent);
      break;
    case rcSlot:
      raise(Token(AReply.Slots[0]));
      break;
    case rcPattern:
      raise(FillPattern(AReply.Pattern, AReply.Slots,
                        [this](int ASlot) -> const std::string& { return Token(ASlot); }));
      break;
    case rcTime: {
      // RFC 1459 4.3.4 gives "<server> :<time>", but some servers leave the name out: the time
      // text is slot 4 when slot 3 repeats the prefix, else slot 3.
      const std::string& server = Token(0);
      const std::string& time = SameIgnoringAsciiCase(Token(3), server) ? Token(4) : Token(3);
      raise(FormatPattern("%s :%s", {server, time}));
      break;
    }
  }
}

// 1-4 and 375: the server has accepted the registration.
void TIdIRC::HandleRegistered(int ANumeric, const TIdIRCNumericReply& AReply) {
  // For a server's line the address is its whole prefix; Connect puts it into the next USER line.
  if (AReply.Action == raWelcome) FServerName = FSenderAddress;
  // Before the events: a handler that disconnects must find the rejoin already done or gone.
  if (!FRegisteredOnce) {
    FRegisteredOnce = true;
    if (!Registered()) return;
  }
  SetState(lsRegistered);
  ReportNumeric(ANumeric, AReply);
}

// 301, RFC 1459 "<nick> :<away message>". The text is stored in the record of the line's sender
// (the server's), which is the record OnAway receives; the away user's nick is passed nowhere.
void TIdIRC::HandleAwayReply() {
  if (FSender != nullptr) FSender->SetReason(Token(4));
  if (OnAway) OnAway(this, FSender);
}

// 305 and 306: the server confirms our own away state.
void TIdIRC::HandleAwayState(bool AAway) {
  FAway = AAway;
  const TIdIRCOnAwayChange& handler = AAway ? OnNowAway : OnUnAway;
  if (handler) handler(this, Token(3));
}

// 321: a listing starts. The buffer is only kept for a listener.
void TIdIRC::HandleListStart(int ANumeric, const TIdIRCNumericReply& AReply) {
  if (OnList) {
    FListBuffer.Clear();
    FListPosition = 0;
    OnList(this, FListBuffer, FListPosition, false);
  }
  ReportNumeric(ANumeric, AReply);
}

// 322, RFC 1459 "<channel> <# visible> :<topic>". Without a listener the entry is dropped: a
// whole network's listing is large and nobody would read it.
void TIdIRC::HandleListEntry() {
  if (!OnList) return;
  FListBuffer.Add(FormatPattern("%s %s %s", {Token(3), Token(4), Token(5)}));
  // One call per 40 new entries. The position then becomes the index of the last entry handed
  // over (not the count), so each later batch starts with the previous batch's last entry.
  if (FListBuffer.Count() - FListPosition == 40) {
    OnList(this, FListBuffer, FListPosition, false);
    FListPosition = FListBuffer.Count() - 1;
  }
}

// 323: the listing ends; the report comes first, then the whole buffer as the last batch.
void TIdIRC::HandleListEnd(int ANumeric, const TIdIRCNumericReply& AReply) {
  ReportNumeric(ANumeric, AReply);
  if (!OnList) return;
  OnList(this, FListBuffer, FListPosition, true);
  FListBuffer.Clear();
  FListPosition = 0;
}

// 324, RFC 1459 "<channel> <mode> <mode params>".
void TIdIRC::HandleChannelModeIs() {
  if (OnChannelMode) {
    std::string modes = Token(4);
    for (int slot = 5; slot < TokenCount; ++slot) {
      const std::string& param = Token(slot);
      if (param.empty()) continue;
      modes += ' ';
      modes += param;
    }
    OnChannelMode(this, nullptr, FChannels->Lookup(Token(3)), Token(3), modes);
  }
  // Looks the channel up itself, so a record removed by the handler above is never touched.
  ParseChannelMode(3);
}

// 331, RFC 1459 "<channel> :No topic is set". Only about a channel we hold.
void TIdIRC::HandleNoTopic() {
  TIdIRCChannel* channel = FChannels->Lookup(Token(3));
  if (channel == nullptr) return;
  channel->SetTopic(std::string());
  if (!OnNoTopic) return;
  // The cuTopic handler may have removed the record: look it up again rather than reuse it.
  channel = FChannels->Lookup(Token(3));
  if (channel != nullptr) OnNoTopic(this, channel, Token(4));
}

// 332, RFC 1459 "<channel> :<topic>". Raised also for a channel we do not hold (nil channel).
void TIdIRC::HandleTopicReply() {
  if (TIdIRCChannel* channel = FChannels->Lookup(Token(3))) channel->SetTopic(Token(4));
  // Looked up again: the cuTopic handler may have removed the record.
  if (OnTopic) OnTopic(this, FSender, FChannels->Lookup(Token(3)), Token(3), Token(4));
}

// 341, RFC 1459 "<channel> <nick>"; handed over as slot 3 the nick, slot 4 the channel.
void TIdIRC::HandleInviting() {
  if (OnInviting) OnInviting(this, Token(3), Token(4));
}

// 353, RFC 1459 "<channel kind> <channel> :[[@|+]<nick> [[@|+]<nick> [...]]]".
void TIdIRC::HandleNamesReply(int ANumeric, const TIdIRCNumericReply& AReply) {
  ReportNumeric(ANumeric, AReply);  // before the names are taken: it carries the whole list
  TIdIRCChannel* channel = FChannels->Lookup(Token(4));
  if (channel == nullptr) return;
  // Each name up to a blank is one member; the text after the last blank is the last name, so a
  // trailing blank adds nothing.
  channel->AddMembers(Token(5), kNoAddress);  // raises nothing, so the record stays valid
  // A copy: the handler may remove the record, and the record's own handler with it.
  const TIdIRCOnChannelUpdate update = channel->OnChannelUpdate();
  if (update) update(channel, cuNames, nullptr, 0);
}

// 364, RFC 1459 "<mask> <server> :<hopcount> <server info>". The event takes slot 4 as its mask
// and slot 3 as its server; the last slot is cut at its first blank.
void TIdIRC::HandleLinks() {
  if (!OnLinks) return;
  const std::string& info = Token(5);
  const std::size_t blank = info.find(' ');
  if (blank == std::string::npos) {
    OnLinks(this, Token(4), Token(3), std::string(), info);
  } else {
    OnLinks(this, Token(4), Token(3), info.substr(0, blank), info.substr(blank + 1));
  }
}

// 366, RFC 1459 "<channel> :End of /NAMES list". OnNames gets every user record the component
// holds (the sender's included), not only the channel's members.
void TIdIRC::HandleEndOfNames(int ANumeric, const TIdIRCNumericReply& AReply) {
  ReportNumeric(ANumeric, AReply);
  if (OnNames) OnNames(this, FUsers.get(), FChannels->Lookup(Token(3)));
}

// 401-502: errors are data, reported and never thrown.
void TIdIRC::HandleErrorReply(int ANumeric) {
  if (OnError) OnError(this, FSender, FCommand, FContent);
  // After registration a refused nick change simply leaves the current nick in place.
  if (ANumeric >= ERR_NONICKNAMEGIVEN && ANumeric <= ERR_NICKNAMEINUSE && FState == lsRegistering) {
    HandleNickInUse();
  }
}

// 431-433 during registration: the configured nick (sent by Connect) was refused; try AltNick,
// then whatever the owner offers, and give up when nothing is left.
void TIdIRC::HandleNickInUse() {
  if (FCurrentNick == FNick) {
    FCurrentNick = FAltNick;
  } else if (FCurrentNick == FAltNick) {
    if (OnNicksInUse) {
      OnNicksInUse(this, FCurrentNick);
      // The handler closed (or reopened) the connection itself: this registration is over, and
      // neither a NICK nor a second disconnect belongs to it any more.
      if (FState != lsRegistering) return;
    } else {
      FCurrentNick.clear();
    }
  }
  // A nick the owner chose equals neither, so it is kept and sent again on each further
  // refusal without asking again.
  if (!FCurrentNick.empty()) {
    SetNick(FCurrentNick);
  } else {
    Disconnect(true);
  }
}
