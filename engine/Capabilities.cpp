// Capability negotiation (IRCv3 CAP, version 302) and the SASL login (PLAIN, EXTERNAL) that runs
// inside it, while the server holds the registration back until CAP END.
//
// Threads: main thread only. Connect starts a negotiation, DispatchLine shows it each line
// (PreviewLine), before the line's own events. Nothing here blocks but the socket writes.
//
// The conversation, when a login or a capability is wanted:
//
//   C: CAP LS 302                         (before PASS, NICK and USER)
//   S: CAP * LS * :multi-prefix sasl=PLAIN,EXTERNAL      ("*": more lines follow)
//   S: CAP * LS :away-notify
//   C: CAP REQ :sasl multi-prefix         (only names the server offered)
//   S: CAP * ACK :sasl multi-prefix       (or NAK: none of that line's names)
//   C: AUTHENTICATE PLAIN
//   S: AUTHENTICATE +
//   C: AUTHENTICATE <base64, 400 bytes a line; "+" after a full last line or for no payload>
//   S: 900 / 903                          (success) or 902, 904, 905, 906, 908 (failure)
//   C: CAP END                            (registration completes)
//
// A server without CAP answers 421 or just welcomes the client: registration goes on as ever.
#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Exceptions.h"
#include "IRCPrivate.h"

using irc_detail::FormatPattern;

namespace {

enum TNegotiationReply : int {
  RPL_WELCOME = 1,
  RPL_ISUPPORT = 5,
  ERR_UNKNOWNCOMMAND = 421,
  RPL_LOGGEDIN = 900,
  ERR_NICKLOCKED = 902,
  RPL_SASLSUCCESS = 903,
  ERR_SASLFAIL = 904,
  ERR_SASLTOOLONG = 905,
  ERR_SASLABORTED = 906,
  RPL_SASLMECHS = 908,
};

constexpr std::string_view CapSASL = "sasl";
// AUTHENTICATE carries at most 400 bytes of base64 per line.
constexpr std::size_t AuthenticateChunk = 400;
// The names of one CAP REQ line; each line is acknowledged or refused as a whole.
constexpr std::size_t MaxRequestText = 400;
// Names kept from CAP LS: a server could announce without end.
constexpr std::size_t MaxOfferedCaps = 512;

// What OnSend shows for a line that carries (part of) a SASL payload.
const std::string MaskedAuthenticate = "AUTHENTICATE ****";

constexpr const char* RSSASLNoCap = "The server does not support capability negotiation";
constexpr const char* RSSASLNotOffered = "The server does not offer SASL";
constexpr const char* RSSASLRegistered = "The server registered the connection without a login";
constexpr const char* RSSASLFailed = "SASL login failed: %s";
constexpr const char* RSSASLUnknownMechanism =
    "Unknown SASL mechanism (PLAIN or EXTERNAL expected)";

// Blank-separated words of a capability list; empty words (two blanks) are skipped.
std::vector<std::string_view> Words(std::string_view AText) {
  std::vector<std::string_view> words;
  while (!AText.empty()) {
    const std::size_t blank = AText.find(' ');
    const std::string_view word = AText.substr(0, blank);
    if (!word.empty()) words.push_back(word);
    if (blank == std::string_view::npos) break;
    AText.remove_prefix(blank + 1);
  }
  return words;
}

bool Contains(const std::vector<std::string>& AList, std::string_view AName) {
  return std::find(AList.begin(), AList.end(), AName) != AList.end();
}

void Remove(std::vector<std::string>& AList, std::string_view AName) {
  AList.erase(std::remove(AList.begin(), AList.end(), AName), AList.end());
}

// Wipes a string that held a secret before its memory goes back to the heap.
struct TScrubbed {
  std::string Text;
  TScrubbed() = default;
  TScrubbed(const TScrubbed&) = delete;
  TScrubbed& operator=(const TScrubbed&) = delete;
  ~TScrubbed() { explicit_bzero(Text.data(), Text.capacity()); }
};

}  // namespace

enum TNegotiationPhase : std::uint8_t {
  npNone,            // no negotiation on this connection
  npListing,         // CAP LS sent, collecting the offer
  npRequesting,      // CAP REQ lines sent, waiting for each ACK or NAK
  npAuthenticating,  // AUTHENTICATE sent, waiting for the outcome
  npDone             // CAP END sent, or the server does without CAP
};

// The negotiation of the component's current connection. Lives as long as the component; Connect
// resets it in place (a handler may reconnect while a method of it runs, so it is never replaced).
class TIdIRCNegotiation {
 public:
  explicit TIdIRCNegotiation(TIdIRC& AIrc) : FIrc(AIrc) {}

  void Reset();
  void Start();
  // One received line; false when its handling closed or replaced the connection.
  bool Line(int ANumeric);
  const std::vector<std::string>& Enabled() const { return FEnabled; }

 private:
  bool LoginWanted() const { return !FIrc.FSASLMechanism.empty(); }
  bool HandleCap();
  bool HandleList(std::string_view AList, bool AMore);
  void Acknowledge(std::string_view AList);
  void HandleNew(std::string_view AList);
  void HandleAuthenticate();
  void SendPayload();
  int Request(const std::vector<std::string>& ANames);
  bool RequestsAnswered();
  bool Outcome(bool ASuccess, const std::string& AMessage);
  bool NoLogin(const char* AWhy);
  bool Report(bool ASuccess, const std::string& AMessage);
  void End();
  std::string ReplyText() const;

  TIdIRC& FIrc;
  TNegotiationPhase FPhase = npNone;
  std::vector<std::string> FOffered;  // names from CAP LS and CAP NEW, values dropped
  std::vector<std::string> FEnabled;  // names the server acknowledged
  int FPendingRequests = 0;
  bool FPayloadSent = false;
  bool FOutcomeReported = false;
  unsigned FGeneration = 0;  // counts resets, so a method can tell its connection was replaced
};

void TIdIRC::TNegotiationDeleter::operator()(TIdIRCNegotiation* ANegotiation) const {
  delete ANegotiation;
}

void TIdIRCNegotiation::Reset() {
  FPhase = npNone;
  FOffered.clear();
  FEnabled.clear();
  FPendingRequests = 0;
  FPayloadSent = false;
  FOutcomeReported = false;
  ++FGeneration;
}

void TIdIRCNegotiation::Start() {
  FPhase = npListing;
  FIrc.SendLine("CAP LS 302");
}

bool TIdIRCNegotiation::Line(int ANumeric) {
  if (FPhase == npNone) return true;
  if (ANumeric < 0) {
    if (FIrc.FCommand == "CAP") return HandleCap();
    if (FIrc.FCommand == "AUTHENTICATE" && FPhase == npAuthenticating) HandleAuthenticate();
    return true;
  }
  switch (ANumeric) {
    case RPL_WELCOME:
      // The server registered the client without waiting for CAP END: it ignored CAP LS, or it
      // does not hold registration back. Nothing is left to negotiate.
      if (FPhase == npDone) return true;
      {
        const bool listing = FPhase == npListing;
        FPhase = npDone;
        return NoLogin(listing ? RSSASLNoCap : RSSASLRegistered);
      }
    case ERR_UNKNOWNCOMMAND:
      if (FPhase != npListing || FIrc.Token(3) != "CAP") return true;
      // A server from before CAP: it registers the client on NICK and USER as ever.
      FPhase = npDone;
      return NoLogin(RSSASLNoCap);
    case RPL_LOGGEDIN:
    case RPL_SASLSUCCESS:
      if (FPhase != npAuthenticating) return true;
      return Outcome(true, ReplyText());
    case ERR_NICKLOCKED:
    case ERR_SASLFAIL:
    case ERR_SASLTOOLONG:
    case ERR_SASLABORTED:
    case RPL_SASLMECHS:
      if (FPhase != npAuthenticating) return true;
      return Outcome(false, ReplyText());
    default:
      return true;
  }
}

// CAP <target> <subcommand> [*] :<names>. With "*" before the list, more lines of the same
// subcommand follow (version 302).
bool TIdIRCNegotiation::HandleCap() {
  const std::string& sub = FIrc.Token(3);
  const bool more = FIrc.Token(4) == "*" && !FIrc.Token(5).empty();
  const std::string& list = more ? FIrc.Token(5) : FIrc.Token(4);
  if (sub == "LS") return FPhase == npListing ? HandleList(list, more) : true;
  if (sub == "ACK" || sub == "NAK") {
    if (sub == "ACK") Acknowledge(list);
    // A NAK refuses the whole line it answers, so only the count changes.
    if (more || FPhase != npRequesting || --FPendingRequests > 0) return true;
    return RequestsAnswered();
  }
  if (sub == "NEW") {
    HandleNew(list);
  } else if (sub == "DEL") {
    for (std::string_view name : Words(list)) {
      Remove(FEnabled, name);
      Remove(FOffered, name);
    }
  }
  return true;
}

bool TIdIRCNegotiation::HandleList(std::string_view AList, bool AMore) {
  for (std::string_view word : Words(AList)) {
    const std::string_view name = word.substr(0, word.find('='));
    if (FOffered.size() < MaxOfferedCaps && !Contains(FOffered, name)) {
      FOffered.emplace_back(name);
    }
  }
  if (AMore) return true;

  std::vector<std::string> wanted;
  if (LoginWanted() && Contains(FOffered, CapSASL)) wanted.emplace_back(CapSASL);
  for (const std::string& name : FIrc.FCapabilities) {
    if (Contains(FOffered, name) && !Contains(wanted, name)) wanted.push_back(name);
  }
  if (wanted.empty()) return RequestsAnswered();
  FPhase = npRequesting;
  FPendingRequests = Request(wanted);
  return true;
}

// "-name" in an ACK confirms that a capability was switched off.
void TIdIRCNegotiation::Acknowledge(std::string_view AList) {
  for (std::string_view name : Words(AList)) {
    if (name.front() == '-') {
      Remove(FEnabled, name.substr(1));
    } else if (!Contains(FEnabled, name)) {
      FEnabled.emplace_back(name);
    }
  }
}

// cap-notify (implied by version 302): a capability that appears later is requested when wanted.
// The login happens during registration only, so "sasl" is not requested here.
void TIdIRCNegotiation::HandleNew(std::string_view AList) {
  std::vector<std::string> wanted;
  for (std::string_view name : Words(AList)) {
    name = name.substr(0, name.find('='));
    if (FOffered.size() < MaxOfferedCaps && !Contains(FOffered, name)) {
      FOffered.emplace_back(name);
    }
    if (Contains(FIrc.FCapabilities, name) && !Contains(FEnabled, name) &&
        !Contains(wanted, name)) {
      wanted.emplace_back(name);
    }
  }
  if (wanted.empty()) return;
  const int lines = Request(wanted);
  if (FPhase == npRequesting) FPendingRequests += lines;
}

// Sends ANames in as few CAP REQ lines as fit; returns how many lines were sent.
int TIdIRCNegotiation::Request(const std::vector<std::string>& ANames) {
  int lines = 0;
  std::string text;
  for (const std::string& name : ANames) {
    if (!text.empty() && text.size() + 1 + name.size() > MaxRequestText) {
      FIrc.SendLine("CAP REQ :" + text);
      ++lines;
      text.clear();
    }
    if (!text.empty()) text.push_back(' ');
    text += name;
  }
  if (!text.empty()) {
    FIrc.SendLine("CAP REQ :" + text);
    ++lines;
  }
  return lines;
}

// Every request has its answer: log in when "sasl" was granted, else end the negotiation.
bool TIdIRCNegotiation::RequestsAnswered() {
  if (LoginWanted()) {
    if (Contains(FEnabled, CapSASL)) {
      FPhase = npAuthenticating;
      FIrc.SendLine("AUTHENTICATE " + FIrc.FSASLMechanism);
      return true;
    }
    if (!NoLogin(RSSASLNotOffered)) return false;
  }
  End();
  return true;
}

// AUTHENTICATE + asks for the payload. PLAIN and EXTERNAL expect no other challenge: anything
// else, or a second request, is answered with "*", which aborts the exchange (906 follows).
void TIdIRCNegotiation::HandleAuthenticate() {
  if (FIrc.Token(2) != "+" || FPayloadSent) {
    FIrc.SendLine("AUTHENTICATE *");
    return;
  }
  FPayloadSent = true;
  SendPayload();
}

// PLAIN (RFC 4616): authorization id, NUL, user name, NUL, password; the account to act as is
// the user's own. EXTERNAL: empty, the server takes the identity from the TLS client certificate.
void TIdIRCNegotiation::SendPayload() {
  TScrubbed payload;
  if (FIrc.FSASLMechanism == "PLAIN") {
    payload.Text.reserve(2 * FIrc.FSASLUsername.size() + FIrc.FSASLPassword.size() + 2);
    payload.Text.append(FIrc.FSASLUsername).push_back('\0');
    payload.Text.append(FIrc.FSASLUsername).push_back('\0');
    payload.Text.append(FIrc.FSASLPassword);
  }
  TScrubbed encoded;
  encoded.Text = irc_detail::Base64Encode(payload.Text);
  if (encoded.Text.empty()) {
    FIrc.SendLine("AUTHENTICATE +");
    return;
  }
  TScrubbed line;
  for (std::size_t at = 0; at < encoded.Text.size(); at += AuthenticateChunk) {
    line.Text.assign("AUTHENTICATE ");
    line.Text.append(encoded.Text, at, AuthenticateChunk);
    FIrc.SendLineShown(line.Text, MaskedAuthenticate);
  }
  // A full last line could be followed by more: "+" says the payload ended.
  if (encoded.Text.size() % AuthenticateChunk == 0) FIrc.SendLine("AUTHENTICATE +");
}

bool TIdIRCNegotiation::Outcome(bool ASuccess, const std::string& AMessage) {
  if (FOutcomeReported) return true;
  FPhase = npDone;
  if (!Report(ASuccess, AMessage)) return false;
  if (ASuccess || FIrc.FSASLOptional) {
    End();
    return true;
  }
  // No CAP END: it would complete a registration that the owner asked not to have.
  FIrc.CloseForReason(FormatPattern(RSSASLFailed, {AMessage}));
  return false;
}

// The server cannot log the client in; registration goes on without a login.
bool TIdIRCNegotiation::NoLogin(const char* AWhy) {
  if (!LoginWanted() || FOutcomeReported) return true;
  return Report(false, AWhy);
}

// Raises OnSASLResult once; false when its handler closed or replaced the connection.
bool TIdIRCNegotiation::Report(bool ASuccess, const std::string& AMessage) {
  FOutcomeReported = true;
  if (!FIrc.OnSASLResult) return true;
  const unsigned generation = FGeneration;
  const bool connected = FIrc.Connected();
  FIrc.OnSASLResult(&FIrc, ASuccess, AMessage);
  return generation == FGeneration && (!connected || FIrc.Connected());
}

void TIdIRCNegotiation::End() {
  FPhase = npDone;
  FIrc.SendLine("CAP END");
}

// The reply's parameters after the target nick, blank-separated: "PLAIN,EXTERNAL are available
// SASL mechanisms" for 908.
std::string TIdIRCNegotiation::ReplyText() const {
  std::string text;
  for (int slot = 3; slot < TIdIRC::TokenCount; ++slot) {
    const std::string& token = FIrc.Token(slot);
    if (token.empty()) continue;
    if (!text.empty()) text.push_back(' ');
    text += token;
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// The component's side (main thread)

void TIdIRC::SetSASLMechanism(const std::string& AValue) {
  std::string upper = AValue;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!upper.empty() && upper != "PLAIN" && upper != "EXTERNAL") {
    // The text given is left out: a password typed into the wrong field stays out of messages.
    throw EComponentError(RSSASLUnknownMechanism);
  }
  FSASLMechanism = upper;
}

const std::vector<std::string>& TIdIRC::EnabledCapabilities() const {
  static const std::vector<std::string> none;
  return FNegotiation ? FNegotiation->Enabled() : none;
}

void TIdIRC::ResetServerState() {
  FISupport.clear();
  if (!FNegotiation) FNegotiation.reset(new TIdIRCNegotiation(*this));
  FNegotiation->Reset();
}

void TIdIRC::SendCapabilityRequest() {
  if (FSASLMechanism.empty() && FCapabilities.empty()) return;
  FNegotiation->Start();
}

bool TIdIRC::PreviewLine(int ANumeric) {
  if (ANumeric == RPL_ISUPPORT) ApplyISupport();
  return !FNegotiation || FNegotiation->Line(ANumeric);
}
