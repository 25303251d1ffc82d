// libFuzzer target: arbitrary bytes as server lines through the whole dispatch of a registered
// component, with event handlers chosen by the first two input bytes, and the registry checked
// after every line.
//
// Input: byte 0 and byte 1 choose what the handlers do (THandlerPlan); the rest is cut at LF into
// lines, a CR before the LF dropped, as the reader hands them over. No socket is open, so every
// outgoing command a handler calls is reported through OnError as "Not connected to server.".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Convert.h"
#include "IdIRC.h"
#include "Locale.h"
#include "RegistryCheck.h"
#include "TestAccess.h"

namespace {

constexpr int RPL_NAMREPLY = 353;

// Reads every field of a lent record, so that a record freed under a handler shows up as a
// use-after-free at the handler.
volatile std::size_t GSink = 0;
void Touch(const TIdIRCUser* AUser) {
  if (AUser)
    GSink = GSink + AUser->Nick().size() + AUser->Address().size() + AUser->Reason().size() +
            static_cast<std::size_t>(AUser->RefCount());
}
void Touch(const TIdIRCChannel* AChannel) {
  if (AChannel)
    GSink = GSink + AChannel->Name().size() + AChannel->Topic().size() + AChannel->Key().size() +
            static_cast<std::size_t>(AChannel->Names().Count() + AChannel->Limit());
}
void Touch(const std::string& AText) {
  GSink = GSink + AText.size();
}

// What the handlers do, decoded from two bytes.
struct THandlerPlan {
  int SuppressEvery = 0;        // OnRaw suppresses every n-th line (0: never)
  bool RawHandler = false;      // OnRaw is set at all
  bool SuppressCTCP = false;    // OnCTCPQuery sets ASuppress
  bool ChangeReplies = false;   // OnCTCPQuery changes the answer texts
  bool Send = false;            // handlers call outgoing commands
  bool Disconnect = false;      // some handlers call Disconnect(true)
  bool DropChannel = false;     // mode handlers take the channel out of the registry
  bool ChannelUpdates = false;  // OnChannelUpdate is set (records copy it when created)
  bool Negotiate = false;       // a capability negotiation with a login is running
  int ActEvery = 1;             // handlers act on every n-th chance

  static THandlerPlan Decode(std::uint8_t A, std::uint8_t B) {
    THandlerPlan plan;
    plan.RawHandler = (A & 0x01) != 0;
    plan.SuppressEvery = (A >> 1) & 0x03;
    plan.SuppressCTCP = (A & 0x08) != 0;
    plan.ChangeReplies = (A & 0x10) != 0;
    plan.Send = (A & 0x20) != 0;
    plan.Disconnect = (A & 0x40) != 0;
    plan.DropChannel = (A & 0x80) != 0;
    plan.ChannelUpdates = (B & 0x01) != 0;
    plan.ActEvery = 1 + ((B >> 1) & 0x07);
    plan.Negotiate = (B & 0x10) != 0;
    return plan;
  }
};

class THarness {
 public:
  THarness(TIdIRC& AIrc, const THandlerPlan& APlan) : FIrc(AIrc), FPlan(APlan) { Bind(); }

  // Feeds one line as the reader's hand-over would, then checks the registry and the references.
  void FeedLine(const std::string& ALine) {
    // A handler may have disconnected; lines are only handled while not closed.
    TIdIRCTestAccess::ForceState(FIrc, lsRegistered);
    const long refsBefore = fuzz_check::SumOfReferences(FIrc.Users());
    const bool ownBefore = TIdIRCTestAccess::OwnUser(FIrc) != nullptr;
    const auto membersBefore = fuzz_check::MemberCounts(FIrc.Channels());
    ++FLine;
    TIdIRCTestAccess::Feed(FIrc, ALine);

    fuzz_check::CheckUsers(FIrc.Users());
    fuzz_check::CheckChannels(FIrc.Channels());
    // A handler that disconnected gave back our own record's reference.
    const long refsAfter = fuzz_check::SumOfReferences(FIrc.Users()) +
                           (ownBefore && TIdIRCTestAccess::OwnUser(FIrc) == nullptr ? 1 : 0);
    const bool names =
        !ALine.empty() && TryStrToInt(TIdIRCTestAccess::Command(FIrc)) == RPL_NAMREPLY;
    if (!names) {
      fuzz_check::Require(refsAfter == refsBefore, "a reference outlived its line", ALine);
      return;
    }
    // A names reply only appends entries (AddMember), each holding one reference on a record that
    // can be found under the entry's nick.
    long added = 0;
    for (int i = 0; i < FIrc.Channels().Count(); ++i) {
      const TIdIRCChannel* channel = FIrc.Channels().Items(i);
      const auto before = membersBefore.find(channel->Name());
      const int from = before == membersBefore.end() ? 0 : before->second;
      for (int j = from; j < channel->Names().Count(); ++j) {
        const TIdIRCUser* user = FIrc.Users().Lookup(channel->Names().Strings(j));
        fuzz_check::Require(user && user->RefCount() >= 1, "a names entry without its record",
                            channel->Names().Strings(j));
        ++added;
      }
    }
    fuzz_check::Require(refsAfter - refsBefore == added, "names references do not match entries",
                        ALine);
  }

 private:
  // True on every ActEvery-th call: spreads the actions over the events.
  bool Due() { return ++FChances % FPlan.ActEvery == 0; }

  // The actions a handler may take, each only when the plan allows it and its turn has come.
  void MaySend(const std::function<void()>& ASend) {
    if (FPlan.Send && Due()) ASend();
  }
  void MayDisconnect() {
    if (FPlan.Disconnect && Due()) FIrc.Disconnect(true);
  }
  void MayDrop(const TIdIRCChannel* AChannel) {
    if (FPlan.DropChannel && AChannel && Due()) FIrc.Channels().Remove(AChannel->Name());
  }

  void Bind() {
    TIdIRC& irc = FIrc;
    const auto message = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                                const std::string& AContent) {
      Touch(AUser);
      Touch(AChannel);
      Touch(AContent);
      MaySend([&] { FIrc.SendPrivMsg(AUser ? AUser->Nick() : "", AContent); });
    };
    irc.OnMessage = message;
    irc.OnNotice = message;
    irc.OnAction = message;
    irc.OnJoin = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
      Touch(AUser);
      Touch(AChannel);
      MaySend([&] { FIrc.SendNotice(AUser ? AUser->Nick() : "", "hi"); });
      MayDisconnect();
    };
    irc.OnJoined = [this](TObject*, TIdIRCChannel* AChannel) {
      Touch(AChannel);
      MaySend([&] { FIrc.SendMode(AChannel ? AChannel->Name() : "", "+b", ""); });
    };
    irc.OnPart = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
      Touch(AUser);
      Touch(AChannel);
      MaySend([&] { FIrc.JoinChannel(AChannel ? AChannel->Name() : "#c", ""); });
    };
    irc.OnParted = [this](TObject*, TIdIRCChannel* AChannel) {
      Touch(AChannel);
      MaySend([&] { FIrc.JoinChannel(AChannel ? AChannel->Name() : "#c", "key"); });
      MayDisconnect();
    };
    irc.OnKick = [this](TObject*, TIdIRCUser* AUser, TIdIRCUser* AVictim, TIdIRCChannel* AChannel) {
      Touch(AUser);
      Touch(AVictim);
      Touch(AChannel);
      MaySend([&] { FIrc.PartChannel(AChannel ? AChannel->Name() : "#c", "bye"); });
      MayDisconnect();
    };
    irc.OnKicked = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
      Touch(AUser);
      Touch(AChannel);
      MaySend([&] { FIrc.JoinChannel(AChannel ? AChannel->Name() : "#c", ""); });
    };
    irc.OnNickChange = [this](TObject*, TIdIRCUser* AUser, const std::string& ANewNick) {
      Touch(AUser);
      Touch(ANewNick);
      MaySend([&] { FIrc.SetNick(ANewNick + "_"); });
    };
    irc.OnNickChanged = [this](TObject*, const std::string& AOldNick) {
      Touch(AOldNick);
      MaySend([&] { FIrc.SetNick(AOldNick); });
    };
    irc.OnTopic = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                         const std::string& AChanName, const std::string& ATopic) {
      Touch(AUser);
      Touch(AChannel);
      Touch(AChanName);
      Touch(ATopic);
      MayDisconnect();
    };
    irc.OnQuit = [this](TObject*, TIdIRCUser* AUser) {
      Touch(AUser);
      MayDisconnect();
    };
    irc.OnNames = [](TObject*, TIdIRCUsers* AUsers, TIdIRCChannel* AChannel) {
      for (int i = 0; AUsers && i < AUsers->Count(); ++i) Touch(AUsers->Items(i));
      Touch(AChannel);
    };
    irc.OnInvite = [this](TObject*, TIdIRCUser* AUser, const std::string& AChannel) {
      Touch(AUser);
      MaySend([&] { FIrc.JoinChannel(AChannel, ""); });
    };
    irc.OnPingPong = [this](TObject*) { MayDisconnect(); };
    irc.OnError = [](TObject*, TIdIRCUser* AUser, const std::string& ANumeric,
                     const std::string& AError) {
      Touch(AUser);
      Touch(ANumeric);
      Touch(AError);
    };
    irc.OnAway = [](TObject*, TIdIRCUser* AUser) { Touch(AUser); };
    irc.OnNowAway = [](TObject*, const std::string& AContent) { Touch(AContent); };
    irc.OnUnAway = irc.OnNowAway;
    irc.OnWallops = [](TObject*, TIdIRCUser* AUser, const std::string& AContent) {
      Touch(AUser);
      Touch(AContent);
    };
    irc.OnSystem = [](TObject*, TIdIRCUser* AUser, int, const std::string& ACommand,
                      const std::string& AContent) {
      Touch(AUser);
      Touch(ACommand);
      Touch(AContent);
    };
    if (FPlan.RawHandler) {
      irc.OnRaw = [this](TObject*, TIdIRCUser* AUser, const std::string& ACommand,
                         const std::string& AContent, bool& Suppress) {
        Touch(AUser);
        Touch(ACommand);
        Touch(AContent);
        Suppress = FPlan.SuppressEvery != 0 && FLine % (FPlan.SuppressEvery + 1) == 0;
      };
    }
    const auto member = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                               TIdIRCUser* ATarget) {
      Touch(AUser);
      Touch(AChannel);
      Touch(ATarget);
      MayDrop(AChannel);
      MayDisconnect();
    };
    irc.OnOp = member;
    irc.OnDeop = member;
    irc.OnVoice = member;
    irc.OnDevoice = member;
    const auto ban = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                            const std::string& AHostmask) {
      Touch(AUser);
      Touch(AChannel);
      Touch(AHostmask);
      MayDrop(AChannel);
    };
    irc.OnBan = ban;
    irc.OnUnban = ban;
    irc.OnChannelMode = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                               const std::string& AChanName, const std::string& AModes) {
      Touch(AUser);
      Touch(AChannel);
      Touch(AChanName);
      Touch(AModes);
      MayDrop(AChannel);
      MaySend([&] { FIrc.SendMode(AChanName, AModes, ""); });
    };
    irc.OnChannelModeChanged = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
      Touch(AUser);
      Touch(AChannel);
      MayDrop(AChannel);
    };
    irc.OnUserMode = [](TObject*, const std::string& AModes) { Touch(AModes); };
    irc.OnUserModeChanged = [this](TObject*) { MayDisconnect(); };
    irc.OnInviting = [](TObject*, const std::string& ANick, const std::string& AChannel) {
      Touch(ANick);
      Touch(AChannel);
    };
    irc.OnKill = [this](TObject*, TIdIRCUser* AUser, const std::string& AVictim,
                        const std::string& AReason) {
      Touch(AUser);
      Touch(AVictim);
      Touch(AReason);
      MayDisconnect();
    };
    irc.OnUnknownCommand = [](TObject*, TIdIRCUser* AUser, const std::string& ACommand,
                              const std::string& AContent) {
      Touch(AUser);
      Touch(ACommand);
      Touch(AContent);
    };
    irc.OnCTCPQuery = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                             const std::string& ACommand, const std::string& AArgs,
                             bool& ASuppress) {
      Touch(AUser);
      Touch(AChannel);
      Touch(ACommand);
      Touch(AArgs);
      ASuppress = FPlan.SuppressCTCP;
      if (FPlan.ChangeReplies) FIrc.Replies().SetVersion(AArgs);
      MaySend([&] { FIrc.SendCTCPReply(AUser ? AUser->Nick() : "", "ECHO", AArgs); });
      MayDisconnect();
    };
    irc.OnCTCPReply = [](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                         const std::string& ACommand, const std::string& AArgs) {
      Touch(AUser);
      Touch(AChannel);
      Touch(ACommand);
      Touch(AArgs);
    };
    irc.OnReceive = [](TObject*, const std::string& ALine) { Touch(ALine); };
    irc.OnNicksInUse = [](TObject*, std::string& ANick) { ANick += "_"; };
    irc.OnNoTopic = [](TObject*, TIdIRCChannel* AChannel, const std::string& AContent) {
      Touch(AChannel);
      Touch(AContent);
    };
    irc.OnDCCChat = [](TObject*, const std::string& ANick, const std::string& AIp,
                       const std::string& APort) {
      Touch(ANick);
      Touch(AIp);
      Touch(APort);
    };
    irc.OnDCCSend = [](TObject*, const std::string& ANick, const std::string& AIp,
                       const std::string& APort, const std::string& AFileName,
                       const std::string& AFileSize) {
      Touch(ANick);
      Touch(AIp);
      Touch(APort);
      Touch(AFileName);
      Touch(AFileSize);
    };
    const auto position = [](TObject*, const std::string& ANick, const std::string& APort,
                             const std::string& AFileName, const std::string& APosition) {
      Touch(ANick);
      Touch(APort);
      Touch(AFileName);
      Touch(APosition);
    };
    irc.OnDCCResume = position;
    irc.OnDCCAccept = position;
    irc.OnLinks = [](TObject*, const std::string& AMask, const std::string& AServer,
                     const std::string& AHopCount, const std::string& AServerInfo) {
      Touch(AMask);
      Touch(AServer);
      Touch(AHopCount);
      Touch(AServerInfo);
    };
    irc.OnList = [](TObject*, const TStringList& AChans, int, bool) {
      for (int i = 0; i < AChans.Count(); ++i) Touch(AChans.Strings(i));
    };
    if (FPlan.ChannelUpdates) {
      irc.OnChannelUpdate = [this](TObject* Sender, TIdIRCChannelUpdateType, TIdIRCUser* AUser,
                                   int) {
        Touch(static_cast<TIdIRCChannel*>(Sender));
        Touch(AUser);
        MayDisconnect();
      };
    }
  }

  TIdIRC& FIrc;
  const THandlerPlan FPlan;
  int FChances = 0;
  int FLine = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A multibyte charset exercises the case folding of the registry's lookups.
  setenv("LC_ALL", "C.UTF-8", 0);
  InitLocale();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(AData) + 2, ASize - 2);

  TIdIRC irc;
  TIdIRCTestAccess::ForceState(irc, lsRegistered);
  TIdIRCTestAccess::SetCurrentNick(irc, "me");
  TIdIRCTestAccess::TakeOwnUser(irc);
  const THandlerPlan plan = THandlerPlan::Decode(AData[0], AData[1]);
  if (plan.Negotiate) {
    irc.SetSASLMechanism("PLAIN");
    irc.SetSASLUsername("me");
    irc.SetSASLPassword("secret");
    irc.SetCapabilities({"multi-prefix", "away-notify"});
    TIdIRCTestAccess::StartNegotiation(irc);
  }
  THarness harness(irc, plan);

  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    harness.FeedLine(std::string(line));
    start = end + 1;
  }
  return 0;
}
