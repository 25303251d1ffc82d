// The component without a connection: defaults, setters, CTCP answer texts, sends while closed,
// and the intake of a handed-over line.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ComponentRecorder.h"
#include "IdIRC.h"
#include "TestAccess.h"

namespace {

using Events = std::vector<std::string>;

TEST(ComponentProperties, DefaultsOfANewComponent) {
  TObject owner;
  // The owner given to the constructor is what Owner() returns below.
  TIdIRC irc(&owner);
  struct Row {
    const char* Name;
    std::string Actual;
    std::string Expected;
  };
  // The string defaults include the private current nick and server name, which both start empty
  // until a connection fills them.
  const std::vector<Row> rows = {
      {"Nick", irc.Nick(), "Nick"},
      {"AltNick", irc.AltNick(), "OtherNick"},
      {"Username", irc.Username(), "username"},
      {"RealName", irc.RealName(), "Real name"},
      {"Password", irc.Password(), ""},
      {"Host", irc.Host(), ""},
      {"BoundIP", irc.BoundIP(), ""},
      {"Replies.Finger", irc.Replies().Finger(), ""},
      {"Replies.Version", irc.Replies().Version(), "TIdIRC 1.061 by Velmora"},
      {"Replies.UserInfo", irc.Replies().UserInfo(), ""},
      {"Replies.ClientInfo", irc.Replies().ClientInfo(),
       "TIdIRC 1.061 by Velmora Non-visual component for 32-bit Wevra."},
      {"current nick", TIdIRCTestAccess::CurrentNick(irc), ""},
      {"server name", TIdIRCTestAccess::ServerName(irc), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(row.Actual, row.Expected);
  }
  EXPECT_EQ(irc.Port(), 6667);
  EXPECT_EQ(irc.BoundPort(), 0);
  // The same 16384-byte limit that the line-length test in ComponentConnect probes, with
  // maException as the action.
  EXPECT_EQ(irc.MaxLineLength(), 16384);
  EXPECT_EQ(irc.MaxLineAction(), maException);
  EXPECT_EQ(irc.ReadTimeout(), 0);
  EXPECT_TRUE(irc.UserMode().Empty());
  EXPECT_EQ(irc.State(), lsClosed);
  EXPECT_FALSE(irc.Away());
  EXPECT_FALSE(irc.Connected());
  EXPECT_EQ(irc.Owner(), &owner);
  EXPECT_EQ(irc.Users().Count(), 0);
  EXPECT_EQ(irc.Channels().Count(), 0);
  EXPECT_EQ(TIdIRCTestAccess::OwnUser(irc), nullptr);
  const TStringList& tokens = TIdIRCTestAccess::Tokens(irc);
  // The token list starts with exactly TIdIRC::TokenCount slots, all of them empty.
  ASSERT_EQ(tokens.Count(), TIdIRC::TokenCount);
  for (int i = 0; i < tokens.Count(); ++i) EXPECT_EQ(tokens.Strings(i), "") << "slot " << i;
}

TEST(ComponentProperties, SettersWhileClosedStoreAndSendNothing) {
  TIdIRC irc;
  // While closed, every setter only stores its value: the recorder sees no send and no other
  // event.
  ComponentRecorder rec(irc);

  irc.SetNick("ann");
  irc.SetAltNick("ann_");
  irc.SetUsername("annu");
  irc.SetRealName("Ann Example");
  irc.SetPassword("s3cret");
  irc.SetUserMode({umInvisible, umWallops});

  EXPECT_EQ(irc.Nick(), "ann");
  EXPECT_EQ(irc.AltNick(), "ann_");
  EXPECT_EQ(irc.Username(), "annu");
  EXPECT_EQ(irc.RealName(), "Ann Example");
  EXPECT_EQ(irc.Password(), "s3cret");
  EXPECT_TRUE(irc.UserMode() == TIdIRCUserModes({umInvisible, umWallops}));
  // The nick is compared byte for byte: a change of letter case is a change.
  irc.SetNick("ANN");
  EXPECT_EQ(irc.Nick(), "ANN");
  // Empty values are values like any other.
  irc.SetPassword("");
  EXPECT_EQ(irc.Password(), "");
  irc.SetUserMode({});
  EXPECT_TRUE(irc.UserMode().Empty());
  EXPECT_EQ(rec.Events(), Events{});
}

// SetReplies copies the four texts into the component's own replies object.
TEST(ComponentProperties, RepliesAssignCopiesOnlyFromRepliesObjects) {
  TIdIRC irc;
  TIdIRCReplies other;
  other.SetFinger("f");
  other.SetVersion("v");
  other.SetUserInfo("u");
  other.SetClientInfo("c");
  irc.SetReplies(other);
  EXPECT_EQ(irc.Replies().Finger(), "f");
  EXPECT_EQ(irc.Replies().Version(), "v");
  EXPECT_EQ(irc.Replies().UserInfo(), "u");
  EXPECT_EQ(irc.Replies().ClientInfo(), "c");
  // The component keeps its own object: later changes of the source do not show through.
  other.SetVersion("changed");
  EXPECT_EQ(irc.Replies().Version(), "v");

  // A derived class counts as a TIdIRCReplies.
  struct DerivedReplies : TIdIRCReplies {};
  DerivedReplies derived;
  derived.SetFinger("from derived");
  irc.SetReplies(derived);
  EXPECT_EQ(irc.Replies().Finger(), "from derived");
  // The copy overwrites all four fields, so the derived object's empty Version replaces the
  // earlier "v".
  EXPECT_EQ(irc.Replies().Version(), "");

  // Any other kind of object is ignored without an error.
  TPersistent plain;
  EXPECT_NO_THROW(irc.SetReplies(plain));
  EXPECT_EQ(irc.Replies().Finger(), "from derived");

  // Assigning an object to itself leaves it intact.
  irc.Replies().Assign(irc.Replies());
  EXPECT_EQ(irc.Replies().Finger(), "from derived");
}

// While closed, each send helper raises OnError once with the not-connected text and no socket
// error, and throws nothing.
TEST(ComponentProperties, EverySendWhileClosedReportsNotConnected) {
  TIdIRC irc;
  ComponentRecorder rec(irc);
  const std::string error = "OnError <none> [] Not connected to server.";
  struct Row {
    const char* Name;
    std::function<void()> Call;
  };
  const std::vector<Row> rows = {
      {"SendLine", [&] { irc.SendLine("PRIVMSG #c :hi"); }},
      {"SendPrivMsg", [&] { irc.SendPrivMsg("#c", "hi"); }},
      {"SendNotice", [&] { irc.SendNotice("#c", "hi"); }},
      {"SendCTCPReply", [&] { irc.SendCTCPReply("ann", "VERSION", "x"); }},
      {"JoinChannel", [&] { irc.JoinChannel("#c", "k"); }},
      {"PartChannel", [&] { irc.PartChannel("#c", "bye"); }},
      {"SendMode", [&] { irc.SendMode("#c", "+o", "ann"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    rec.Clear();
    EXPECT_NO_THROW(row.Call());
    EXPECT_EQ(rec.Events(), (Events{error}));
  }

  // Without an OnError handler nothing at all happens.
  irc.OnError = nullptr;
  rec.Clear();
  EXPECT_NO_THROW(irc.SendLine("PRIVMSG #c :hi"));
  EXPECT_EQ(rec.Events(), Events{});
}

// Feed hands a line in the way the reader does after a read.
TEST(ComponentProperties, ReceivedLinesRaiseOnReceiveUnlessClosedOrEmpty) {
  TIdIRC irc;
  ComponentRecorder rec(irc);

  // Closed: the line is dropped before anything looks at it.
  TIdIRCTestAccess::Feed(irc, "NOTICE AUTH :hello");
  EXPECT_EQ(rec.Events(), Events{});

  // Once the state is past lsClosed, non-empty lines raise OnReceive and the empty one is skipped.
  TIdIRCTestAccess::ForceState(irc, lsRegistering);
  TIdIRCTestAccess::Feed(irc, "NOTICE AUTH :hello");
  TIdIRCTestAccess::Feed(irc, "");
  TIdIRCTestAccess::Feed(irc, ":irc.example.net NOTICE * :second");
  EXPECT_EQ(rec.Events(), (Events{"OnReceive NOTICE AUTH :hello",
                                  "OnReceive :irc.example.net NOTICE * :second"}));
}

// A new component is already lsClosed, so setting lsClosed raises nothing, and the repeated
// lsRegistered raises nothing either.
TEST(ComponentProperties, SetStateRaisesOnStateChangeOnlyOnAChange) {
  TIdIRC irc;
  ComponentRecorder rec(irc);
  TIdIRCTestAccess::SetState(irc, lsClosed);
  TIdIRCTestAccess::SetState(irc, lsRegistered);
  TIdIRCTestAccess::SetState(irc, lsRegistered);
  EXPECT_EQ(rec.Events(), (Events{"OnStateChange lsRegistered"}));
  EXPECT_EQ(irc.State(), lsRegistered);
}

// A new component is lsClosed, so an unforced Disconnect raises no event and leaves the state
// unchanged.
TEST(ComponentProperties, DisconnectWithoutForceOutsideRegisteredDoesNothing) {
  TIdIRC irc;
  ComponentRecorder rec(irc);
  irc.Disconnect(false);
  EXPECT_EQ(rec.Events(), Events{});
  EXPECT_EQ(irc.State(), lsClosed);
}

}  // namespace
