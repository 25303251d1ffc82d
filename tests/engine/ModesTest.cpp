// The channel and user mode walks: letters, signs and parameters, the events and the registry
// updates in their order, the result, and handlers that take the channel away mid-walk.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "IdIRC.h"
#include "TestAccess.h"

namespace {

using Lines = std::vector<std::string>;

// Nil users and channels print as "-", so event lines can show a missing target or setter.
std::string NameOf(const TIdIRCUser* AUser) {
  return AUser ? AUser->Nick() : "-";
}
std::string NameOf(const TIdIRCChannel* AChannel) {
  return AChannel ? AChannel->Name() : "-";
}

// Walks the eight channel-mode ordinals and appends Letters[i] for each one in the set. The output
// therefore follows ordinal order, not the order the letters were sent: a +kl walk prints "lk".
std::string ModeLetters(TIdIRCChannelModes AModes) {
  static constexpr char Letters[] = "psitnmlk";  // in ordinal order
  std::string out;
  for (int i = 0; i < 8; ++i)
    if (AModes.Contains(static_cast<TIdIRCChannelMode>(i))) out += Letters[i];
  return out;
}

// "modes=tn key=k limit=0 alice=1 bob=2": the parts of a channel record that a walk touches.
std::string Describe(const TIdIRCChannel& AChannel) {
  // Member flags come from Names().Objects. In these rows, 1 follows +o, 2 follows +v or a "+"
  // name prefix, and 0 follows neither.
  std::string out = "modes=" + ModeLetters(AChannel.Mode()) + " key=" + AChannel.Key() +
                    " limit=" + std::to_string(AChannel.Limit());
  for (int i = 0; i < AChannel.Names().Count(); ++i)
    out += " " + AChannel.Names().Strings(i) + "=" + std::to_string(AChannel.Names().Objects(i));
  return out;
}

// Binds the walk's events and the channel updates; one line per event.
struct ModeRecorder {
  explicit ModeRecorder(TIdIRC& AIrc) {
    // Factory for the four user-target events: each call yields a handler that logs the given
    // event name with the setter, channel and target.
    const auto member = [this](const char* AName) {
      return
          [this, AName](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel, TIdIRCUser* ATarget) {
            Events.push_back(std::string(AName) + " " + NameOf(AUser) + " " + NameOf(AChannel) +
                             " " + NameOf(ATarget));
          };
    };
    AIrc.OnOp = member("OnOp");
    AIrc.OnDeop = member("OnDeop");
    AIrc.OnVoice = member("OnVoice");
    AIrc.OnDevoice = member("OnDevoice");
    // The same for bans and unbans, whose last argument is the hostmask text rather than a user.
    const auto ban = [this](const char* AName) {
      return [this, AName](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                           const std::string& AHostmask) {
        Events.push_back(std::string(AName) + " " + NameOf(AUser) + " " + NameOf(AChannel) + " " +
                         AHostmask);
      };
    };
    AIrc.OnBan = ban("OnBan");
    AIrc.OnUnban = ban("OnUnban");
    AIrc.OnChannelModeChanged = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
      Events.push_back("OnChannelModeChanged " + NameOf(AUser) + " " + NameOf(AChannel));
    };
    AIrc.OnChannelMode = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                                const std::string& AChanName, const std::string& AModes) {
      Events.push_back("OnChannelMode " + NameOf(AUser) + " " + NameOf(AChannel) + " " + AChanName +
                       " " + AModes);
    };
    AIrc.OnChannelUpdate = [this](TObject* Sender, TIdIRCChannelUpdateType AType, TIdIRCUser* AUser,
                                  int AInfo) {
      // Sender is taken to be the channel record that raised the update.
      const auto& channel = *static_cast<TIdIRCChannel*>(Sender);
      // Each cuMode line snapshots flags, key and limit as they are at that moment, which exposes
      // the intermediate states the walk passes through. Other update types print by ordinal.
      if (AType == cuMode)
        Events.push_back("cuMode modes=" + ModeLetters(channel.Mode()) + " key=" + channel.Key() +
                         " limit=" + std::to_string(channel.Limit()));
      else if (AType == cuUser)
        Events.push_back("cuUser " + NameOf(AUser) + " " + std::to_string(AInfo));
      else
        Events.push_back("cu" + std::to_string(AType) + " " + NameOf(AUser));
    };
  }
  // Holds the events in the order they were raised; tests clear it before each walk.
  Lines Events;
};

// A registered component (no connection) with #c joined: alice (no flags) and bob (voice) are
// members with records, dave is a member without one (he joined after us), and carol, who sets
// the modes, has a record.
struct ModeScene {
  ModeScene() {
    TIdIRCTestAccess::ForceState(irc, lsRegistered);
    TIdIRCTestAccess::SetCurrentNick(irc, "me");
    JoinC();
    // dave gets a user record and joins #c, then Release is called. He stays a member while no
    // record is found for him, which the nil-target row depends on.
    TIdIRCUser* dave = irc.Users().Add("dave", "");
    channel->MemberJoined(dave);
    irc.Users().Release(dave);
    irc.Users().Add("carol", "u@h");
    // Drops the setup's own updates from the log.
    rec.Events.clear();
  }
  // A fresh #c record (it copies the component's OnChannelUpdate as it is now) with alice and bob.
  void JoinC() {
    // Tests that rebind OnChannelUpdate call JoinC afterwards so the #c record carries the new
    // handler.
    channel = irc.Channels().Add("#c");
    channel->AddMember("alice", "");
    // The "+" prefix gives bob the voice flag, stored as 2.
    channel->AddMember("+bob", "");
  }
  // Cuts ALine and runs the channel walk on it directly, as the MODE and 324 handlers do.
  bool Walk(const std::string& ALine, int ASlot = 2) {
    TIdIRCTestAccess::Parse(irc, ALine);
    // ASlot is the parameter slot holding the mode letters: 2 for MODE lines, and 3 for reply 324,
    // where our nick comes before the channel.
    return TIdIRCTestAccess::ParseChannelMode(irc, ASlot);
  }

  TIdIRC irc;
  ModeRecorder rec{irc};  // bound before #c exists: the record copies OnChannelUpdate
  TIdIRCChannel* channel = nullptr;
};

struct WalkRow {
  const char* Name;
  std::string Line;
  // The walk's return. In these rows it is true only where the flag set ends up different from
  // where it started, so +t-t and flags already set give false.
  bool Result;
  Lines Events;
  std::string After;  // Describe(#c) after the walk
  // Optional starting state for #c, applied before the log is cleared.
  std::function<void(TIdIRC&, TIdIRCChannel&)> Setup = nullptr;
  int Slot = 2;
};

TEST(ModeWalk, LettersSignsAndParameters) {
  const std::string by = ":carol!u@h MODE #c ";
  // Member part when no member flag changes; bob keeps the 2 from his prefix.
  const std::string plain = "alice=0 bob=2 dave=0";
  const auto withModes = [](TIdIRCChannelModes AModes, const std::string& AKey, int ALimit) {
    return [=](TIdIRC&, TIdIRCChannel& AChannel) {
      AChannel.SetMode(AModes);
      AChannel.SetKey(AKey);
      AChannel.SetLimit(ALimit);
    };
  };
  // Notable rows: -k and -l consume no parameter, so alice becomes the op or voice target. +e
  // takes no parameter either, so "mask" becomes the op target and, matching no member, prints as
  // "-". Each +k or +l raises its own cuMode at once, while the flags appear only in the final
  // one.
  const std::vector<WalkRow> rows = {
      {"op and devoice: events before the member flags change",
       by + "+o-v alice bob",
       false,
       {"OnOp carol #c alice", "cuUser alice 1", "OnDevoice carol #c bob", "cuUser bob 0"},
       "modes= key= limit=0 alice=1 bob=0 dave=0"},
      {"voice, deop",
       by + "+v-o alice bob",
       false,
       {"OnVoice carol #c alice", "cuUser alice 2", "OnDeop carol #c bob", "cuUser bob 2"},
       "modes= key= limit=0 alice=2 bob=2 dave=0"},
      {"flags: one cuMode at the end, then the event",
       by + "+tn",
       true,
       {"cuMode modes=tn key= limit=0", "OnChannelModeChanged carol #c"},
       "modes=tn key= limit=0 " + plain},
      {"every flag letter",
       by + "+psitnm",
       true,
       {"cuMode modes=psitnm key= limit=0", "OnChannelModeChanged carol #c"},
       "modes=psitnm key= limit=0 " + plain},
      {"no sign means plus",
       by + "t",
       true,
       {"cuMode modes=t key= limit=0", "OnChannelModeChanged carol #c"},
       "modes=t key= limit=0 " + plain},
      {"limit: stored at once, flags at the end",
       by + "+l 25",
       true,
       {"cuMode modes= key= limit=25", "cuMode modes=l key= limit=25",
        "OnChannelModeChanged carol #c"},
       "modes=l key= limit=25 " + plain},
      {"a limit that is no number stores 0",
       by + "+l many",
       true,
       {"cuMode modes= key= limit=0", "cuMode modes=l key= limit=0",
        "OnChannelModeChanged carol #c"},
       "modes=l key= limit=0 " + plain},
      {"key",
       by + "+k sesame",
       true,
       {"cuMode modes= key=sesame limit=0", "cuMode modes=k key=sesame limit=0",
        "OnChannelModeChanged carol #c"},
       "modes=k key=sesame limit=0 " + plain},
      {"-k takes no parameter",
       by + "-k+o alice",
       true,
       {"cuMode modes=k key= limit=0", "OnOp carol #c alice", "cuUser alice 1",
        "cuMode modes= key= limit=0", "OnChannelModeChanged carol #c"},
       "modes= key= limit=0 alice=1 bob=2 dave=0",
       withModes({cmKey}, "secret", 0)},
      {"-l takes no parameter",
       by + "-l+v alice",
       true,
       {"cuMode modes=l key= limit=0", "OnVoice carol #c alice", "cuUser alice 2",
        "cuMode modes= key= limit=0", "OnChannelModeChanged carol #c"},
       "modes= key= limit=0 alice=2 bob=2 dave=0",
       withModes({cmUserLimit}, "", 25)},
      {"+k and +l past the last parameter read empty texts",
       by + "+kl",
       true,
       {"cuMode modes= key= limit=0", "cuMode modes= key= limit=0", "cuMode modes=lk key= limit=0",
        "OnChannelModeChanged carol #c"},
       "modes=lk key= limit=0 " + plain},
      {"bans",
       by + "+b-b a!*@* b!*@*",
       false,
       {"OnBan carol #c a!*@*", "OnUnban carol #c b!*@*"},
       "modes= key= limit=0 " + plain},
      {"a ban parameter is used up without a handler",
       by + "+bo mask alice",
       false,
       {"OnOp carol #c alice", "cuUser alice 1"},
       "modes= key= limit=0 alice=1 bob=2 dave=0",
       [](TIdIRC& AIrc, TIdIRCChannel&) { AIrc.OnBan = nullptr; }},
      {"unknown letters take no parameter",
       by + "+eo mask alice",
       false,
       {"OnOp carol #c -"},
       "modes= key= limit=0 " + plain},
      {"upper-case letters are ignored",
       by + "+OITN alice",
       false,
       {},
       "modes= key= limit=0 " + plain},
      {"a member without a record: nil target, no flag change",
       by + "+o dave",
       false,
       {"OnOp carol #c -"},
       "modes= key= limit=0 " + plain},
      {"target nick found ignoring case",
       by + "+o ALICE",
       false,
       {"OnOp carol #c alice", "cuUser alice 1"},
       "modes= key= limit=0 alice=1 bob=2 dave=0"},
      {"an op without a parameter has a nil target",
       by + "+ov alice",
       false,
       {"OnOp carol #c alice", "cuUser alice 1", "OnVoice carol #c -"},
       "modes= key= limit=0 alice=1 bob=2 dave=0"},
      {"flags already set: no change, no event",
       by + "+tn",
       false,
       {},
       "modes=tn key= limit=0 " + plain,
       withModes({cmTopicLocked, cmNoOutsideMessages}, "", 0)},
      {"set and cleared again", by + "+t-t", false, {}, "modes= key= limit=0 " + plain},
      {"a channel not held",
       ":carol!u@h MODE #x +o+t alice",
       false,
       {},
       "modes= key= limit=0 " + plain},
      {"channel named ignoring case",
       ":carol!u@h MODE #C +m",
       true,
       {"cuMode modes=m key= limit=0", "OnChannelModeChanged carol #c"},
       "modes=m key= limit=0 " + plain},
      {"reply 324 adds flags and clears none",
       ":srv 324 me #c +tn",
       true,
       {"cuMode modes=tnm key= limit=0", "OnChannelModeChanged - #c"},
       "modes=tnm key= limit=0 " + plain,
       withModes({cmModerated}, "", 0),
       3},
  };
  for (const WalkRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // A new scene per row, since a row changes both the channel and the member flags.
    ModeScene scene;  // each row on a component of its own
    if (row.Setup) row.Setup(scene.irc, *scene.channel);
    scene.rec.Events.clear();
    EXPECT_EQ(scene.Walk(row.Line, row.Slot), row.Result);
    EXPECT_EQ(scene.rec.Events, row.Events);
    // Describe is read even for rows whose line names another channel, showing that #c is
    // untouched.
    EXPECT_EQ(Describe(*scene.channel), row.After);
  }
}

// Slots past 29 read as the empty text: 30 ban letters with parameters in slots 4 to 29.
TEST(ModeWalk, ParametersPastTheLastSlotAreEmpty) {
  ModeScene scene;
  std::string letters = "+";
  std::string masks;
  Lines expected;
  // Thirty ban letters for i from 4 to 33. Masks are sent only for i up to 29, so the four bans
  // for 30 to 33 expect an empty hostmask.
  for (int i = 4; i < 34; ++i) {
    letters += 'b';
    if (i <= 29) masks += " m" + std::to_string(i);
    expected.push_back("OnBan carol #c " + (i <= 29 ? "m" + std::to_string(i) : std::string()));
  }
  // Bans change no flags, so the walk returns false.
  EXPECT_FALSE(scene.Walk(":carol!u@h MODE #c " + letters + masks));
  EXPECT_EQ(scene.rec.Events, expected);
}

// Handlers run in the middle of the walk. One that takes the channel out of the registry stops
// the walk there: nothing further is applied or raised, and the result is False.
TEST(ModeWalk, HandlerThatDropsTheChannelStopsTheWalk) {
  struct Row {
    const char* Name;
    std::string Modes;
    std::function<void(ModeScene&)> Arm;
    Lines Events;
  };
  // Logs before removing, so the last line of the log shows exactly where the walk stopped.
  const auto drop = [](ModeScene& AScene, const std::string& AWhat) {
    AScene.rec.Events.push_back(AWhat + ", #c dropped");
    AScene.irc.Channels().Remove("#c");
  };
  const std::vector<Row> rows = {
      {"op event",
       "+oot alice bob",
       [&](ModeScene& t) {
         // Drops #c on the first op, so the second +o and the +t must not happen.
         t.irc.OnOp = [&t, drop](TObject*, TIdIRCUser*, TIdIRCChannel*, TIdIRCUser*) {
           drop(t, "OnOp");
         };
       },
       {"OnOp, #c dropped"}},
      {"ban event",
       "+bvt mask alice",
       [&](ModeScene& t) {
         t.irc.OnUnban = nullptr;
         // The ban drops #c before the voice or the +t is applied.
         t.irc.OnBan = [&t, drop](TObject*, TIdIRCUser*, TIdIRCChannel*, const std::string&) {
           drop(t, "OnBan");
         };
       },
       {"OnBan, #c dropped"}},
      {"member update",
       "+vot alice bob",
       [&](ModeScene& t) {
         // Replaces the recorder's update handler, so only OnVoice from the recorder appears
         // before the drop on alice's member update.
         t.irc.OnChannelUpdate = [&t, drop](TObject*, TIdIRCChannelUpdateType AType, TIdIRCUser*,
                                            int) {
           if (AType == cuUser) drop(t, "cuUser");
         };
         t.JoinC();
       },
       {"OnVoice carol #c alice", "cuUser, #c dropped"}},
      {"key update",
       "+kt sesame",
       [&](ModeScene& t) {
         // +k stores its key and raises cuMode at once, before +t; dropping #c there ends the
         // walk.
         t.irc.OnChannelUpdate = [&t, drop](TObject*, TIdIRCChannelUpdateType AType, TIdIRCUser*,
                                            int) {
           if (AType == cuMode) drop(t, "cuMode");
         };
         t.JoinC();
       },
       {"cuMode, #c dropped"}},
      {"limit update",
       "-lt",
       [&](ModeScene& t) {
         // -l takes no parameter but still raises its own cuMode, which drops #c before +t.
         t.irc.OnChannelUpdate = [&t, drop](TObject*, TIdIRCChannelUpdateType AType, TIdIRCUser*,
                                            int) {
           if (AType == cuMode) drop(t, "cuMode");
         };
         t.JoinC();
       },
       {"cuMode, #c dropped"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    ModeScene scene;
    row.Arm(scene);
    scene.rec.Events.clear();
    // Even where flags would have changed, a dropped channel makes the result false.
    EXPECT_FALSE(scene.Walk(":carol!u@h MODE #c " + row.Modes));
    EXPECT_EQ(scene.rec.Events, row.Events);
    EXPECT_EQ(scene.irc.Channels().Lookup("#c"), nullptr);
  }
}

// SetMode stores the flags before OnChannelModeChanged; a cuMode handler that drops the record
// then costs only that event.
TEST(ModeWalk, ChannelDroppedByTheFinalUpdateSkipsOnlyTheEvent) {
  ModeScene scene;
  // Rebinds the update handler to log the type and remove #c; JoinC then gives the new record this
  // handler.
  scene.irc.OnChannelUpdate = [&](TObject*, TIdIRCChannelUpdateType AType, TIdIRCUser*, int) {
    scene.rec.Events.push_back("cu" + std::to_string(AType));
    scene.irc.Channels().Remove("#c");
  };
  scene.JoinC();
  scene.rec.Events.clear();
  // +t raises only the final cuMode, and the flags are already stored by then, so the walk still
  // returns true.
  EXPECT_TRUE(scene.Walk(":carol!u@h MODE #c +t"));
  // OnChannelModeChanged is missing because #c was gone when it would have been raised.
  EXPECT_EQ(scene.rec.Events, Lines{"cu0"});
  EXPECT_EQ(scene.irc.Channels().Lookup("#c"), nullptr);
}

struct UserRow {
  const char* Name;
  TIdIRCUserModes Before;
  std::string Letters;
  bool Result;
  TIdIRCUserModes After;
};

TEST(UserModeWalk, LettersAndResult) {
  const std::vector<UserRow> rows = {
      {"+i on an empty set", {}, "+i", true, {umInvisible}},
      {"the same again", {umInvisible}, "+i", false, {umInvisible}},
      {"unknown letters are left aside", {}, "-x+w", true, {umWallops}},
      {"upper case is no mode", {}, "+O", false, {}},
      {"all four", {}, "+iosw", true, {umInvisible, umOperator, umServerNotices, umWallops}},
      {"remove one", {umInvisible, umOperator}, "-o", true, {umInvisible}},
      {"no sign means plus", {}, "s", true, {umServerNotices}},
      {"set and cleared again", {}, "+i-i", false, {}},
      {"sign switches back", {umWallops}, "-w+o-", true, {umOperator}},
      {"empty letters", {umWallops}, "", false, {umWallops}},
  };
  for (const UserRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TIdIRC irc;
    irc.SetUserMode(row.Before);  // not connected: the setter stores
    ASSERT_EQ(irc.UserMode(), row.Before);
    TIdIRCTestAccess::SetCurrentNick(irc, "me");
    // The letters come as the trailing parameter, as servers send them on our own nick.
    TIdIRCTestAccess::Parse(irc, ":me!u@h MODE me :" + row.Letters);
    EXPECT_EQ(TIdIRCTestAccess::ParseUserMode(irc), row.Result);
    EXPECT_EQ(irc.UserMode().Bits(), row.After.Bits());
  }
}

// Through the line dispatch: the MODE handler raises OnChannelMode first, then the walk runs with
// the line's sender as the setter; reply 324 the same with the server's record.
TEST(ModeWalk, DispatchedLinesRaiseChannelModeFirst) {
  ModeScene scene;
  // OnChannelMode carries the channel text and the mode text with its parameters, ahead of any
  // walk event. +o takes alice and -b takes "mask".
  TIdIRCTestAccess::Feed(scene.irc, ":carol!u@h MODE #c +o-b alice mask");
  EXPECT_EQ(scene.rec.Events,
            (Lines{"OnChannelMode carol #c #c +o-b alice mask", "OnOp carol #c alice",
                   "cuUser alice 1", "OnUnban carol #c mask"}));
  scene.rec.Events.clear();
  TIdIRCTestAccess::Feed(scene.irc, ":srv 324 me #c +nt");
  // Through dispatch, the 324 setter prints as an empty nick rather than "-". The handler
  // therefore passes a record whose nick is empty, unlike the direct walk row, which gives nil.
  EXPECT_EQ(scene.rec.Events, (Lines{"OnChannelMode - #c #c +nt", "cuMode modes=tn key= limit=0",
                                     "OnChannelModeChanged  #c"}));
}

// Connected to the fake server: a MODE on our nick changes UserMode although its setter refuses
// changes while connected, and an op handler that disconnects frees our own record, which the
// walk then must not touch.
class ModeConnected : public ::testing::Test {
 protected:
  // A real join: the 353 list makes carol an op and alice plain, so the tests can check alice's
  // flag after the walk.
  void SetUp() override {
    irc.SetHost("127.0.0.1");
    irc.SetPort(fs.Port());
    irc.SetNick("me");
    irc.Connect();
    ASSERT_TRUE(fs.WaitForClient());
    fs.Send(":srv 001 me :Welcome");
    fs.Send(":me!u@h JOIN #c");
    fs.Send(":srv 353 me = #c :@carol alice");
    fs.Send(":srv 366 me #c :End of /NAMES list.");
    ASSERT_TRUE(fs.Barrier());
  }
  void TearDown() override {
    // Guarded, because one test disconnects from inside a handler.
    if (irc.Connected()) irc.Disconnect(true);
  }
  FakeServer fs;
  TIdIRC irc;
};

TEST_F(ModeConnected, UserModeStoredWhileConnected) {
  int changed = 0;
  irc.OnUserModeChanged = [&](TObject*) { ++changed; };
  // Refused while connected, so wallops must not appear in the result.
  irc.SetUserMode({umWallops});  // refused: connected
  fs.Send(":me!u@h MODE me :+i");
  // The second +i changes nothing, so OnUserModeChanged must count one.
  fs.Send(":me!u@h MODE me :+i");
  ASSERT_TRUE(fs.Barrier());
  EXPECT_EQ(irc.UserMode().Bits(), TIdIRCUserModes({umInvisible}).Bits());
  EXPECT_EQ(changed, 1);
}

TEST_F(ModeConnected, OpHandlerThatDisconnectsFreesTheTarget) {
  Lines events;
  irc.OnOp = [&](TObject*, TIdIRCUser*, TIdIRCChannel*, TIdIRCUser* ATarget) {
    // RefCount is read before Disconnect; after that call, ATarget must not be used.
    events.push_back("OnOp " + NameOf(ATarget) + " " + std::to_string(ATarget->RefCount()));
    irc.Disconnect(true);  // gives back our own reference, the only one on "me"
  };
  irc.OnDeop = [&](TObject*, TIdIRCUser*, TIdIRCChannel*, TIdIRCUser* ATarget) {
    events.push_back("OnDeop " + NameOf(ATarget));
  };
  fs.Send(":carol!u@h MODE #c +o-o me alice");
  // Pumps until the component is closed and both ops have run: the walk goes on to -o alice after
  // the disconnect.
  ASSERT_TRUE(PumpUntil([&] { return irc.State() == lsClosed && events.size() >= 2; }));
  EXPECT_EQ(events, (Lines{"OnOp me 1", "OnDeop alice"}));
  // Our own record is gone, while #c and its members remain after the disconnect.
  EXPECT_EQ(irc.Users().Lookup("me"), nullptr);
  const TIdIRCChannel* c = irc.Channels().Lookup("#c");
  ASSERT_NE(c, nullptr);
  int index = -1;
  ASSERT_TRUE(c->FindMember("alice", index));
  // alice had no flags, so -o leaves 0.
  EXPECT_EQ(c->Names().Objects(index), 0);
}

}  // namespace
