// Numeric replies fed on the test's thread: registration, away, topics, modes, invites, names
// and links, with the registry changes they make and handlers that remove what they were given.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "IdIRC.h"
#include "NumericsRecorder.h"
#include "TestAccess.h"

namespace {

using Events = std::vector<std::string>;

TEST(NumericEvents, WelcomeRegistersAndLearnsTheServerNameWithoutAHandler) {
  FedComponent c(lsRegistering);
  c.irc.OnSystem = nullptr;
  c.Feed(":irc.example.net 001 me :Welcome");
  EXPECT_EQ(c.irc.State(), lsRegistered);
  EXPECT_EQ(TIdIRCTestAccess::ServerName(c.irc), "irc.example.net");
  EXPECT_EQ(c.rec.Events(), Events{"OnStateChange lsRegistered"});
}

TEST(NumericEvents, WelcomeChangesStateBeforeItsReport) {
  FedComponent c(lsRegistering);
  c.Feed(":srv 002 me :Your host is srv");
  c.Feed(":srv2 003 me :created");  // a later welcome line names the server again
  EXPECT_EQ(c.rec.Events(),
            (Events{"OnStateChange lsRegistered", "OnSystem [srv] 2 WELCOME me :Your host is srv",
                    "OnSystem [srv2] 3 WELCOME me :created"}));
  EXPECT_EQ(TIdIRCTestAccess::ServerName(c.irc), "srv2");
}

TEST(NumericEvents, MotdStartRegistersWithoutAWelcome) {
  FedComponent c(lsRegistering);
  c.Feed(":srv 375 me :- motd start");
  EXPECT_EQ(c.irc.State(), lsRegistered);
  EXPECT_EQ(TIdIRCTestAccess::ServerName(c.irc), "");  // only the welcome names the server
  EXPECT_EQ(c.rec.Events(),
            (Events{"OnStateChange lsRegistered", "OnSystem [srv] 375 MOTD - motd start"}));
}

TEST(NumericEvents, AwayReplyStoresTheTextInTheSendersRecord) {
  FedComponent c;
  c.Feed(":srv 301 me ann :at lunch");
  EXPECT_EQ(c.rec.Events(), Events{"OnAway [srv] at lunch"});
  // ann is named nowhere: no record of hers was made.
  EXPECT_EQ(c.irc.Users().Lookup("ann"), nullptr);
}

TEST(NumericEvents, AwayStateFollowsTheLastConfirmation) {
  FedComponent c;
  c.Feed(":srv 306 me :You have been marked as being away");
  EXPECT_TRUE(c.irc.Away());
  c.Feed(":srv 305 me :You are no longer marked as being away");
  EXPECT_FALSE(c.irc.Away());
  EXPECT_EQ(c.rec.Events(), (Events{"OnNowAway You have been marked as being away (away)",
                                    "OnUnAway You are no longer marked as being away (here)"}));
  // The flag changes whether a handler listens or not.
  c.irc.OnNowAway = nullptr;
  c.Feed(":srv 306 me :away");
  EXPECT_TRUE(c.irc.Away());
}

TEST(NumericEvents, InvitingHandsOverNickAndChannel) {
  FedComponent c;
  c.Feed(":srv 341 me ann #c");
  EXPECT_EQ(c.rec.Events(), Events{"OnInviting ann #c"});
}

TEST(NumericEvents, ChannelModeReplyRaisesThenWalksTheModes) {
  FedComponent c;
  TIdIRCChannel* channel = c.Hold("#c");
  c.rec.Clear();
  c.Feed(":srv 324 me #C +tnl 10");
  ASSERT_FALSE(c.rec.Events().empty());
  EXPECT_EQ(c.rec.Events().front(), "OnChannelMode nil #c #C +tnl 10");
  // The walk ran on the record found without regard to case.
  EXPECT_TRUE(channel->Mode().Contains(cmTopicLocked));
  EXPECT_TRUE(channel->Mode().Contains(cmNoOutsideMessages));
  EXPECT_EQ(channel->Limit(), 10);

  // Empty parameter slots are skipped; a channel we do not hold gives a nil record.
  c.rec.Clear();
  c.Feed(":srv 324 me #x +kl  key 5");
  EXPECT_EQ(c.rec.Events(), Events{"OnChannelMode nil nil #x +kl key 5"});

  // Without a handler the walk still runs.
  c.irc.OnChannelMode = nullptr;
  c.Feed(":srv 324 me #c +s");
  EXPECT_TRUE(channel->Mode().Contains(cmSecret));
}

TEST(NumericEvents, NoTopicClearsAHeldChannelOnly) {
  FedComponent c;
  TIdIRCChannel* channel = c.Hold("#c");
  channel->SetTopic("old");
  c.rec.Clear();
  c.Feed(":srv 331 me #c :No topic is set");
  c.Feed(":srv 331 me #x :No topic is set");
  EXPECT_EQ(channel->Topic(), "");
  EXPECT_EQ(c.rec.Events(),
            (Events{"OnChannelUpdate #c cuTopic nil 0", "OnNoTopic #c No topic is set"}));
}

TEST(NumericEvents, TopicReplySetsAHeldChannelAndReportsAnyChannel) {
  FedComponent c;
  TIdIRCChannel* channel = c.Hold("#c");
  c.rec.Clear();
  c.Feed(":srv 332 me #c :hello there");
  c.Feed(":srv 332 me #x :elsewhere");
  EXPECT_EQ(channel->Topic(), "hello there");
  EXPECT_EQ(c.rec.Events(),
            (Events{"OnChannelUpdate #c cuTopic nil 0", "OnTopic [srv] #c #c hello there",
                    "OnTopic [srv] nil #x elsewhere"}));
}

struct Member {
  std::string Nick;
  std::intptr_t Flags;
  bool operator==(const Member&) const = default;
};

std::vector<Member> Members(const TIdIRCChannel& AChannel) {
  std::vector<Member> members;
  for (int i = 0; i < AChannel.Names().Count(); ++i) {
    members.push_back({AChannel.Names().Strings(i), AChannel.Names().Objects(i)});
  }
  return members;
}

TEST(NumericEvents, NamesReplyAddsMembersThenOneUpdate) {
  FedComponent c;
  TIdIRCChannel* channel = c.Hold("#c");
  c.rec.Clear();
  c.Feed(":srv 353 me = #c :@ann +bob carol");
  EXPECT_EQ(c.rec.Events(), (Events{"OnSystem [srv] 353 NAMES #c :@ann +bob carol",
                                    "OnChannelUpdate #c cuNames nil 0"}));
  EXPECT_EQ(Members(*channel), (std::vector<Member>{{"ann", 1}, {"bob", 2}, {"carol", 0}}));
  // One reference per membership, none left over from the line itself.
  for (const char* nick : {"ann", "bob", "carol"}) {
    SCOPED_TRACE(nick);
    ASSERT_NE(c.irc.Users().Lookup(nick), nullptr);
    EXPECT_EQ(c.irc.Users().Lookup(nick)->RefCount(), 1);
  }

  // A second reply: a known member keeps its entry; a trailing blank adds nothing; the last name
  // is the whole rest.
  c.rec.Clear();
  c.Feed(":srv 353 me = #c :ANN dave ");
  c.Feed(":srv 353 me = #c :@erin+");
  EXPECT_EQ(Members(*channel),
            (std::vector<Member>{{"ann", 1}, {"bob", 2}, {"carol", 0}, {"dave", 0}, {"erin", 3}}));
  EXPECT_EQ(c.rec.Events(),
            (Events{"OnSystem [srv] 353 NAMES #c :ANN dave ", "OnChannelUpdate #c cuNames nil 0",
                    "OnSystem [srv] 353 NAMES #c :@erin+", "OnChannelUpdate #c cuNames nil 0"}));
}

TEST(NumericEvents, NamesForAChannelNotHeldAreOnlyReported) {
  FedComponent c;
  c.Feed(":srv 353 me = #x :@ann +bob");
  EXPECT_EQ(c.rec.Events(), Events{"OnSystem [srv] 353 NAMES #x :@ann +bob"});
  // Not even a record: the server's own went with the end of the line.
  EXPECT_EQ(c.irc.Users().Count(), 0);
}

TEST(NumericEvents, EndOfNamesHandsOverTheWholeUserCollection) {
  FedComponent c;
  c.Hold("#c");
  c.Feed(":srv 353 me = #c :@ann bob");
  c.rec.Clear();
  c.Feed(":srv 366 me #c :End of NAMES list");
  c.Feed(":srv 366 me #x :End of NAMES list");
  // ann, bob, and the server's record (the line's sender) are held while OnNames runs.
  EXPECT_EQ(c.rec.Events(),
            (Events{"OnSystem [srv] 366 NAMES #c :End of NAMES list", "OnNames all-users 3 #c",
                    "OnSystem [srv] 366 NAMES #x :End of NAMES list", "OnNames all-users 3 nil"}));
}

TEST(NumericEvents, LinksCutTheLastSlotAtItsFirstBlank) {
  FedComponent c;
  c.Feed(":srv 364 me s2 s1 :1 Info text");
  c.Feed(":srv 364 me s2 s1 :1");
  c.Feed(":srv 364 me s2 s1 :0 two  blanks ");
  EXPECT_EQ(c.rec.Events(), (Events{"OnLinks mask=s1 server=s2 hops=1 info=Info text",
                                    "OnLinks mask=s1 server=s2 hops= info=1",
                                    "OnLinks mask=s1 server=s2 hops=0 info=two  blanks "}));
}

// Handlers that remove the very record the reply is about: nothing may touch it afterwards
// (AddressSanitizer catches a use after free here).
TEST(NumericEvents, HandlersMayRemoveTheChannelTheyAreToldAbout) {
  FedComponent c;
  Events events;
  c.irc.OnChannelUpdate = [&](TObject* Sender, TIdIRCChannelUpdateType AType, TIdIRCUser*, int) {
    const std::string name = static_cast<TIdIRCChannel*>(Sender)->Name();
    events.push_back(name + " " + UpdateName(AType));
    c.irc.Channels().Remove(name);
  };
  c.irc.OnSystem = [&](TObject*, TIdIRCUser*, int ACmdCode, const std::string&,
                       const std::string&) {
    events.push_back("OnSystem " + std::to_string(ACmdCode));
    if (ACmdCode == 366) c.irc.Channels().Remove("#d");
  };

  c.Hold("#a");
  c.Feed(":srv 331 me #a :No topic is set");  // removed by cuTopic: no OnNoTopic
  c.Hold("#b");
  c.Feed(":srv 332 me #b :hi");  // removed by cuTopic: OnTopic with nil
  c.Hold("#c");
  c.Feed(":srv 353 me = #c :ann bob");  // removed by cuNames, which runs last
  c.Hold("#d");
  c.Feed(":srv 366 me #d :End");  // removed by the report: OnNames with nil
  EXPECT_EQ(events,
            (Events{"#a cuTopic", "#b cuTopic", "OnSystem 353", "#c cuNames", "OnSystem 366"}));
  EXPECT_EQ(c.irc.Channels().Count(), 0);
  EXPECT_EQ(c.rec.Events(), (Events{"OnTopic [srv] nil #b hi", "OnNames all-users 3 nil"}));
}

}  // namespace
