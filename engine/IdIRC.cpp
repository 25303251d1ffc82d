// The component TIdIRC: properties, connection lifecycle, the raw send and the outgoing commands.
#include <string_view>

#include "Exceptions.h"
#include "IRCPrivate.h"

using irc_detail::FormatPattern;

namespace {

// Resource strings of the component's defaults.
constexpr std::string_view RSIRCNick = "Nick";
constexpr std::string_view RSIRCAltNick = "OtherNick";
constexpr std::string_view RSIRCUserName = "username";
constexpr std::string_view RSIRCRealName = "Real name";
constexpr std::string_view RSIRCVersion = "TIdIRC 1.061 by Velmora";
constexpr std::string_view RSIRCClientInfo = "%s Non-visual component for 32-bit Wevra.";

constexpr int DefaultIRCPort = 6667;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TIdIRCReplies

void TIdIRCReplies::Assign(const TPersistent& Source) {
  // Any other kind of source is ignored without an error, as the streaming base expects.
  const auto* src = dynamic_cast<const TIdIRCReplies*>(&Source);
  if (src == nullptr || src == this) return;
  FFinger = src->FFinger;
  FVersion = src->FVersion;
  FUserInfo = src->FUserInfo;
  FClientInfo = src->FClientInfo;
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction (main thread)

TIdIRC::TIdIRC(TObject* AOwner)
    : FOwner(AOwner),
      FNick(RSIRCNick),
      FAltNick(RSIRCAltNick),
      FUsername(RSIRCUserName),
      FRealName(RSIRCRealName),
      FReplies(std::make_unique<TIdIRCReplies>()) {
  FReplies->SetVersion(std::string(RSIRCVersion));
  FReplies->SetClientInfo(FormatPattern(RSIRCClientInfo, {RSIRCVersion}));
  SetPort(DefaultIRCPort);
  // FState starts as lsClosed without OnStateChange: nobody can have bound a handler yet.
  FTokens.Reserve(TokenCount);
  for (int i = 0; i < TokenCount; ++i) FTokens.Add("");
  FChannels = std::make_unique<TIdIRCChannels>(this);
  FUsers = std::make_unique<TIdIRCUsers>(this);
}

TIdIRC::~TIdIRC() {
  if (Connected()) Disconnect(true);
  // Even after a server close the reader may still be alive, with its last line or its end
  // report queued for the main thread; detaching makes that queued call a no-op.
  DetachReader();
  // Channel member entries hold references on user records: channels go first.
  FChannels.reset();
  FUsers.reset();
  FOwnUser = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Properties (main thread)

const std::string& TIdIRC::Nick() const {
  return Connected() ? FCurrentNick : FNick;
}

void TIdIRC::SetNick(const std::string& AValue) {
  if (Connected()) {
    // Nothing is stored: FCurrentNick follows when the server confirms the change with NICK.
    SendLine(FormatPattern("NICK %s", {AValue}));
  } else if (AValue != FNick) {
    FNick = AValue;
  }
}

void TIdIRC::SetAltNick(const std::string& AValue) {
  if (AValue != FAltNick) FAltNick = AValue;
}

void TIdIRC::SetUsername(const std::string& AValue) {
  if (AValue != FUsername) FUsername = AValue;
}

void TIdIRC::SetRealName(const std::string& AValue) {
  if (AValue != FRealName) FRealName = AValue;
}

void TIdIRC::SetPassword(const std::string& AValue) {
  if (AValue != FPassword) FPassword = AValue;
}

void TIdIRC::SetUserMode(TIdIRCUserModes AValue) {
  // While connected the set mirrors what the server reported (mode walks); the owner can't
  // change it then, and it is never sent.
  if (!Connected() && !(AValue == FUserMode)) FUserMode = AValue;
}

void TIdIRC::SetState(TIdIRCLinkState AState) {
  if (AState == FState) return;
  FState = AState;
  if (OnStateChange) OnStateChange(this);
}

const std::string& TIdIRC::Token(int AIndex) const {
  static const std::string empty;
  return AIndex >= 0 && AIndex < TokenCount ? FTokens.Strings(AIndex) : empty;
}

// ---------------------------------------------------------------------------------------------
// Connection lifecycle (main thread)

// Main thread; blocks in the TCP connect and in the registration writes.
void TIdIRC::Connect(int ATimeout) {
  if (Connected()) Disconnect(true);
  // A reader whose server went away may still have a line or its end report queued; it must
  // never feed the connection that is about to open.
  DetachReader();
  ResetServerState();

  FChannels->Clear();
  FUsers->Clear();
  if (FLineDepth == 0) FreeRetiredRecords();
  FOwnUser = FUsers->Add(FNick, "");
  FCurrentNick = FNick;

  SetState(lsConnecting);
  // Blocks; on failure the platform's exception leaves here and the state stays lsConnecting.
  TIdTCPClient::Connect(ATimeout);
  SetState(lsRegistering);

  try {
    // Lines sent by this handler go out before the registration lines.
    if (OnConnect) OnConnect(this);
    // A reader may exist already when the OnConnect handler connected anew: it reads the current
    // socket, and a second reader on it would steal lines.
    if (Connected() && !FReadThread) {
      FReadThread = std::make_shared<TIdIRCReadThread>(this, Socket());
      FReadThread->Start();
    }
    const std::string localAddress = BoundIP().empty() ? LocalAddress() : BoundIP();
    const std::string& serverName = FServerName.empty() ? localAddress : FServerName;
    SendCapabilityRequest();
    // RFC 1459 4.1: PASS before NICK and USER.
    if (!FPassword.empty()) SendLine(FormatPattern("PASS %s", {FPassword}));
    SendLine(FormatPattern("NICK %s", {FNick}));
    SendLine(FormatPattern("USER %s %s %s :%s", {FUsername, localAddress, serverName, FRealName}));
  } catch (const EIdSocketError&) {
    throw EComponentError(irc_detail::RSIRCConnectFailed);
  }
  // The state stays lsRegistering until a welcome reply arrives.
}

void TIdIRC::Disconnect(bool AForce) {
  if (FDisconnecting) return;
  if (FState != lsRegistered && !AForce) return;
  struct TReentryGuard {
    bool& FFlag;
    explicit TReentryGuard(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
    ~TReentryGuard() { FFlag = false; }
  } guard(FDisconnecting);
  if (FOwnUser != nullptr) {
    TIdIRCUser* own = FOwnUser;
    FOwnUser = nullptr;
    FUsers->Release(own);
  }
  SetState(lsClosing);
  if (OnDisconnect) OnDisconnect(this);
  // Never waits for the reader: it may be blocked in Synchronize for the very hand-over that
  // called us (Disconnect from an event handler). Closing the socket below wakes a blocked read.
  DetachReader();
  TIdTCPConnection::Disconnect();  // closes the socket, raises OnDisconnected
  SetState(lsClosed);
  if (OnDisconnected) OnDisconnected(this);
}

void TIdIRC::FreeRetiredRecords() {
  FChannels->FreeRetired();
  FUsers->FreeRetired();
}

void TIdIRC::DetachReader() {
  if (!FReadThread) return;
  FReadThread->Detach();
  FReadThread->Terminate();
  FReadThread.reset();  // the thread holds itself while it runs and frees itself at its end
}

// Main thread, in the reader's last hand-over.
void TIdIRC::ReaderEnded(const std::shared_ptr<TIdSocket>& ASocket) {
  // The reader stopped on its own (server close, read error, over-long line, time-out, or an
  // exception while a line was handled). Close the connection as for a server close, so that
  // nobody keeps writing to a connection that no longer reads, and tell the owner once through
  // OnDisconnected. The state is left as it is, as for a server close.
  ConnectionLost(ASocket);
}

// ---------------------------------------------------------------------------------------------
// Lines in and out (main thread)

// Main thread, in the reader's hand-over; the reader waits until this returns.
void TIdIRC::ReceiveLine(const std::string& ALine) {
  if (FState == lsClosed) return;
  FReceivedLine = ALine;
  FRest = FReceivedLine;
  if (FReceivedLine.empty()) return;
  // A handler may reconnect (Connect clears the registry) while this line still holds records;
  // the records it retires live until the outermost line is done, also when a handler throws.
  struct TLineDepth {
    TIdIRC& FIrc;
    explicit TLineDepth(TIdIRC& AIrc) : FIrc(AIrc) { ++FIrc.FLineDepth; }
    ~TLineDepth() {
      if (--FIrc.FLineDepth == 0) FIrc.FreeRetiredRecords();
    }
  } depth(*this);
  if (OnReceive) OnReceive(this, FReceivedLine);
  DispatchLine();
}

// Main thread; blocks until every byte is written.
void TIdIRC::SendLine(const std::string& ACommand) {
  SendLineShown(ACommand, {});
}

// An empty AShown shows the text written.
void TIdIRC::SendLineShown(const std::string& ACommand, const std::string& AShown) {
  if (!Connected()) {
    if (OnError) OnError(this, nullptr, "", irc_detail::RSIRCNotConnected);
    return;
  }
  // A CR or LF inside the text would let it smuggle a second command onto the wire.
  std::string text;
  text.reserve(ACommand.size() + 2);
  for (char c : ACommand) {
    if (c != '\r' && c != '\n') text.push_back(c);
  }
  // WriteLn appends CR LF once more: every command is followed by an empty line.
  text.append("\r\n");
  WriteLn(text);
  text.resize(text.size() - 2);
  if (OnSend) OnSend(this, AShown.empty() ? text : AShown);
}

void TIdIRC::SendPrivMsg(const std::string& ATarget, const std::string& AText) {
  SendLine(FormatPattern("PRIVMSG %s :%s", {ATarget, AText}));
}

void TIdIRC::SendNotice(const std::string& ATarget, const std::string& AText) {
  SendLine(FormatPattern("NOTICE %s :%s", {ATarget, AText}));
}

void TIdIRC::SendCTCPReply(const std::string& ATarget, const std::string& ACommand,
                           const std::string& AReply) {
  // The CTCP text: 0x01, "%s %s" filled with the command and the reply, 0x01.
  SendNotice(ATarget, FormatPattern("\x01%s %s\x01", {ACommand, AReply}));
}

void TIdIRC::JoinChannel(const std::string& AChannel, const std::string& AKey) {
  if (AKey.empty()) {
    SendLine(FormatPattern("JOIN %s", {AChannel}));
  } else {
    SendLine(FormatPattern("JOIN %s %s", {AChannel, AKey}));
  }
}

void TIdIRC::PartChannel(const std::string& AChannel, const std::string& AReason) {
  if (AReason.empty()) {
    SendLine(FormatPattern("PART %s", {AChannel}));
  } else {
    SendLine(FormatPattern("PART %s :%s", {AChannel, AReason}));
  }
}

void TIdIRC::SendMode(const std::string& ATarget, const std::string& AModes,
                      const std::string& AParams) {
  if (AParams.empty()) {
    // An empty AModes leaves a trailing blank ("MODE #c "), which asks the server for the modes.
    SendLine(FormatPattern("MODE %s %s", {ATarget, AModes}));
  } else {
    SendLine(FormatPattern("MODE %s %s %s", {ATarget, AModes, AParams}));
  }
}
