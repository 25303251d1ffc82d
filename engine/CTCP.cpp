// CTCP queries (inside PRIVMSG) and replies (inside NOTICE), the built-in answers, and the DCC
// offers that a query may carry. The component only reports offers; it opens no DCC connection.
#include <array>
#include <ctime>

#include "IRCPrivate.h"
#include "Locale.h"

namespace {

// Searched in index order; the indices are those of the handling below.
constexpr std::array<std::string_view, 10> CTCPCommands = {
    "ACTION",  "SOUND",      "PING", "FINGER", "USERINFO",
    "VERSION", "CLIENTINFO", "TIME", "ERROR",  "DCC"};
enum : int {
  ctcpAction,
  ctcpSound,
  ctcpPing,
  ctcpFinger,
  ctcpUserInfo,
  ctcpVersion,
  ctcpClientInfo,
  ctcpTime,
  ctcpError,
  ctcpDCC
};

constexpr std::array<std::string_view, 4> DCCKinds = {"SEND", "CHAT", "RESUME", "ACCEPT"};
enum : int { dccSend, dccChat, dccResume, dccAccept };

// The words of a DCC request that any kind reads: the kind and four more.
constexpr std::size_t DCCWordCount = 5;

template <std::size_t N>
int FindWord(const std::array<std::string_view, N>& ATable, const std::string& AWord) {
  for (std::size_t i = 0; i < N; ++i)
    if (ATable[i] == AWord) return static_cast<int>(i);
  return -1;
}

// A CTCP text cut into its two pieces.
struct TCTCPMessage {
  std::string Command;
  std::string Args;
};

// The cut is by position alone. The first byte is the opening delimiter; the last byte is taken
// as the closing one and dropped whatever it is, so a text that lost its closing delimiter loses
// its last real byte instead ("^AACTION waves" acts "wave"). Owners depend on exactly this cut,
// and a cut by position cannot be steered by delimiters or blanks that a peer hides inside the
// text. Nothing else is looked at: no search for a closing delimiter, no second message in one
// text, no low-level dequoting, no trimming, no change of case. The caller has checked that the
// text begins with the delimiter.
TCTCPMessage CutCTCP(const std::string& AText) {
  // [AFirst, ALast) in 0-based positions; empty when the range ends before it begins.
  const auto range = [&](std::size_t AFirst, std::size_t ALast) {
    return ALast > AFirst ? AText.substr(AFirst, ALast - AFirst) : std::string();
  };
  const std::size_t last = AText.empty() ? 0 : AText.size() - 1;  // the dropped byte
  const std::size_t blank = AText.find(' ');
  if (blank == std::string::npos) return {range(1, last), {}};
  return {range(1, blank), range(blank + 1, last)};
}

// The sender's reference for the length of one CTCP message, given back also when a handler
// throws.
class TUserReference {
 public:
  TUserReference(TIdIRCUsers& AUsers, const std::string& ANick, const std::string& AAddress)
      : FUsers(AUsers), FUser(AUsers.Add(ANick, AAddress)) {}
  ~TUserReference() { FUsers.Release(FUser); }
  TUserReference(const TUserReference&) = delete;
  TUserReference& operator=(const TUserReference&) = delete;
  TIdIRCUser* User() const { return FUser; }

 private:
  TIdIRCUsers& FUsers;
  TIdIRCUser* FUser;
};

}  // namespace

std::string irc_detail::CTCPTimeText(const std::tm& ATime) {
  std::string text = FormatShortDate(ATime);
  if (ATime.tm_hour != 0 || ATime.tm_min != 0 || ATime.tm_sec != 0) {
    text += ' ';
    text += FormatLongTime(ATime);
  }
  return text;
}

int TIdIRC::FindCTCPCommand(const std::string& Command) {
  return FindWord(CTCPCommands, Command);
}

int TIdIRC::FindDCCKind(const std::string& Kind) {
  return FindWord(DCCKinds, Kind);
}

// Main thread, inside a PRIVMSG whose text (slot 3) begins with the delimiter. Every answer goes
// to the sender's nick, never to the channel the query was sent to; the answer texts are read
// after OnCTCPQuery returns, so its handler can change them for the query at hand.
void TIdIRC::ProcessCTCPQuery() {
  const TCTCPMessage message = CutCTCP(Token(3));
  bool ASuppress = false;
  const TUserReference sender(*FUsers, FSenderNick, FSenderAddress);
  // Kept aside: the answer target must not follow anything a handler does to the line state.
  const std::string target = FSenderNick;
  const int index = FindCTCPCommand(message.Command);

  if (index == ctcpAction) {
    if (OnAction) OnAction(this, sender.User(), FChannels->Lookup(Token(2)), message.Args);
    return;
  }
  if (index == ctcpDCC) {
    ProcessDCCRequest(message.Args);
    return;
  }
  if (OnCTCPQuery)
    OnCTCPQuery(this, sender.User(), FChannels->Lookup(Token(2)), message.Command, message.Args,
                ASuppress);
  if (ASuppress) return;

  switch (index) {
    case ctcpPing:
      SendCTCPReply(target, message.Command, message.Args);
      break;
    case ctcpFinger:
      SendCTCPReply(target, message.Command, FReplies->Finger());
      break;
    case ctcpUserInfo:
      SendCTCPReply(target, message.Command, FReplies->UserInfo());
      break;
    case ctcpVersion:
      SendCTCPReply(target, message.Command, FReplies->Version());
      break;
    case ctcpClientInfo:
      SendCTCPReply(target, message.Command, FReplies->ClientInfo());
      break;
    case ctcpTime: {
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      SendCTCPReply(
          target, message.Command,
          irc_detail::FormatPattern("Local time is %s", {irc_detail::CTCPTimeText(local)}));
      break;
    }
    default:
      break;  // SOUND, ERROR and unknown words have no built-in answer
  }
}

// Main thread, inside a NOTICE whose text (slot 3) begins with the delimiter: another client's
// answer to one of our queries. Nothing is ever sent back; a "DCC" reply is not reported.
void TIdIRC::ProcessCTCPReply() {
  const TCTCPMessage message = CutCTCP(Token(3));
  const TUserReference sender(*FUsers, FSenderNick, FSenderAddress);
  if (FindCTCPCommand(message.Command) != ctcpDCC && OnCTCPReply)
    OnCTCPReply(this, sender.User(), FChannels->Lookup(Token(2)), message.Command, message.Args);
}

// Main thread, from ProcessCTCPQuery. Every blank ends a word, so two blanks in a row give an
// empty word and k blanks give k + 1 words; words are passed on as the text they are (the
// address stays a decimal number, port, size and position stay texts, a quoted file name is cut
// like any other text). A request with fewer words than its kind reads still raises its event,
// with the empty text for each missing word: the offer is the owner's to judge.
void TIdIRC::ProcessDCCRequest(const std::string& Args) {
  std::array<std::string, DCCWordCount> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i < DCCWordCount; ++i) {
    const std::size_t blank = Args.find(' ', start);
    words[i] = Args.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
    if (blank == std::string::npos) break;  // that was the last word
    start = blank + 1;
  }
  const std::string& nick = FSenderNick;
  switch (FindDCCKind(words[0])) {
    case dccSend:
      if (OnDCCSend) OnDCCSend(this, nick, words[2], words[3], words[1], words[4]);
      break;
    case dccChat:
      if (OnDCCChat) OnDCCChat(this, nick, words[2], words[3]);
      break;
    case dccResume:
      if (OnDCCResume) OnDCCResume(this, nick, words[2], words[1], words[3]);
      break;
    case dccAccept:
      if (OnDCCAccept) OnDCCAccept(this, nick, words[2], words[1], words[3]);
      break;
    default:
      break;  // an unknown kind, a lower-case one included, is ignored without a report
  }
}
