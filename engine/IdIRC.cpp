// The component TIdIRC: properties, connection lifecycle, the raw send and the outgoing commands.
#include <string_view>
#include <utility>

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
  // Destroyed by an OnReceive handler: the intake of that line must not touch us afterwards.
  if (FAliveFlag != nullptr) *FAliveFlag = false;
  // No attempt and no keep-alive check may run on a destroyed component.
  FReconnectTimer.Cancel();
  FPingTimer.Cancel();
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

void TIdIRC::SetFloodControl(bool AValue) {
  TIdPacing pacing = Pacing();
  pacing.Enabled = AValue;
  SetPacing(pacing);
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

// Main thread; blocks in the TCP connect (and the name lookups), never on the peer afterwards.
void TIdIRC::Connect(int ATimeout) {
  // An attempt of AutoReconnect keeps its back-off and the channels to rejoin; the owner's own
  // Connect calls attempts off and starts over.
  if (!std::exchange(FAttemptConnecting, false)) {
    ++FConnectSerial;
    StopReconnecting();
    FJoinKeys.clear();
    FConnectTimeout = ATimeout;
  }
  FReconnectTimer.Cancel();
  FPingTimer.Cancel();
  FRegisteredOnce = false;
  if (Connected()) Disconnect(true);
  // A reader whose server went away may still have a line or its end report queued; it must
  // never feed the connection that is about to open.
  DetachReader();
  FDisconnectReason.clear();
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
    StartKeepAlive();
    const std::string localAddress = BoundIP().empty() ? LookupLocalAddress() : BoundIP();
    const std::string& serverName = FServerName.empty() ? localAddress : FServerName;
    SendCapabilityRequest();
    // RFC 1459 4.1: PASS before NICK and USER.
    if (!FPassword.empty()) SendLine(FormatPattern("PASS %s", {FPassword}));
    SendLine(FormatPattern("NICK %s", {FNick}));
    SendLine(FormatPattern("USER %s %s %s :%s", {FUsername, localAddress, serverName, FRealName}));
  } catch (const EIdSocketError&) {
    // A failure reported while the connection lived on would leave the caller with a half
    // registered, reading connection it believes failed: close it first, quietly.
    AbandonConnection();
    throw EComponentError(irc_detail::RSIRCConnectFailed);
  } catch (...) {
    AbandonConnection();
    throw;
  }
  // The state stays lsRegistering until a welcome reply arrives.
}

void TIdIRC::AbandonConnection() noexcept {
  FPingTimer.Cancel();
  DetachReader();
  if (FSocket) FSocket->Close();
  FLossReported = true;  // no OnDisconnected follows for this connection
}

std::string TIdIRC::LookupLocalAddress() {
  try {
    return FLocalAddressLookup ? FLocalAddressLookup() : LocalAddress();
  } catch (const EIdSocketError&) {
    // The machine's own name does not resolve (common in containers): the address this
    // connection actually leaves from is as good an answer.
    const std::string own = FSocket ? FSocket->LocalAddress() : std::string();
    if (own.empty()) throw;
    return own;
  }
}

void TIdIRC::Disconnect(bool AForce) {
  if (FDisconnecting) return;
  if (FState != lsRegistered && !AForce) {
    // Nothing to close; a scheduled attempt is called off all the same.
    if (FReconnectTimer.Pending()) {
      ++FConnectSerial;
      StopReconnecting();
    }
    return;
  }
  CloseForReason(std::string());
}

// Main thread. Disconnect(true) with AReason readable from DisconnectReason by the time
// OnDisconnected is raised (both times it is raised); Disconnect itself passes no reason.
void TIdIRC::CloseForReason(const std::string& AReason) {
  if (FDisconnecting) return;
  // Whatever happens next, nothing reconnects after a Disconnect (the owner's, or the engine's
  // own after a failed login).
  ++FConnectSerial;
  StopReconnecting();
  FPingTimer.Cancel();
  struct TReentryGuard {
    bool& FFlag;
    explicit TReentryGuard(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
    ~TReentryGuard() { FFlag = false; }
  } guard(FDisconnecting);
  FDisconnectReason = AReason;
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
  // Writes what is queued (for about 2 s at most), closes the socket, raises OnDisconnected.
  TIdTCPConnection::Disconnect();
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
void TIdIRC::ReaderEnded(const std::shared_ptr<TIdSocket>& ASocket, const std::string& AReason) {
  // The reader stopped on its own (server close, read error, over-long line, time-out, a write
  // side that failed, or an exception while a line was handled). Close the connection as for a
  // server close, so that nobody keeps writing to a connection that no longer reads, and tell
  // the owner once through OnDisconnected, with the reason readable by then. The state is left
  // as it is, as for a server close. AutoReconnect then schedules the next attempt.
  if (ASocket != FSocket || FLossReported) return;  // an older connection, or reported already
  FDisconnectReason = AReason;
  ConnectionDropped();
}

// ---------------------------------------------------------------------------------------------
// Lines in and out (main thread)

// Main thread, in the reader's hand-over; the reader waits until this returns.
void TIdIRC::ReceiveLine(std::string_view ALine) {
  if (FState == lsClosed) return;
  FReceivedLine.assign(ALine);  // keeps its storage from line to line
  FRest = FReceivedLine;
  if (FReceivedLine.empty()) return;
  // A handler may reconnect (Connect clears the registry) while this line still holds records;
  // the records it retires live until the outermost line is done, also when a handler throws.
  // An OnReceive handler may even destroy the component: the scope then touches nothing.
  struct TLineScope {
    TIdIRC& FIrc;
    bool FAlive = true;
    bool* FOuter;
    explicit TLineScope(TIdIRC& AIrc) : FIrc(AIrc), FOuter(AIrc.FAliveFlag) {
      FIrc.FAliveFlag = &FAlive;
      ++FIrc.FLineDepth;
    }
    ~TLineScope() {
      if (!FAlive) {
        if (FOuter != nullptr) *FOuter = false;
        return;
      }
      FIrc.FAliveFlag = FOuter;
      if (--FIrc.FLineDepth == 0) FIrc.FreeRetiredRecords();
    }
  } scope(*this);
  if (OnReceive) OnReceive(this, FReceivedLine);
  if (!scope.FAlive) return;
  DispatchLine();
}

// Main thread; never waits on the peer: what the socket does not take at once is queued and
// written by the reader thread.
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
  text.reserve(ACommand.size() + 4);
  for (char c : ACommand) {
    if (c != '\r' && c != '\n') text.push_back(c);
  }
  // Every command is followed by an empty line: CR LF twice.
  text.append("\r\n\r\n");
  // Under flood control a PONG skips the queue: a server drops a client that answers late.
  const bool urgent = text.compare(0, 5, "PONG ") == 0;
  // A peer that lets the queue overflow loses the connection; its reader reports that.
  if (!Socket()->Send(text, urgent)) return;
  text.resize(text.size() - 4);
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
  RememberJoinKeys(AChannel, AKey);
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
