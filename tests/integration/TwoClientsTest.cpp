// Two of our components in one channel of a real server (ngircd): messages, a notice, an action,
// an automatic CTCP VERSION answer, a topic, a nick change, op and voice, a kick, a part and a
// quit, each seen by both sides in their events and their registries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EnumNames.h"
#include "FakeServer.h"
#include "IdIRC.h"
#include "NgircdServer.h"
#include "Thread.h"

namespace {

// Bound on every WaitFor in this file: an expected event that is not recorded within 10 seconds
// makes the wait return false instead of hanging the run.
constexpr int WaitMs = 10000;
using Lines = std::vector<std::string>;

// Events may come without a user or channel, as with a private message or a target that has no
// record, so both helpers print nil and the expected lines below match on that word.
std::string NickOf(const TIdIRCUser* AUser) {
  return AUser ? AUser->Nick() : "nil";
}
std::string NameOf(const TIdIRCChannel* AChannel) {
  return AChannel ? AChannel->Name() : "nil";
}

// One client of the test server, recording the events of channel life one line each.
struct Client {
  // Only configures the component and wires each event to a formatter that appends one line to
  // events; nothing connects until ConnectAndRegister. Every line begins with the event name so
  // that Has and WaitFor can match on a prefix.
  Client(const NgircdServer& AServer, const std::string& ANick) {
    irc.SetHost("127.0.0.1");
    irc.SetPort(AServer.Port());
    irc.SetNick(ANick);
    irc.SetUsername(ANick);
    irc.SetRealName("Quorin " + ANick);
    auto add = [this](const std::string& ALine) { events.push_back(ALine); };
    // Factory for the three text events, which share one signature; AName is always a string
    // literal, so keeping the pointer in the closure stays valid.
    auto message = [add](const char* AName) {
      return [add, AName](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                          const std::string& AContent) {
        add(std::string(AName) + " " + NickOf(AUser) + " " + NameOf(AChannel) + " " + AContent);
      };
    };
    // Factory for op, deop, voice and devoice; the last field is the target's nick, printed as nil
    // when the component holds no user record for it.
    auto op = [add](const char* AName) {
      return
          [add, AName](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel, TIdIRCUser* ATarget) {
            add(std::string(AName) + " " + NickOf(AUser) + " " + NameOf(AChannel) + " " +
                NickOf(ATarget));
          };
    };
    irc.OnMessage = message("OnMessage");
    irc.OnNotice = message("OnNotice");
    irc.OnAction = message("OnAction");
    irc.OnJoined = [add](TObject*, TIdIRCChannel* AChannel) {
      add("OnJoined " + NameOf(AChannel));
    };
    irc.OnJoin = [add](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
      add("OnJoin " + NickOf(AUser) + " " + NameOf(AChannel));
    };
    irc.OnParted = [add](TObject*, TIdIRCChannel* AChannel) {
      // CloseType is printed as a raw number; the kick expects 2 and the part expects 1, which
      // tells the two ways of leaving apart.
      add("OnParted " + NameOf(AChannel) + " close=" + std::to_string(AChannel->CloseType()));
    };
    irc.OnPart = [add](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
      add("OnPart " + NickOf(AUser) + " " + NameOf(AChannel) + " (" + AUser->Reason() + ")");
    };
    irc.OnKicked = [add](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
      add("OnKicked " + NickOf(AUser) + " " + NameOf(AChannel) +
          " close=" + std::to_string(AChannel->CloseType()) + " (" + AUser->Reason() + ")");
    };
    irc.OnKick = [add](TObject*, TIdIRCUser* AUser, TIdIRCUser* AVictim, TIdIRCChannel* AChannel) {
      add("OnKick " + NickOf(AUser) + " " + NickOf(AVictim) + " " + NameOf(AChannel) + " (" +
          AVictim->Reason() + ")");
    };
    // This event carries only the old nick for the own connection; the new one is read back from
    // irc.Nick(), so the line also shows that the component has already switched.
    irc.OnNickChanged = [add, this](TObject*, const std::string& AOldNick) {
      add("OnNickChanged " + AOldNick + " now=" + irc.Nick());
    };
    irc.OnNickChange = [add](TObject*, TIdIRCUser* AUser, const std::string& ANewNick) {
      add("OnNickChange " + NickOf(AUser) + " " + ANewNick);
    };
    irc.OnQuit = [add](TObject*, TIdIRCUser* AUser) {
      add("OnQuit " + NickOf(AUser) + " (" + AUser->Reason() + ")");
    };
    irc.OnTopic = [add](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                        const std::string& AChanName, const std::string& ATopic) {
      add("OnTopic " + NickOf(AUser) + " " + NameOf(AChannel) + " [" + AChanName + "] " + ATopic);
    };
    irc.OnChannelMode = [add](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                              const std::string& AChanName, const std::string& AModes) {
      add("OnChannelMode " + NickOf(AUser) + " " + NameOf(AChannel) + " " + AChanName + " [" +
          AModes + "]");
    };
    irc.OnOp = op("OnOp");
    irc.OnDeop = op("OnDeop");
    irc.OnVoice = op("OnVoice");
    irc.OnDevoice = op("OnDevoice");
    irc.OnCTCPQuery = [add](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                            const std::string& ACommand, const std::string& AArgs, bool&) {
      add("OnCTCPQuery " + NickOf(AUser) + " " + NameOf(AChannel) + " " + ACommand + " [" + AArgs +
          "]");
    };
    irc.OnCTCPReply = [add](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                            const std::string& ACommand, const std::string& AArgs) {
      add("OnCTCPReply " + NickOf(AUser) + " " + NameOf(AChannel) + " " + ACommand + " [" + AArgs +
          "]");
    };
    irc.OnError = [add](TObject*, TIdIRCUser*, const std::string& ANumeric,
                        const std::string& AError) { add("OnError " + ANumeric + " " + AError); };
    irc.OnNames = [add](TObject*, TIdIRCUsers*, TIdIRCChannel* AChannel) {
      add("OnNames " + NameOf(AChannel));
    };
    // Only the end of the message of the day is kept, so other numerics of the welcome burst do
    // not enter events.
    irc.OnSystem = [add](TObject*, TIdIRCUser*, int ACode, const std::string&, const std::string&) {
      if (ACode == 376) add("OnSystem 376");  // RPL_ENDOFMOTD: the welcome burst is over
    };
    irc.OnChannelUpdate = [add](TObject* Sender, TIdIRCChannelUpdateType AType, TIdIRCUser* AUser,
                                int AInfo) {
      if (AType == cuNames || AType == cuMode) return;  // the join's replies, not the scenario
      // Sender is the channel for these updates, hence the cast. AInfo is printed raw: the
      // expected lines use it as the member's index for cuNick and cuKick, and as the flags value
      // for cuUser.
      add(std::string(UpdateName(AType)) + " " + NameOf(static_cast<TIdIRCChannel*>(Sender)) + " " +
          NickOf(AUser) + " " + std::to_string(AInfo));
    };
  }
  // A client that is no longer connected, such as one that already sent QUIT, is not disconnected
  // again.
  ~Client() {
    if (irc.Connected()) irc.Disconnect(true);
  }
  // No copies: every handler captured this, so a copy would keep recording into the original's
  // events.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // rfind(APrefix, 0) == 0 is a starts-with test, because a search that starts at position 0 can
  // only match at the beginning. Starting at AFrom ignores older lines, so an identical earlier
  // event cannot satisfy a later wait.
  bool Has(const std::string& APrefix, std::size_t AFrom) const {
    for (std::size_t i = AFrom; i < events.size(); ++i) {
      if (events[i].rfind(APrefix, 0) == 0) return true;
    }
    return false;
  }
  // Pumps until an event beginning with APrefix is recorded at or after AFrom.
  bool WaitFor(const std::string& APrefix, std::size_t AFrom = 0) {
    // Returns false if the prefix has not appeared when WaitMs runs out.
    return PumpUntil([&] { return Has(APrefix, AFrom); }, WaitMs);
  }
  Lines Since(std::size_t AFrom) const {
    // AFrom must not exceed events.size(). A mark taken earlier always satisfies this, because
    // events only ever grows by push_back.
    return Lines(events.begin() + static_cast<std::ptrdiff_t>(AFrom), events.end());
  }
  bool ConnectAndRegister() {
    irc.Connect();
    // Registration counts as done once 376 is recorded; false means the welcome burst did not end
    // within WaitMs.
    return WaitFor("OnSystem 376");
  }
  // Joins and waits for the names and the channel's mode reply (RPL_CHANNELMODEIS, 324) that
  // answers the component's own mode request.
  bool Join(const std::string& AChannel) {
    const std::size_t mark = events.size();
    irc.JoinChannel(AChannel, "");
    // Both waits start from mark, so the two replies may arrive in either order. The mode line
    // must carry nil as its user because it is the server's reply, not a change made by a member.
    return WaitFor("OnNames " + AChannel, mark) && WaitFor("OnChannelMode nil " + AChannel, mark);
  }
  // Returns -1 when the channel is not in the registry; otherwise it returns whatever FindMember
  // leaves in index.
  int MemberIndex(const std::string& AChannel, const std::string& ANick) {
    TIdIRCChannel* channel = irc.Channels().Lookup(AChannel);
    int index = -1;
    if (channel) channel->FindMember(ANick, index);
    return index;
  }
  int MemberFlags(const std::string& AChannel, const std::string& ANick) {
    const int index = MemberIndex(AChannel, ANick);
    // A member's flags are stored as the object of its entry in Names, so they are read from
    // Objects at the member's index; -1 means not a member.
    return index < 0 ? -1
                     : static_cast<int>(irc.Channels().Lookup(AChannel)->Names().Objects(index));
  }
  // Renders nick:flags pairs in list order, for example ann:1 bob:0, so that one string comparison
  // checks order, membership and flags together.
  std::string Members(const std::string& AChannel) {
    TIdIRCChannel* channel = irc.Channels().Lookup(AChannel);
    if (!channel) return "no channel";
    std::string out;
    for (int i = 0; i < channel->Names().Count(); ++i) {
      out += (i ? " " : "") + channel->Names().Strings(i) + ":" +
             std::to_string(channel->Names().Objects(i));
    }
    return out;
  }

  TIdIRC irc;
  // One formatted line per recorded event, appended in arrival order and never removed.
  Lines events;
};

class TwoClients : public ::testing::Test {
 protected:
  // Order matters here. ann joins first, so she creates #t and holds op. The mark is taken before
  // bob joins, so ann's wait sees only his JOIN. Every test therefore starts with both sides in
  // #t.
  void SetUp() override {
    ASSERT_TRUE(server.Started()) << server.Error();
    ann = std::make_unique<Client>(server, "ann");
    bob = std::make_unique<Client>(server, "bob");
    ASSERT_TRUE(ann->ConnectAndRegister());
    ASSERT_TRUE(bob->ConnectAndRegister());
    ASSERT_TRUE(ann->Join("#t"));  // ann creates #t and so operates it
    const std::size_t mark = ann->events.size();
    ASSERT_TRUE(bob->Join("#t"));
    ASSERT_TRUE(ann->WaitFor("OnJoin bob #t", mark));
  }
  void TearDown() override {
    // The clients are destroyed first; WaitForThreads then checks, within 5 seconds, that no
    // thread of theirs is still running.
    ann.reset();
    bob.reset();
    EXPECT_TRUE(WaitForThreads(5000)) << "a reader outlived the test";
  }

  // Runs AAction, waits until each side has recorded the last of its expected events, and
  // compares everything both sides recorded meanwhile.
  template <typename F>
  void Step(const char* AName, F AAction, const Lines& AAnn, const Lines& ABob) {
    SCOPED_TRACE(AName);
    // The marks are taken before the action, so only the lines it causes are compared.
    const std::size_t annMark = ann->events.size();
    const std::size_t bobMark = bob->events.size();
    AAction();
    // Waiting for the last expected line alone is enough, because the exact comparison below then
    // checks every earlier line and their order. An empty list means that side is not waited for
    // and must have recorded nothing by the time of the comparison.
    if (!AAnn.empty()) {
      EXPECT_TRUE(ann->WaitFor(AAnn.back(), annMark));
    }
    if (!ABob.empty()) {
      EXPECT_TRUE(bob->WaitFor(ABob.back(), bobMark));
    }
    EXPECT_EQ(ann->Since(annMark), AAnn);
    EXPECT_EQ(bob->Since(bobMark), ABob);
  }

  NgircdServer server;
  std::unique_ptr<Client> ann;
  std::unique_ptr<Client> bob;
};

TEST_F(TwoClients, ChannelLifeIsSeenByBothSides) {
  EXPECT_EQ(ann->Members("#t"), "ann:1 bob:0");  // bob's JOIN added him, after the names
  // bob's view comes from the names reply he got on joining, where ann is op and he is not.
  EXPECT_EQ(bob->MemberFlags("#t", "ann"), 1);
  EXPECT_EQ(bob->MemberFlags("#t", "bob"), 0);

  Step("message", [&] { ann->irc.SendPrivMsg("#t", "hello bob"); }, {},
       {"OnMessage ann #t hello bob"});
  // A private message has no channel, hence nil in ann's line.
  Step("private message", [&] { bob->irc.SendPrivMsg("ann", "psst"); }, {"OnMessage bob nil psst"},
       {});
  Step("notice", [&] { bob->irc.SendNotice("#t", "a notice"); }, {"OnNotice bob #t a notice"}, {});
  Step("action",
       [&] {
         // The literal is split so that the \x01 escape does not swallow the A and C that follow,
         // since both are hex digits.
         ann->irc.SendPrivMsg("#t",
                              "\x01"
                              "ACTION waves\x01");
       },
       {}, {"OnAction ann #t waves"});
  // ann's handlers only record the query. The reply bob receives comes from ann's component
  // itself.
  Step("CTCP VERSION is answered by the component itself",
       [&] { bob->irc.SendPrivMsg("ann", "\x01VERSION\x01"); }, {"OnCTCPQuery bob nil VERSION []"},
       {"OnCTCPReply ann nil VERSION [TIdIRC 1.061 by Velmora]"});
  // Sent as a raw line. Both sides record the channel update before OnTopic, and the channel-name
  // argument is bracketed so that it reads apart from the channel object.
  Step("topic", [&] { ann->irc.SendLine("TOPIC #t :release day"); },
       {"cuTopic #t nil 0", "OnTopic ann #t [#t] release day"},
       {"cuTopic #t nil 0", "OnTopic ann #t [#t] release day"});
  EXPECT_EQ(ann->irc.Channels().Lookup("#t")->Topic(), "release day");
  EXPECT_EQ(bob->irc.Channels().Lookup("#t")->Topic(), "release day");

  // The indexes are taken before the rename, because the cuNick lines and the checks after the
  // step expect bob to keep his position under the new nick.
  const std::string bobAtAnn = std::to_string(ann->MemberIndex("#t", "bob"));
  const std::string bobAtBob = std::to_string(bob->MemberIndex("#t", "bob"));
  Step("nick change", [&] { bob->irc.SetNick("bob2"); },
       {"OnNickChange bob bob2", "cuNick #t bob " + bobAtAnn},
       {"OnNickChanged bob now=bob2", "cuNick #t bob " + bobAtBob});
  EXPECT_EQ(bob->irc.Nick(), "bob2");
  EXPECT_EQ(ann->MemberIndex("#t", "bob2"), std::stoi(bobAtAnn));
  EXPECT_EQ(bob->MemberIndex("#t", "bob2"), std::stoi(bobAtBob));
  ASSERT_NE(bob->irc.Users().Lookup("bob2"), nullptr) << "the own record follows the nick";
  EXPECT_EQ(bob->irc.Users().Lookup("bob"), nullptr);

  // On ann's side bob2 joined after ann's names list and so has no user record: the op and
  // voice events carry a nil target and his member flags stay. bob was in the names list he
  // got on joining, so his side finds his record and sets the flags.
  Step("op and voice", [&] { ann->irc.SendMode("#t", "+ov", "bob2 bob2"); },
       {"OnChannelMode ann #t #t [+ov bob2 bob2]", "OnOp ann #t nil", "OnVoice ann #t nil"},
       {"OnChannelMode ann #t #t [+ov bob2 bob2]", "OnOp ann #t bob2", "cuUser #t bob2 1",
        "OnVoice ann #t bob2", "cuUser #t bob2 3"});
  // On bob's side the flags go from 3 to 1, so voice sits apart from op in the flags value. ann's
  // side still has no record, so no cuUser line appears there.
  Step("devoice", [&] { ann->irc.SendMode("#t", "-v", "bob2"); },
       {"OnChannelMode ann #t #t [-v bob2]", "OnDevoice ann #t nil"},
       {"OnChannelMode ann #t #t [-v bob2]", "OnDevoice ann #t bob2", "cuUser #t bob2 1"});
  EXPECT_EQ(bob->MemberFlags("#t", "bob2"), 1);
  EXPECT_EQ(ann->MemberFlags("#t", "bob2"), 0);

  // The kick removes bob2 from ann's member list and drops #t from bob's channel registry
  // altogether, as the two checks after this step show.
  Step("kick", [&] { ann->irc.SendLine("KICK #t bob2 :out"); },
       {"OnKick ann bob2 #t (out)", "cuKick #t bob2 " + bobAtAnn},
       {"OnKicked ann #t close=2 (out)"});
  EXPECT_EQ(ann->Members("#t"), "ann:1");
  EXPECT_EQ(bob->irc.Channels().Count(), 0);

  std::size_t mark = ann->events.size();
  ASSERT_TRUE(bob->Join("#t"));
  ASSERT_TRUE(ann->WaitFor("OnJoin bob2 #t", mark));
  Step("part", [&] { bob->irc.PartChannel("#t", "bye"); },
       {"cuPart #t bob2 1", "OnPart bob2 #t (bye)"}, {"OnParted #t close=1"});
  EXPECT_EQ(ann->Members("#t"), "ann:1");
  EXPECT_EQ(bob->irc.Channels().Count(), 0);

  // A fresh mark is needed: without it the OnJoin bob2 #t recorded before the part would satisfy
  // this wait at once.
  mark = ann->events.size();
  ASSERT_TRUE(bob->Join("#t"));
  ASSERT_TRUE(ann->WaitFor("OnJoin bob2 #t", mark));
  mark = ann->events.size();
  // Not run through Step, because the exact reason text is not compared; the checks only require
  // that it opens an OnQuit line for bob2 and contains gone.
  bob->irc.SendLine("QUIT :gone");
  ASSERT_TRUE(ann->WaitFor("cuQuit #t bob2 1", mark));
  const Lines quit = ann->Since(mark);
  // Exactly two lines are expected: OnQuit, then cuQuit for the one channel the two clients share.
  ASSERT_EQ(quit.size(), 2u);
  EXPECT_EQ(quit[0].rfind("OnQuit bob2 (", 0), 0u) << quit[0];
  EXPECT_NE(quit[0].find("gone"), std::string::npos) << quit[0];
  EXPECT_EQ(ann->Members("#t"), "ann:1");

  // Nothing of bob is left on ann's side; ann's own record is held by her member entry and the
  // connection, and no line left a reference behind.
  ASSERT_EQ(ann->irc.Users().Count(), 1);
  EXPECT_EQ(ann->irc.Users().Items(0)->Nick(), "ann");
  EXPECT_EQ(ann->irc.Users().Items(0)->RefCount(), 2);
}

}  // namespace
