// Records the events that numeric replies raise, one readable line each, for the numeric tests.
#pragma once

#include <string>
#include <vector>

#include "EnumNames.h"
#include "IdIRC.h"
#include "TestAccess.h"

// A user record as the events show it: its nick, or "[address]" for a server's record (empty
// nick), or "nil".
inline std::string DescribeUser(const TIdIRCUser* AUser) {
  // A server's record has an empty nick, so its address is shown in brackets instead. For example,
  // a line from srv gives "[srv]".
  if (AUser == nullptr) return "nil";
  return AUser->Nick().empty() ? "[" + AUser->Address() + "]" : AUser->Nick();
}

// Channels show by name. A nil pointer shows as "nil", the way replies about unheld channels
// appear.
inline std::string DescribeChannel(const TIdIRCChannel* AChannel) {
  return AChannel == nullptr ? "nil" : AChannel->Name();
}

// Binds every event a numeric reply can raise (OnChannelUpdate before any channel exists, so
// the records copy it) and keeps one line per event in order.
class NumericsRecorder {
 public:
  // Every handler captures this, so the recorder must stay at one address for as long as the
  // component can raise events.
  explicit NumericsRecorder(TIdIRC& AIrc) : FIrc(AIrc) {
    AIrc.OnSystem = [this](TObject*, TIdIRCUser* AUser, int ACmdCode, const std::string& ACommand,
                           const std::string& AContent) {
      Add("OnSystem " + DescribeUser(AUser) + " " + std::to_string(ACmdCode) + " " + ACommand +
          " " + AContent);
    };
    AIrc.OnUnknownCommand = [this](TObject*, TIdIRCUser* AUser, const std::string& ACommand,
                                   const std::string& AContent) {
      Add("OnUnknownCommand " + DescribeUser(AUser) + " " + ACommand + " " + AContent);
    };
    AIrc.OnError = [this](TObject*, TIdIRCUser* AUser, const std::string& ANumeric,
                          const std::string& AError) {
      Add("OnError " + DescribeUser(AUser) + " " + ANumeric + " " + AError);
    };
    AIrc.OnAway = [this](TObject*, TIdIRCUser* AUser) {
      // Reads the away text from the user record passed in. A nil record gives empty text instead
      // of being dereferenced.
      Add("OnAway " + DescribeUser(AUser) + " " + (AUser ? AUser->Reason() : ""));
    };
    AIrc.OnNowAway = [this](TObject*, const std::string& AContent) {
      // The flag is read while the handler runs, so "(away)" or "(here)" shows whether the
      // component changed its state before or after raising the event.
      Add("OnNowAway " + AContent + (FIrc.Away() ? " (away)" : " (here)"));
    };
    AIrc.OnUnAway = [this](TObject*, const std::string& AContent) {
      Add("OnUnAway " + AContent + (FIrc.Away() ? " (away)" : " (here)"));
    };
    // Logs the buffer's count, the position and whether this is the last call. The buffer's
    // address is kept so tests can check that every call got the same object.
    AIrc.OnList = [this](TObject*, const TStringList& AChans, int APosition, bool ALast) {
      Add("OnList " + std::to_string(AChans.Count()) + " " + std::to_string(APosition) +
          (ALast ? " last" : ""));
      ListBuffers.push_back(&AChans);
    };
    AIrc.OnChannelMode = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                                const std::string& AChanName, const std::string& AModes) {
      Add("OnChannelMode " + DescribeUser(AUser) + " " + DescribeChannel(AChannel) + " " +
          AChanName + " " + AModes);
    };
    AIrc.OnNoTopic = [this](TObject*, TIdIRCChannel* AChannel, const std::string& AContent) {
      Add("OnNoTopic " + DescribeChannel(AChannel) + " " + AContent);
    };
    AIrc.OnTopic = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                          const std::string& AChanName, const std::string& ATopic) {
      Add("OnTopic " + DescribeUser(AUser) + " " + DescribeChannel(AChannel) + " " + AChanName +
          " " + ATopic);
    };
    AIrc.OnInviting = [this](TObject*, const std::string& ANick, const std::string& AChannel) {
      Add("OnInviting " + ANick + " " + AChannel);
    };
    AIrc.OnLinks = [this](TObject*, const std::string& AMask, const std::string& AServer,
                          const std::string& AHopCount, const std::string& AServerInfo) {
      Add("OnLinks mask=" + AMask + " server=" + AServer + " hops=" + AHopCount +
          " info=" + AServerInfo);
    };
    AIrc.OnNames = [this](TObject*, TIdIRCUsers* AUsers, TIdIRCChannel* AChannel) {
      // "all-users" means the handler received the component's own user collection, compared by
      // address. Any other collection is logged as "other-users".
      Add(std::string("OnNames ") + (AUsers == &FIrc.Users() ? "all-users " : "other-users ") +
          std::to_string(AUsers->Count()) + " " + DescribeChannel(AChannel));
    };
    AIrc.OnStateChange = [this](TObject*) {
      // The array is indexed by the state's integer value, so its order must follow the
      // declaration order of TIdIRCLinkState.
      static const char* const names[] = {"lsClosing", "lsClosed", "lsConnecting", "lsRegistering",
                                          "lsRegistered"};
      Add(std::string("OnStateChange ") + names[FIrc.State()]);
    };
    AIrc.OnChannelUpdate = [this](TObject* Sender, TIdIRCChannelUpdateType AType, TIdIRCUser* AUser,
                                  int AInfo) {
      // Sender is cast with dynamic_cast. If the update does not come from a channel, this gives
      // nullptr, which shows as "nil".
      Add("OnChannelUpdate " + DescribeChannel(dynamic_cast<TIdIRCChannel*>(Sender)) + " " +
          UpdateName(AType) + " " + DescribeUser(AUser) + " " + std::to_string(AInfo));
    };
  }
  // Copying is forbidden because the bound lambdas capture this. A copy would record into the
  // original's list, not its own.
  NumericsRecorder(const NumericsRecorder&) = delete;
  NumericsRecorder& operator=(const NumericsRecorder&) = delete;

  void Add(const std::string& AEvent) { FEvents.push_back(AEvent); }
  const std::vector<std::string>& Events() const { return FEvents; }
  // Clears the buffer addresses together with the events, so a later check only sees OnList calls
  // made after the reset.
  void Clear() {
    FEvents.clear();
    ListBuffers.clear();
  }

  // These pointers are only compared with the component's buffer. They are kept after the calls
  // return.
  std::vector<const TStringList*> ListBuffers;  // the AChans of each OnList, in order

 private:
  // The recorder holds the component by reference, so it must not outlive it. FedComponent ensures
  // this by declaring irc before rec.
  TIdIRC& FIrc;
  std::vector<std::string> FEvents;
};

// A component fed on the test's thread: registered as "me" with every numeric event recorded.
struct FedComponent {
  // Forces the link state and the current nick directly, with no connection. By default, lines are
  // handled as by a registered client named "me".
  explicit FedComponent(TIdIRCLinkState AState = lsRegistered) {
    TIdIRCTestAccess::ForceState(irc, AState);
    TIdIRCTestAccess::SetCurrentNick(irc, "me");
  }
  // Each line is handled on the calling thread before Feed returns, so every event it raises has
  // been recorded by the time the next statement runs.
  void Feed(const std::string& ALine) { TIdIRCTestAccess::Feed(irc, ALine); }
  // A channel the component holds (as after its own JOIN).
  TIdIRCChannel* Hold(const std::string& AName) {
    // Adds the channel to the registry and marks it active, as a JOIN of its own would. Replies
    // then find it as a held channel.
    TIdIRCChannel* channel = irc.Channels().Add(AName);
    channel->SetActive(true);
    return channel;
  }

  // Declaration order matters here: rec{irc} binds to irc, which must already be constructed when
  // rec's initializer runs.
  TIdIRC irc;
  NumericsRecorder rec{irc};
};
