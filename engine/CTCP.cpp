// CTCP queries (inside PRIVMSG) and replies (inside NOTICE), the built-in answers, and the DCC
// offers that a query may carry. The component only reports offers; it opens no DCC connection.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "IRCPrivate.h"
#include "Locale.h"

namespace {

// What a query does besides its report (OnCTCPQuery): an action is an event of its own, and a DCC
// request is handed to the DCC handling.
enum TCTCPKind : std::uint8_t { ckQuery, ckAction, ckDCC };

// The text of a built-in answer, read when the answer is built (after OnCTCPQuery, so that its
// handler can change the Replies texts for the query at hand).
using TCTCPAnswerText = std::string (*)(const TIdIRC& AIrc, const std::string& AArgs);

std::string LocalTimeAnswer(const TIdIRC&, const std::string&) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return irc_detail::FormatPattern("Local time is %s", {irc_detail::CTCPTimeText(local)});
}

// One row of the CTCP word table: the word, what a query of it does, and its built-in answer
// (nullptr: none).
struct TCTCPWord {
  std::string_view Word;
  TCTCPKind Kind;
  TCTCPAnswerText Answer;
};

// Searched in index order, which FindCTCPCommand gives. A new answer is one row.
constexpr TCTCPWord CTCPCommands[] = {
    {"ACTION", ckAction, nullptr},
    {"SOUND", ckQuery, nullptr},
    {"PING", ckQuery, [](const TIdIRC&, const std::string& AArgs) { return AArgs; }},
    {"FINGER", ckQuery,
     [](const TIdIRC& AIrc, const std::string&) { return AIrc.Replies().Finger(); }},
    {"USERINFO", ckQuery,
     [](const TIdIRC& AIrc, const std::string&) { return AIrc.Replies().UserInfo(); }},
    {"VERSION", ckQuery,
     [](const TIdIRC& AIrc, const std::string&) { return AIrc.Replies().Version(); }},
    {"CLIENTINFO", ckQuery,
     [](const TIdIRC& AIrc, const std::string&) { return AIrc.Replies().ClientInfo(); }},
    {"TIME", ckQuery, LocalTimeAnswer},
    {"ERROR", ckQuery, nullptr},
    {"DCC", ckDCC, nullptr},
};
static_assert(irc_detail::WordsAreDistinct(CTCPCommands), "a CTCP word is empty or listed twice");

// The words of a DCC request that any kind reads: the kind and four more.
constexpr std::size_t DCCWordCount = 5;
using TDCCWords = std::array<std::string, DCCWordCount>;

// One row of the DCC kind table: the kind word and the event it raises with the request's words
// (word 0 the kind; the others as the kind reads them).
struct TDCCKind {
  std::string_view Word;
  void (*Raise)(TIdIRC& AIrc, const std::string& ANick, const TDCCWords& AWords);
};

constexpr TDCCKind DCCKinds[] = {
    // SEND file address port size
    {"SEND",
     [](TIdIRC& AIrc, const std::string& ANick, const TDCCWords& W) {
       if (AIrc.OnDCCSend) AIrc.OnDCCSend(&AIrc, ANick, W[2], W[3], W[1], W[4]);
     }},
    // CHAT chat address port
    {"CHAT",
     [](TIdIRC& AIrc, const std::string& ANick, const TDCCWords& W) {
       if (AIrc.OnDCCChat) AIrc.OnDCCChat(&AIrc, ANick, W[2], W[3]);
     }},
    // RESUME file port position
    {"RESUME",
     [](TIdIRC& AIrc, const std::string& ANick, const TDCCWords& W) {
       if (AIrc.OnDCCResume) AIrc.OnDCCResume(&AIrc, ANick, W[2], W[1], W[3]);
     }},
    // ACCEPT file port position
    {"ACCEPT",
     [](TIdIRC& AIrc, const std::string& ANick, const TDCCWords& W) {
       if (AIrc.OnDCCAccept) AIrc.OnDCCAccept(&AIrc, ANick, W[2], W[1], W[3]);
     }},
};
static_assert(irc_detail::WordsAreDistinct(DCCKinds), "a DCC kind is empty or listed twice");

// The answer guard: at most GuardTotal automatic answers within GuardWindow, and at most
// GuardPerSender of them to one sender, so that a burst of queries (from one user or from many
// in a shared channel) cannot make the server drop us for flooding.
constexpr std::chrono::seconds GuardWindow{10};
constexpr std::size_t GuardTotal = 3;
constexpr std::size_t GuardPerSender = 2;

// What a server takes in one line, CR LF included (RFC 1459 2.3); ngircd closes the connection
// on a longer one.
constexpr std::size_t MaxLineBytes = 512;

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
  return irc_detail::FindWord(CTCPCommands, Command);
}

int TIdIRC::FindDCCKind(const std::string& Kind) {
  return irc_detail::FindWord(DCCKinds, Kind);
}

// Main thread, inside a PRIVMSG whose text (slot 3) begins with the delimiter. Every answer goes
// to the sender's nick, never to the channel the query was sent to; the answer texts are read
// after OnCTCPQuery returns, so its handler can change them for the query at hand.
void TIdIRC::ProcessCTCPQuery() {
  const TCTCPMessage message = CutCTCP(Token(3));
  bool ASuppress = false;
  const irc_detail::TUserHold sender(*FUsers, FSenderNick, FSenderAddress);
  // Kept aside: the answer must not follow anything a handler does to the line state.
  const std::string target = FSenderNick;
  const std::string origin = FSenderAddress.empty() ? FSenderNick : FSenderAddress;
  const int index = FindCTCPCommand(message.Command);
  const TCTCPKind kind = index >= 0 ? CTCPCommands[index].Kind : ckQuery;

  if (kind == ckAction) {
    if (OnAction) OnAction(this, sender.User(), FChannels->Lookup(Token(2)), message.Args);
    return;
  }
  if (kind == ckDCC) {
    ProcessDCCRequest(message.Args);
    return;
  }
  if (OnCTCPQuery)
    OnCTCPQuery(this, sender.User(), FChannels->Lookup(Token(2)), message.Command, message.Args,
                ASuppress);
  // SOUND, ERROR and unknown words have no built-in answer.
  if (ASuppress || index < 0 || CTCPCommands[index].Answer == nullptr) return;
  SendAutomaticAnswer(target, origin, message.Command,
                      CTCPCommands[index].Answer(*this, message.Args));
}

// Main thread. An answer whose line would pass the server's limit is never sent: the server would
// cut it or drop us for it, so one query with a long PING payload could disconnect us. With the
// guard on, an answer over its limits is not sent either (the query was still reported).
void TIdIRC::SendAutomaticAnswer(const std::string& ATarget, const std::string& AOrigin,
                                 const std::string& ACommand, const std::string& AReply) {
  // The bytes SendLine would write: the NOTICE of SendCTCPReply without its CR and LF bytes
  // (SendLine drops them), then CR LF.
  const std::string line = irc_detail::FormatPattern(
      "NOTICE %s :%s", {ATarget, irc_detail::FormatPattern("\x01%s %s\x01", {ACommand, AReply})});
  std::size_t bytes = 2;
  for (char c : line) bytes += c != '\r' && c != '\n';
  if (bytes > MaxLineBytes) return;
  if (FCTCPGuard && !GuardAdmits(AOrigin)) return;
  SendCTCPReply(ATarget, ACommand, AReply);
}

// Main thread. Whether the guard lets one more answer to AOrigin go out now; when it does, the
// answer counts from now on.
bool TIdIRC::GuardAdmits(const std::string& AOrigin) {
  const auto now = FCTCPClock ? FCTCPClock() : std::chrono::steady_clock::now();
  std::erase_if(FCTCPAnswers,
                [&](const TCTCPAnswerSent& AAnswer) { return now - AAnswer.At >= GuardWindow; });
  if (FCTCPAnswers.size() >= GuardTotal) return false;
  const auto toOrigin =
      std::count_if(FCTCPAnswers.begin(), FCTCPAnswers.end(),
                    [&](const TCTCPAnswerSent& A) { return A.Origin == AOrigin; });
  if (static_cast<std::size_t>(toOrigin) >= GuardPerSender) return false;
  FCTCPAnswers.push_back({now, AOrigin});
  return true;
}

// Main thread, inside a NOTICE whose text (slot 3) begins with the delimiter: another client's
// answer to one of our queries. Nothing is ever sent back; a "DCC" reply is not reported.
void TIdIRC::ProcessCTCPReply() {
  const TCTCPMessage message = CutCTCP(Token(3));
  const irc_detail::TUserHold sender(*FUsers, FSenderNick, FSenderAddress);
  const int index = FindCTCPCommand(message.Command);
  if ((index < 0 || CTCPCommands[index].Kind != ckDCC) && OnCTCPReply)
    OnCTCPReply(this, sender.User(), FChannels->Lookup(Token(2)), message.Command, message.Args);
}

// Main thread, from ProcessCTCPQuery. Every blank ends a word, so two blanks in a row give an
// empty word and k blanks give k + 1 words; words are passed on as the text they are (the
// address stays a decimal number, port, size and position stay texts, a quoted file name is cut
// like any other text). A request with fewer words than its kind reads still raises its event,
// with the empty text for each missing word: the offer is the owner's to judge.
void TIdIRC::ProcessDCCRequest(const std::string& Args) {
  TDCCWords words;
  std::size_t start = 0;
  for (std::size_t i = 0; i < DCCWordCount; ++i) {
    const std::size_t blank = Args.find(' ', start);
    words[i] = Args.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
    if (blank == std::string::npos) break;  // that was the last word
    start = blank + 1;
  }
  // An unknown kind, a lower-case one included, is ignored without a report.
  const int kind = FindDCCKind(words[0]);
  if (kind >= 0) DCCKinds[kind].Raise(*this, FSenderNick, words);
}
