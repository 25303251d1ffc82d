// Reaches the component's line state and internal operations from tests and benchmarks.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "IdIRC.h"

struct TIdIRCTestAccess {
  static void SetState(TIdIRC& AIrc, TIdIRCLinkState AState) { AIrc.SetState(AState); }
  // Puts the component into AState without raising OnStateChange (for feeding lines without a
  // connection).
  static void ForceState(TIdIRC& AIrc, TIdIRCLinkState AState) { AIrc.FState = AState; }
  static void SetCurrentNick(TIdIRC& AIrc, const std::string& ANick) { AIrc.FCurrentNick = ANick; }
  static const std::string& CurrentNick(const TIdIRC& AIrc) { return AIrc.FCurrentNick; }
  static const std::string& ServerName(const TIdIRC& AIrc) { return AIrc.FServerName; }
  static void SetServerName(TIdIRC& AIrc, const std::string& AName) { AIrc.FServerName = AName; }
  static const std::string& SenderNick(const TIdIRC& AIrc) { return AIrc.FSenderNick; }
  static const std::string& SenderAddress(const TIdIRC& AIrc) { return AIrc.FSenderAddress; }
  static const std::string& Command(const TIdIRC& AIrc) { return AIrc.FCommand; }
  static const std::string& Content(const TIdIRC& AIrc) { return AIrc.FContent; }
  static std::string_view Rest(const TIdIRC& AIrc) { return AIrc.FRest; }
  static const TStringList& Tokens(const TIdIRC& AIrc) { return AIrc.FTokens; }
  static const TStringList& ListBuffer(const TIdIRC& AIrc) { return AIrc.FListBuffer; }
  static int ListPosition(const TIdIRC& AIrc) { return AIrc.FListPosition; }
  static TIdIRCUser* OwnUser(const TIdIRC& AIrc) { return AIrc.FOwnUser; }
  // Cuts ALine into the line fields without dispatching it.
  static void Parse(TIdIRC& AIrc, const std::string& ALine) {
    AIrc.FReceivedLine = ALine;
    AIrc.FRest = AIrc.FReceivedLine;
    AIrc.ParseLine();
  }
  static int FindCommand(const TIdIRC& AIrc) { return AIrc.FindCommand(); }
  static int FindCTCPCommand(const std::string& ACommand) {
    return TIdIRC::FindCTCPCommand(ACommand);
  }
  static int FindDCCKind(const std::string& AKind) { return TIdIRC::FindDCCKind(AKind); }
  // Feeds one received line on the calling thread, as the reader's hand-over would.
  static void Feed(TIdIRC& AIrc, const std::string& ALine) { AIrc.ReceiveLine(ALine); }
  static bool ParseChannelMode(TIdIRC& AIrc, int ASlot) { return AIrc.ParseChannelMode(ASlot); }
  static bool ParseUserMode(TIdIRC& AIrc) { return AIrc.ParseUserMode(); }
  // Renames a user record in place, as the NICK handler does.
  static void RenameUser(TIdIRC& AIrc, TIdIRCUser* AUser, const std::string& ANewNick) {
    AIrc.Users().Rename(AUser, ANewNick);
  }
  // Replaces the host name lookup behind USER's local address.
  static void SetLocalAddressLookup(TIdIRC& AIrc, std::function<std::string()> ALookup) {
    AIrc.FLocalAddressLookup = std::move(ALookup);
  }
  // The clock the CTCP answer guard reads.
  static void SetCTCPClock(TIdIRC& AIrc,
                           std::function<std::chrono::steady_clock::time_point()> AClock) {
    AIrc.FCTCPClock = std::move(AClock);
  }
  // Starts the capability negotiation as Connect does, without a connection (its CAP LS then
  // goes to OnError as "Not connected to server.").
  static void StartNegotiation(TIdIRC& AIrc) {
    AIrc.ResetServerState();
    AIrc.SendCapabilityRequest();
  }
  // The back-off's random source: a fraction in [0, 1) of the quarter that jitter may add.
  static void SetReconnectJitter(TIdIRC& AIrc, std::function<double()> AJitter) {
    AIrc.FReconnectJitter = std::move(AJitter);
  }
  // Takes our own user record under the current nick, as Connect does (without a connection).
  static void TakeOwnUser(TIdIRC& AIrc) { AIrc.FOwnUser = AIrc.FUsers->Add(AIrc.FCurrentNick, ""); }
};
