// The thirteen named commands: event sequences, registry effects, the lines sent in answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "EnumNames.h"
#include "FakeServer.h"
#include "IdIRC.h"
#include "TestAccess.h"

namespace {

using Access = TIdIRCTestAccess;
using Lines = std::vector<std::string>;

// Null pointers print as "nil". A user record whose nick is empty, such as the one a server prefix
// gives, prints as nothing.
std::string NickOf(const TIdIRCUser* AUser) {
  return AUser ? AUser->Nick() : "nil";
}
std::string NameOf(const TIdIRCChannel* AChannel) {
  return AChannel ? AChannel->Name() : "nil";
}

// FindMember searches by nick and fills index, which is then ignored. A null channel or user
// counts as not listed.
bool Listed(const TIdIRCChannel* AChannel, const TIdIRCUser* AUser) {
  int index = -1;
  return AChannel && AUser && AChannel->FindMember(AUser->Nick(), index);
}

// Binds every event the named commands (and what they hand on to) can raise, one line each.
void Record(TIdIRC& AIrc, Lines& ALog) {
  // The handlers capture pointers to the component and the log, so both must outlive any line fed
  // while these handlers are bound.
  TIdIRC* irc = &AIrc;
  Lines* log = &ALog;
  auto add = [log](const std::string& ALine) { log->push_back(ALine); };
  // Returns a handler for the user, channel and text events. It logs the event name, the sender's
  // nick, the channel name and the text, separated by single blanks.
  auto message = [add](const char* AName) {
    return [add, AName](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                        const std::string& AContent) {
      add(std::string(AName) + " " + NickOf(AUser) + " " + NameOf(AChannel) + " " + AContent);
    };
  };
  // Returns a handler for the op, deop, voice and devoice events. It logs the setter, the channel
  // and the target nick.
  auto op = [add](const char* AName) {
    return [add, AName](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel, TIdIRCUser* ATarget) {
      add(std::string(AName) + " " + NickOf(AUser) + " " + NameOf(AChannel) + " " +
          NickOf(ATarget));
    };
  };
  AIrc.OnMessage = message("OnMessage");
  AIrc.OnNotice = message("OnNotice");
  AIrc.OnAction = message("OnAction");
  // Logs whether the channel is active and how many members it has at the moment OnJoined is
  // raised. The own-JOIN rows expect active=1 and members=0.
  AIrc.OnJoined = [add](TObject*, TIdIRCChannel* AChannel) {
    add("OnJoined " + NameOf(AChannel) + " active=" + std::to_string(AChannel->Active()) +
        " members=" + std::to_string(AChannel->Names().Count()));
  };
  AIrc.OnJoin = [add](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
    add("OnJoin " + NickOf(AUser) + " " + NameOf(AChannel));
  };
  // Looks up the record for the current nick so that the line shows the part reason set on our own
  // record. If no such record exists, it shows "no record".
  AIrc.OnParted = [add, irc](TObject*, TIdIRCChannel* AChannel) {
    const TIdIRCUser* own = irc->Users().Lookup(Access::CurrentNick(*irc));
    add("OnParted " + NameOf(AChannel) + " active=" + std::to_string(AChannel->Active()) +
        " close=" + std::to_string(AChannel->CloseType()) + " (" +
        (own ? own->Reason() : "no record") + ")");
  };
  // The listed flag shows whether the parting user is still in the channel's member list while
  // OnPart runs. The rows expect 0, meaning the entry is already gone.
  AIrc.OnPart = [add](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
    add("OnPart " + NickOf(AUser) + " " + NameOf(AChannel) + " (" + AUser->Reason() +
        ") listed=" + std::to_string(Listed(AChannel, AUser)));
  };
  AIrc.OnKicked = [add](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
    add("OnKicked " + NickOf(AUser) + " " + NameOf(AChannel) +
        " active=" + std::to_string(AChannel->Active()) +
        " close=" + std::to_string(AChannel->CloseType()) + " (" + AUser->Reason() + ")");
  };
  // Prints the reason held by both the kicker and the victim, and whether the victim is still
  // listed while OnKick runs. The rows expect 1, which means the victim is removed only after the
  // event.
  AIrc.OnKick = [add](TObject*, TIdIRCUser* AUser, TIdIRCUser* AVictim, TIdIRCChannel* AChannel) {
    add("OnKick " + NickOf(AUser) + " " + NickOf(AVictim) + " " + NameOf(AChannel) + " (" +
        AUser->Reason() + "/" + AVictim->Reason() +
        ") listed=" + std::to_string(Listed(AChannel, AVictim)));
  };
  // Shows the current nick at the time the event is raised. The rows expect the new nick there,
  // with the old one passed as the argument.
  AIrc.OnNickChanged = [add, irc](TObject*, const std::string& AOldNick) {
    add("OnNickChanged " + AOldNick + " now=" + Access::CurrentNick(*irc));
  };
  AIrc.OnNickChange = [add](TObject*, TIdIRCUser* AUser, const std::string& ANewNick) {
    add("OnNickChange " + NickOf(AUser) + " " + ANewNick);
  };
  AIrc.OnQuit = [add](TObject*, TIdIRCUser* AUser) {
    add("OnQuit " + NickOf(AUser) + " (" + AUser->Reason() + ")");
  };
  AIrc.OnInvite = [add](TObject*, TIdIRCUser* AUser, const std::string& AChannel) {
    add("OnInvite " + NickOf(AUser) + " " + AChannel);
  };
  AIrc.OnKill = [add](TObject*, TIdIRCUser* AUser, const std::string& AVictim,
                      const std::string& AReason) {
    add("OnKill " + NickOf(AUser) + " " + AVictim + " " + AReason);
  };
  AIrc.OnWallops = [add](TObject*, TIdIRCUser* AUser, const std::string& AContent) {
    add("OnWallops " + NickOf(AUser) + " " + AContent);
  };
  AIrc.OnTopic = [add](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                       const std::string& AChanName, const std::string& ATopic) {
    add("OnTopic " + NickOf(AUser) + " " + NameOf(AChannel) + " [" + AChanName + "] " + ATopic);
  };
  AIrc.OnPingPong = [add](TObject*) { add("OnPingPong"); };
  AIrc.OnError = [add](TObject*, TIdIRCUser* AUser, const std::string& ANumeric,
                       const std::string& AError) {
    add("OnError " + NickOf(AUser) + " [" + ANumeric + "] " + AError);
  };
  AIrc.OnChannelMode = [add](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                             const std::string& AChanName, const std::string& AModes) {
    add("OnChannelMode " + NickOf(AUser) + " " + NameOf(AChannel) + " " + AChanName + " [" +
        AModes + "]");
  };
  AIrc.OnChannelModeChanged = [add](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
    add("OnChannelModeChanged " + NickOf(AUser) + " " + NameOf(AChannel));
  };
  AIrc.OnOp = op("OnOp");
  AIrc.OnDeop = op("OnDeop");
  AIrc.OnVoice = op("OnVoice");
  AIrc.OnDevoice = op("OnDevoice");
  // Shows the mode bits before the change. OnUserModeChanged, below, shows them after it.
  AIrc.OnUserMode = [add, irc](TObject*, const std::string& AModes) {
    add("OnUserMode " + AModes + " was=" + std::to_string(irc->UserMode().Bits()));
  };
  AIrc.OnUserModeChanged = [add, irc](TObject*) {
    add("OnUserModeChanged now=" + std::to_string(irc->UserMode().Bits()));
  };
  AIrc.OnUnknownCommand = [add](TObject*, TIdIRCUser* AUser, const std::string& ACommand,
                                const std::string& AContent) {
    add("OnUnknownCommand " + NickOf(AUser) + " [" + ACommand + "] [" + AContent + "]");
  };
  AIrc.OnCTCPQuery = [add](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                           const std::string& ACommand, const std::string& AArgs, bool&) {
    add("OnCTCPQuery " + NickOf(AUser) + " " + NameOf(AChannel) + " " + ACommand + " [" + AArgs +
        "]");
  };
  AIrc.OnCTCPReply = [add](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                           const std::string& ACommand, const std::string& AArgs) {
    add("OnCTCPReply " + NickOf(AUser) + " " + NameOf(AChannel) + " " + ACommand + " [" + AArgs +
        "]");
  };
  AIrc.OnSend = [add](TObject*, const std::string& ACommand) { add("OnSend " + ACommand); };
  // The sender of OnChannelUpdate is the channel itself. In the rows, the trailing number matches
  // the member's position in the list: for example, dan joining after me, ann and bob gets 3.
  AIrc.OnChannelUpdate = [add](TObject* Sender, TIdIRCChannelUpdateType AType, TIdIRCUser* AUser,
                               int AInfo) {
    add(std::string(UpdateName(AType)) + " " + NameOf(static_cast<TIdIRCChannel*>(Sender)) + " " +
        NickOf(AUser) + " " + std::to_string(AInfo));
  };
}

// The whole registry and line state as one text:
// "nick modes | #chan [topic] m=modes a=active members... | users with counts and reasons".
std::string Dump(TIdIRC& AIrc) {
  std::string out = Access::CurrentNick(AIrc) + " m=" + std::to_string(AIrc.UserMode().Bits());
  for (int i = 0; i < AIrc.Channels().Count(); ++i) {
    const TIdIRCChannel* channel = AIrc.Channels().Items(i);
    out += " | " + channel->Name() + " [" + channel->Topic() +
           "] m=" + std::to_string(channel->Mode().Bits()) +
           " a=" + std::to_string(channel->Active());
    for (int m = 0; m < channel->Names().Count(); ++m) {
      // Each member name is followed by the number stored with it. The Scene's "@ann" shows as
      // ann:1, and a +v on bob in the Mode rows turns bob:0 into bob:2.
      out += " " + channel->Names().Strings(m) + ":" + std::to_string(channel->Names().Objects(m));
    }
  }
  out += " |";
  for (int i = 0; i < AIrc.Users().Count(); ++i) {
    const TIdIRCUser* user = AIrc.Users().Items(i);
    // Each user is shown with its reference count, and with its reason in parentheses when the
    // reason is not empty.
    out += " " + user->Nick() + "/" + std::to_string(user->RefCount());
    if (!user->Reason().empty()) out += "(" + user->Reason() + ")";
  }
  return out;
}

// A registered component whose current nick is "me", in #c (topic "old") with the members me,
// @ann and bob, each of whom has a user record held by the member entry. Lines are fed on the
// test's thread; nothing is connected, so lines the component sends end in OnError.
struct Scene {
  Scene() {
    // Forcing the registered state and the nick lets lines be fed without a connection or a
    // server.
    Access::ForceState(irc, lsRegistered);
    Access::SetCurrentNick(irc, "me");
    // The recorder is bound before the JOIN. The JOIN's send, which fails with Not connected, and
    // its OnJoined are then wiped by the clear below.
    Record(irc, log);
    // Our own JOIN creates the channel record; the members are then added to it by hand.
    Access::Feed(irc, ":me!u@h JOIN #c");
    TIdIRCChannel* channel = irc.Channels().Lookup("#c");
    channel->SetTopic("old");
    channel->AddMember("me", "u@h");
    channel->AddMember("@ann", "a@h");
    channel->AddMember("bob", "b@h");
    log.clear();
  }
  // The log is cleared first, so the returned events belong to these lines only.
  Lines Feed(const Lines& ALines) {
    log.clear();
    for (const std::string& line : ALines) Access::Feed(irc, line);
    return log;
  }
  TIdIRC irc;
  Lines log;
};

// In the starting state every user record is held once, and only ann's member entry carries a
// non-zero number.
const std::string Initial = "me m=0 | #c [old] m=0 a=1 me:0 ann:1 bob:0 | me/1 ann/1 bob/1";
const std::string NotConnected = "OnError nil [] Not connected to server.";

struct CommandRow {
  const char* Name;
  Lines Fed;
  Lines Events;
  // Leaving State empty means the registry must match Initial again afterwards.
  std::string State;  // Dump() afterwards; empty: unchanged
};

// Each row gets a fresh Scene, and it must start from Initial. Otherwise a row that fails could
// leave changes that hide faults in the next one.
void RunRows(const std::vector<CommandRow>& ARows) {
  for (const CommandRow& row : ARows) {
    SCOPED_TRACE(row.Name);
    Scene scene;
    ASSERT_EQ(Dump(scene.irc), Initial);
    EXPECT_EQ(scene.Feed(row.Fed), row.Events);
    EXPECT_EQ(Dump(scene.irc), row.State.empty() ? Initial : row.State);
  }
}

TEST(CommandsTest, PrivMsgAndNotice) {
  // A server prefix gives a user with an empty nick, as the NOTICE row shows. A CTCP text with no
  // closing delimiter still loses its last character, so "waves" arrives as "wave".
  RunRows({
      {"PRIVMSG to a channel",
       {":ann!a@h PRIVMSG #c :hello there"},
       {"OnMessage ann #c hello there"},
       ""},
      {"the channel is found ignoring case",
       {":ann!a@h PRIVMSG #C :hi"},
       {"OnMessage ann #c hi"},
       ""},
      {"PRIVMSG to us has a nil channel",
       {":ann!a@h PRIVMSG me :hi"},
       {"OnMessage ann nil hi"},
       ""},
      {"PRIVMSG to a channel not held", {":ann!a@h PRIVMSG #x :hi"}, {"OnMessage ann nil hi"}, ""},
      {"empty text", {":ann!a@h PRIVMSG #c :"}, {"OnMessage ann #c "}, ""},
      {"a stranger's message leaves no record",
       {":zed!z@h PRIVMSG #c :yo"},
       {"OnMessage zed #c yo"},
       ""},
      {"CTCP text goes to the CTCP handling",
       {":ann!a@h PRIVMSG #c :\x01"
        "ACTION waves\x01"},
       {"OnAction ann #c waves"},
       ""},
      {"only the first byte makes CTCP",
       {":ann!a@h PRIVMSG #c :\x01"
        "ACTION waves"},
       {"OnAction ann #c wave"},
       ""},
      {"a blank before the delimiter is an ordinary message",
       {":ann!a@h PRIVMSG #c : \x01"
        "ACTION x\x01"},
       {"OnMessage ann #c  \x01"
        "ACTION x\x01"},
       ""},
      {"NOTICE",
       {":ann!a@h NOTICE #C :note", ":srv NOTICE me :*** hi"},
       {"OnNotice ann #c note", "OnNotice  nil *** hi"},
       ""},
      {"NOTICE with CTCP text is a CTCP reply",
       {":ann!a@h NOTICE me :\x01VERSION v1\x01"},
       {"OnCTCPReply ann nil VERSION [v1]"},
       ""},
  });
}

TEST(CommandsTest, Join) {
  // Our own JOIN sends the MODE request before OnJoined, which is why NotConnected comes first. A
  // repeated JOIN by another user, or a JOIN by a member already listed, adds no entry and raises
  // no cuJoin.
  RunRows({
      {"JOIN by us makes a fresh active record and asks for its modes",
       {":me!u@h JOIN :#d"},
       {NotConnected, "OnJoined #d active=1 members=0"},
       "me m=0 | #c [old] m=0 a=1 me:0 ann:1 bob:0 | #d [] m=0 a=1 | me/1 ann/1 bob/1"},
      {"JOIN by us replaces a record of the same name",
       {":me!u@h JOIN #C"},
       {NotConnected, "OnJoined #C active=1 members=0"},
       "me m=0 | #C [] m=0 a=1 | me/1 ann/1 bob/1"},
      {"JOIN by another user adds one member entry and no reference",
       {":dan!d@h JOIN #c", ":dan!d@h JOIN #C"},
       {"cuJoin #c dan 3", "OnJoin dan #c", "OnJoin dan #c"},
       "me m=0 | #c [old] m=0 a=1 me:0 ann:1 bob:0 dan:0 | me/1 ann/1 bob/1"},
      {"a member entry keeps its place", {":Bob!b@h JOIN #c"}, {"OnJoin bob #c"}, ""},
      {"the own-nick test is case-sensitive", {":Me!u@h JOIN #c"}, {"OnJoin me #c"}, ""},
      {"JOIN by another user to a channel not held", {":dan!d@h JOIN #x"}, {}, ""},
  });
}

TEST(CommandsTest, Part) {
  // When we part, the record is removed after OnParted and the reason is set on our user record.
  // When another user parts, the entry goes before OnPart and their reason is set, even for a
  // channel we do not hold.
  RunRows({
      {"PART by us: the record is seen inactive, then freed",
       {":me!u@h PART #C :bye"},
       {"OnParted #c active=0 close=1 (bye)"},
       "me m=0 | me/1(bye) ann/1 bob/1"},
      {"PART by another user",
       {":ann!a@h PART #c :bye"},
       {"cuPart #c ann 1", "OnPart ann #c (bye) listed=0"},
       "me m=0 | #c [old] m=0 a=1 me:0 bob:0 | me/1 ann/1(bye) bob/1"},
      {"PART without text empties the reason",
       {":ann!a@h PART #c :bye", ":ann!a@h JOIN #c", ":ann!a@h PART #c "},
       {"cuPart #c ann 1", "OnPart ann #c (bye) listed=0", "cuJoin #c ann 2", "OnJoin ann #c",
        "cuPart #c ann 2", "OnPart ann #c () listed=0"},
       "me m=0 | #c [old] m=0 a=1 me:0 bob:0 | me/1 ann/1 bob/1"},
      {"PART by a user not listed",
       {":zed!z@h PART #c :bye"},
       {"OnPart zed #c (bye) listed=0"},
       ""},
      {"PART of a channel not held sets the reason only",
       {":ann!a@h PART #x :bye"},
       {},
       "me m=0 | #c [old] m=0 a=1 me:0 ann:1 bob:0 | me/1 ann/1(bye) bob/1"},
      {"PART by us of a channel not held",
       {":me!u@h PART #x :bye"},
       {},
       "me m=0 | #c [old] m=0 a=1 me:0 ann:1 bob:0 | me/1(bye) ann/1 bob/1"},
  });
}

TEST(CommandsTest, Kick) {
  // A kick of us reports close=2, where a part reports close=1. The nick lookup ignores case, so
  // "Me" is treated as another user whose record is ours: that entry is dropped and our record
  // takes the reason. A nick with no record gets one only for the duration of the kick.
  RunRows({
      {"KICK of us: the record is seen inactive, then freed",
       {":ann!a@h KICK #c me :out"},
       {"OnKicked ann #c active=0 close=2 (out)"},
       "me m=0 | me/1 ann/1(out) bob/1"},
      {"KICK of another user: the victim is listed during OnKick",
       {":ann!a@h KICK #c bob :out"},
       {"OnKick ann bob #c (out/out) listed=1", "cuKick #c bob 2"},
       "me m=0 | #c [old] m=0 a=1 me:0 ann:1 | me/1 ann/1(out) bob/1(out)"},
      {"KICK of Me is no kick of us: our record is the victim",
       {":ann!a@h KICK #c Me :out"},
       {"OnKick ann me #c (out/out) listed=1", "cuKick #c me 0"},
       "me m=0 | #c [old] m=0 a=1 ann:1 bob:0 | me/1(out) ann/1(out) bob/1"},
      {"KICK of a nick without record: a record for the kick only",
       {":ann!a@h KICK #c zed :out"},
       {"OnKick ann zed #c (out/out) listed=0"},
       "me m=0 | #c [old] m=0 a=1 me:0 ann:1 bob:0 | me/1 ann/1(out) bob/1"},
      {"KICK without text",
       {":ann!a@h KICK #c bob"},
       {"OnKick ann bob #c (/) listed=1", "cuKick #c bob 2"},
       "me m=0 | #c [old] m=0 a=1 me:0 ann:1 | me/1 ann/1 bob/1"},
      {"KICK in a channel not held",
       {":ann!a@h KICK #x bob :out", ":ann!a@h KICK #x me :out"},
       {},
       "me m=0 | #c [old] m=0 a=1 me:0 ann:1 bob:0 | me/1 ann/1(out) bob/1"},
  });
}

TEST(CommandsTest, Mode) {
  // The walk raises one event per mode letter, each followed by cuUser. Flag modes raise a single
  // cuMode and then OnChannelModeChanged. A second +i on our own nick raises OnUserMode but no
  // OnUserModeChanged.
  RunRows({
      {"MODE on a channel: the mode text, then the walk",
       {":ann!a@h MODE #c +ov ann bob"},
       {"OnChannelMode ann #c #c [+ov ann bob]", "OnOp ann #c ann", "cuUser #c ann 1",
        "OnVoice ann #c bob", "cuUser #c bob 2"},
       "me m=0 | #c [old] m=0 a=1 me:0 ann:1 bob:2 | me/1 ann/1 bob/1"},
      {"the mode text skips empty slots; AChanName is the line's",
       {":ann!a@h MODE #C +tn  x"},
       {"OnChannelMode ann #c #C [+tn x]", "cuMode #c nil 0", "OnChannelModeChanged ann #c"},
       "me m=0 | #c [old] m=24 a=1 me:0 ann:1 bob:0 | me/1 ann/1 bob/1"},
      {"MODE on a channel not held", {":ann!a@h MODE #x +i", ":ann!a@h MODE &x +o bob"}, {}, ""},
      {"MODE on our nick: OnUserMode sees the old set",
       {":me!u@h MODE me :+i", ":me!u@h MODE me :+i"},
       {"OnUserMode +i was=0", "OnUserModeChanged now=1", "OnUserMode +i was=1"},
       "me m=1 | #c [old] m=0 a=1 me:0 ann:1 bob:0 | me/1 ann/1 bob/1"},
      {"MODE on another nick, or ours in other case",
       {":srv MODE bob +i", ":srv MODE Me +i", ":srv MODE  +i"},
       {},
       ""},
  });
}

TEST(CommandsTest, Nick) {
  // The own-nick test compares case-sensitively, but the registry lookup ignores case. So "ME"
  // takes the path for another user and still renames our record. An empty new nick is ignored, so
  // server lines keep their empty-nick user.
  RunRows({
      {"NICK by us: the current nick changes before the event",
       {":me!u@h NICK :me2"},
       {"OnNickChanged me now=me2", "cuNick #c me 0"},
       "me2 m=0 | #c [old] m=0 a=1 me2:0 ann:1 bob:0 | me2/1 ann/1 bob/1"},
      {"NICK by another user: the record keeps the old nick during the event",
       {":ann!a@h NICK ann2"},
       {"OnNickChange ann ann2", "cuNick #c ann 1"},
       "me m=0 | #c [old] m=0 a=1 me:0 ann2:1 bob:0 | me/1 ann2/1 bob/1"},
      {"NICK in letter case only",
       {":Bob!b@h NICK BOB"},
       {"OnNickChange bob BOB", "cuNick #c bob 2"},
       "me m=0 | #c [old] m=0 a=1 me:0 ann:1 BOB:0 | me/1 ann/1 BOB/1"},
      {"NICK by a user we hold no record of",
       {":zed!z@h NICK zed2"},
       {"OnNickChange zed zed2"},
       ""},
      {"the own-nick test is case-sensitive",
       {":ME!u@h NICK me3"},
       {"OnNickChange me me3", "cuNick #c me 0"},
       "me m=0 | #c [old] m=0 a=1 me3:0 ann:1 bob:0 | me3/1 ann/1 bob/1"},
      {"NICK of us to the empty nick is ignored: server lines stay the server's",
       {":me!u@h NICK :", ":srv JOIN #x", ":srv PART #c :split"},
       {"OnPart  #c (split) listed=0"},
       ""},
  });
}

TEST(CommandsTest, QuitInviteKillPingWallopsTopic) {
  // KILL and INVITE only raise their events. TOPIC updates the record and raises cuTopic first,
  // then OnTopic with the name as the registry holds it. Lower-case command words are not matched.
  RunRows({
      {"QUIT: the reason is set during OnQuit; the record stays held by its entry",
       {":ann!a@h QUIT :gone"},
       {"OnQuit ann (gone)", "cuQuit #c ann 1"},
       "me m=0 | #c [old] m=0 a=1 me:0 bob:0 | me/1 ann/1(gone) bob/1"},
      {"QUIT of a stranger", {":zed!z@h QUIT :gone"}, {"OnQuit zed (gone)"}, ""},
      {"PING while not connected: OnError, then OnPingPong",
       {"PING :abc"},
       {NotConnected, "OnPingPong"},
       ""},
      {"INVITE: no join", {":ann!a@h INVITE me :#d"}, {"OnInvite ann #d"}, ""},
      {"KILL of us changes nothing", {":oper!o@h KILL me :flood"}, {"OnKill oper me flood"}, ""},
      {"WALLOPS", {":oper!o@h WALLOPS :hello all"}, {"OnWallops oper hello all"}, ""},
      {"TOPIC: cuTopic, then OnTopic with the registry's name",
       {":ann!a@h TOPIC #C :new topic"},
       {"cuTopic #c nil 0", "OnTopic ann #c [#c] new topic"},
       "me m=0 | #c [new topic] m=0 a=1 me:0 ann:1 bob:0 | me/1 ann/1 bob/1"},
      {"TOPIC of a channel not held", {":ann!a@h TOPIC #x :new"}, {}, ""},
      {"command words in another case are unknown",
       {":ann!a@h join #c"},
       {"OnUnknownCommand ann [join] [#c]"},
       ""},
  });
}

TEST(CommandsTest, IsChannelNameLooksAtTheFirstCharacterOnly) {
  // Only the first character is checked against #, &, + and !. An empty name is not a channel, and
  // neither is one with a leading blank.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"#c", true}, {"&local", true}, {"+modeless", true}, {"!12345", true}, {"#", true},
      {"", false},  {"c#", false},    {" #c", false},      {"me", false},    {"@ops", false}};
  for (const auto& [name, expected] : rows) {
    EXPECT_EQ(TIdIRC::IsChannelName(name), expected) << name;
  }
}

// Handlers may change the registry under the handling of the line; nothing freed may be used
// afterwards (ASan shows it), and every reference taken for the line is given back.
TEST(CommandsTest, HandlersThatRemoveTheChannelLeaveNothingDangling) {
  {
    Scene scene;
    // The handler removes the channel while its own part is being handled. The record must not be
    // touched after that, and our reason must still be set.
    scene.irc.OnParted = [&](TObject*, TIdIRCChannel*) { scene.irc.Channels().Remove("#c"); };
    scene.Feed({":me!u@h PART #c :bye"});
    EXPECT_EQ(Dump(scene.irc), "me m=0 | me/1(bye) ann/1 bob/1");
  }
  {
    Scene scene;
    scene.irc.OnKick = [&](TObject*, TIdIRCUser*, TIdIRCUser*, TIdIRCChannel*) {
      // Clearing every channel inside OnKick stops the rest of the handling, so no cuKick follows.
      // The record made for zed for this kick is also gone from the users afterwards.
      scene.irc.Channels().Clear();
    };
    EXPECT_EQ(scene.Feed({":ann!a@h KICK #c zed :out"}), Lines{});
    EXPECT_EQ(Dump(scene.irc), "me m=0 | me/1 ann/1(out) bob/1");
  }
}

TEST(CommandsTest, AThrowingHandlerLeavesNoReferenceBehind) {
  Scene scene;
  scene.irc.OnKick = [](TObject*, TIdIRCUser*, TIdIRCUser*, TIdIRCChannel*) {
    throw std::runtime_error("kick handler failed");
  };
  // The exception passes out of Feed. Even so, bob's reason is set, bob stays listed, and every
  // reference taken for the line has been given back.
  EXPECT_THROW(Access::Feed(scene.irc, ":zed!z@h KICK #c bob :out"), std::runtime_error);
  EXPECT_EQ(Dump(scene.irc), "me m=0 | #c [old] m=0 a=1 me:0 ann:1 bob:0 | me/1 ann/1 bob/1(out)");
  // With the handler cleared, a later kick runs the normal path, which proves that the earlier
  // throw left the registry usable.
  scene.irc.OnKick = nullptr;
  Access::Feed(scene.irc, ":ann!a@h KICK #c bob :again");
  EXPECT_EQ(Dump(scene.irc),
            "me m=0 | #c [old] m=0 a=1 me:0 ann:1 | me/1 ann/1(again) bob/1(again)");
}

// Through a real socket: what the component writes in answer.
class CommandsWireTest : public ::testing::Test {
 protected:
  // A real connection registers first. Waiting for "Real name" and then clearing means the test
  // sees only what it provokes itself.
  void SetUp() override {
    irc.SetHost("127.0.0.1");
    irc.SetPort(server.Port());
    irc.SetNick("me");
    irc.Connect();
    ASSERT_TRUE(server.WaitForClient());
    ASSERT_TRUE(server.WaitForText("Real name\r\n"));
    server.ClearReceived();
    // Binding the recorder after registration keeps the registration's sends out of the log.
    Record(irc, log);
  }
  void TearDown() override { irc.Disconnect(true); }

  // The lines written since SetUp, without the PONGs of the barriers.
  Lines Written() {
    Lines out;
    for (const std::string& line : server.ReceivedLines()) {
      if (line.rfind("PONG :q", 0) != 0) out.push_back(line);
    }
    return out;
  }

  FakeServer server;
  TIdIRC irc;
  Lines log;
};

TEST_F(CommandsWireTest, PingIsAnsweredWithItsFirstParameter) {
  server.Send("PING :abc");
  // The PONG carries the first parameter only. A PING with nothing after it is answered with "PONG
  // :".
  server.Send(":srv PING irc.a irc.b");
  server.Send("PING ");
  ASSERT_TRUE(server.Barrier());
  EXPECT_EQ(Written(), (Lines{"PONG :abc", "PONG :irc.a", "PONG :"}));
  const Lines expected = {"OnSend PONG :abc", "OnPingPong",    "OnSend PONG :irc.a",
                          "OnPingPong",       "OnSend PONG :", "OnPingPong"};
  // Only the first six entries are compared, since the barrier's own PING adds more after them.
  EXPECT_EQ(Lines(log.begin(), log.begin() + 6), expected);
  EXPECT_NE(server.Received().find("PONG :\r\n\r\n"), std::string::npos);
}

TEST_F(CommandsWireTest, OwnJoinSendsTheModeRequestWithItsTrailingBlankBeforeOnJoined) {
  server.Send(":me!u@h JOIN :#c");
  ASSERT_TRUE(server.Barrier());
  // The MODE request keeps its trailing blank on the wire, and it is sent before OnJoined is
  // raised.
  EXPECT_EQ(Written(), (Lines{"MODE #c "}));
  EXPECT_NE(server.Received().find("MODE #c \r\n"), std::string::npos);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "OnSend MODE #c ");
  EXPECT_EQ(log[1], "OnJoined #c active=1 members=0");
  EXPECT_EQ(irc.Channels().Count(), 1);
}

TEST_F(CommandsWireTest, NoOnJoinedForARecordThatOnSendRemoved) {
  // Removing the record inside the send of the MODE request means OnJoined must not be raised for
  // the freed channel.
  irc.OnSend = [&](TObject*, const std::string& ACommand) {
    log.push_back("OnSend " + ACommand);
    irc.Channels().Remove("#c");
  };
  server.Send(":me!u@h JOIN #c");
  ASSERT_TRUE(server.Barrier());
  EXPECT_EQ(log.front(), "OnSend MODE #c ");
  EXPECT_EQ(std::count(log.begin(), log.end(), "OnJoined #c active=1 members=0"), 0);
  EXPECT_EQ(irc.Channels().Count(), 0);
}

TEST_F(CommandsWireTest, HandlersMaySendAndDisconnectMidLine) {
  // Sending and disconnecting from inside OnParted must still write the PRIVMSG before the close,
  // and the parted channel must be gone afterwards.
  irc.OnParted = [&](TObject*, TIdIRCChannel* AChannel) {
    irc.SendPrivMsg("ann", "left " + AChannel->Name());
    irc.Disconnect(true);
  };
  server.Send(":me!u@h JOIN #c");
  server.Send(":me!u@h PART #c :bye");
  ASSERT_TRUE(server.WaitForClientClose());
  EXPECT_EQ(irc.State(), lsClosed);
  EXPECT_EQ(irc.Channels().Count(), 0);
  EXPECT_EQ(Written(), (Lines{"MODE #c ", "PRIVMSG ann :left #c"}));
}

}  // namespace
