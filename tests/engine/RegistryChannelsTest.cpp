// The channel registry: member lists and their flags, OnChannelUpdate, replacing, removing and
// sorting channel records.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "EnumNames.h"
#include "IdIRC.h"
#include "Locale.h"
#include "TestAccess.h"

namespace {

using Access = TIdIRCTestAccess;
using Events = std::vector<std::string>;

// "nick/flags" of every member entry, in order.
std::string Members(const TIdIRCChannel* AChannel) {
  // The flags are the entry's object value: 1 for operator, 2 for voice and 3 for both, as
  // AddMember decodes the names prefixes.
  std::string out;
  const TIdIRCMemberList& names = AChannel->Names();
  for (int i = 0; i < names.Count(); ++i) {
    if (i > 0) out += ' ';
    out += names.Strings(i) + "/" + std::to_string(names.Objects(i));
  }
  return out;
}

std::string Names(TIdIRCChannels& AChannels) {
  std::string out;
  for (int i = 0; i < AChannels.Count(); ++i)
    out += (i > 0 ? " " : "") + AChannels.Items(i)->Name();
  return out;
}

int MemberAt(const TIdIRCChannel* AChannel, const std::string& ANick) {
  // The index starts at 99 so a miss must overwrite it. The check ties the result to index >= 0,
  // and a miss gives -1.
  int index = 99;
  const bool found = AChannel->FindMember(ANick, index);
  EXPECT_EQ(found, index >= 0) << ANick;
  return index;
}

int ChannelAt(TIdIRCChannels& AChannels, const std::string& AName) {
  int index = 99;
  const bool found = AChannels.Find(AName, index);
  EXPECT_EQ(found, index >= 0) << AName;
  // Lookup must agree with Find: the record at the found index, or null on a miss.
  EXPECT_EQ(AChannels.Lookup(AName), found ? AChannels.Items(index) : nullptr) << AName;
  return index;
}

// Records each update as "#chan cuPart alice 0" and, beside it, the member list at that moment.
struct UpdateRecorder {
  // Each entry is "name type nick info". Info is the entry's index for joins, leaves and renames,
  // the new flags for cuUser, and 0 for topic and mode.
  Events Lines;
  // The member list as it stood while the handler ran, showing whether an entry was still there or
  // already changed.
  Events Listed;
  // An optional step run after recording, so a test can change the registry from inside an update.
  std::function<void(TIdIRCChannel*, TIdIRCChannelUpdateType, TIdIRCUser*)> Also;

  TIdIRCOnChannelUpdate Handler() {
    // The lambda captures this, so the recorder must keep one address. Tests reset it by assigning
    // to it, which leaves the handlers held by the records pointing at the same object.
    return [this](TObject* Sender, TIdIRCChannelUpdateType AType, TIdIRCUser* AUser, int AInfo) {
      auto* channel = dynamic_cast<TIdIRCChannel*>(Sender);
      ASSERT_NE(channel, nullptr) << "Sender must be the channel record";
      Lines.push_back(channel->Name() + " " + UpdateName(AType) + " " +
                      (AUser != nullptr ? AUser->Nick() : "nil") + " " + std::to_string(AInfo));
      Listed.push_back(Members(channel));
      if (Also) Also(channel, AType, AUser);
    };
  }
};

class RegistryChannels : public ::testing::Test {
 protected:
  // The handler is set before any channel exists, because each record keeps the handler in force
  // when it is added. recorder is declared before irc, so it is built first and destroyed last.
  RegistryChannels() { irc.OnChannelUpdate = recorder.Handler(); }

  // A channel whose member list is filled as a names reply would fill it.
  TIdIRCChannel* Join(const std::string& AName, const std::vector<std::string>& ANames) {
    // AddMember raises no update, so filling a channel this way leaves the recorder empty.
    TIdIRCChannel* channel = irc.Channels().Add(AName);
    for (const std::string& name : ANames) channel->AddMember(name, "");
    return channel;
  }
  TIdIRCUser* User(const std::string& ANick) { return irc.Users().Lookup(ANick); }

  UpdateRecorder recorder;
  TIdIRC irc;
};

TEST_F(RegistryChannels, AddMemberDecodesTheNamesPrefixAndTakesOneReference) {
  struct Row {
    const char* Name;
    std::string Entry;
    bool Added;
    std::string Expected;  // the member list afterwards
  };
  // An @ before the nick gives 1, a + gives 2, and "@dave+" gives 3. Only the first prefix
  // character is taken off, so "@+erin" is the nick "+erin" as operator. A nick already listed in
  // any case is refused with null and no new user, while "+ERIN" is a different nick from "+erin".
  const std::vector<Row> rows = {
      {"operator", "@alice", true, "alice/1"},
      {"voice", "+bob", true, "alice/1 bob/2"},
      {"plain", "carol", true, "alice/1 bob/2 carol/0"},
      {"operator with voice after the nick", "@dave+", true, "alice/1 bob/2 carol/0 dave/3"},
      {"only the first prefix is read", "@+erin", true, "alice/1 bob/2 carol/0 dave/3 +erin/1"},
      {"listed nick in other case: no change", "@Alice", false,
       "alice/1 bob/2 carol/0 dave/3 +erin/1"},
      {"listed nick with other flags: no change", "@bob", false,
       "alice/1 bob/2 carol/0 dave/3 +erin/1"},
      {"+erin is not erin", "+ERIN", true, "alice/1 bob/2 carol/0 dave/3 +erin/1 ERIN/2"},
      {"a user already held", "frank", true, "alice/1 bob/2 carol/0 dave/3 +erin/1 ERIN/2 frank/0"},
  };
  // Frank already holds one reference. Listing "frank" reuses that record under the entry's
  // spelling and adds a second reference.
  TIdIRCUser* frank = irc.Users().Add("Frank", "f@h");
  TIdIRCChannel* channel = irc.Channels().Add("#c");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const int usersBefore = irc.Users().Count();
    TIdIRCUser* user = channel->AddMember(row.Entry, "x@h");
    EXPECT_EQ(Members(channel), row.Expected);
    if (row.Added) {
      ASSERT_NE(user, nullptr);
      // The returned user is the record behind the newest entry.
      EXPECT_EQ(user, irc.Users().Lookup(channel->Names().Strings(channel->Names().Count() - 1)));
    } else {
      EXPECT_EQ(user, nullptr);
      EXPECT_EQ(irc.Users().Count(), usersBefore);
    }
  }
  // The refused "@Alice" took no second reference.
  EXPECT_EQ(User("alice")->RefCount(), 1) << "no reference for a listed nick";
  EXPECT_EQ(User("alice")->Address(), "x@h");
  EXPECT_EQ(User("+erin")->RefCount(), 1);
  EXPECT_EQ(User("frank"), frank);
  EXPECT_EQ(frank->RefCount(), 2);
  EXPECT_EQ(frank->Address(), "x@h");
  // Member lookups ignore case but not prefixes. "erin" finds "ERIN" at 5 rather than "+erin" at
  // 4, and "@alice" finds nothing.
  EXPECT_EQ(MemberAt(channel, "DAVE"), 3);
  EXPECT_EQ(MemberAt(channel, "erin"), 5);
  EXPECT_EQ(MemberAt(channel, "@alice"), -1);
  EXPECT_TRUE(recorder.Lines.empty()) << "AddMember raises nothing";
}

// The names reply handler cuts its parameter at each blank and passes the last piece whole, so a
// trailing blank leaves nothing behind it to add.
TEST_F(RegistryChannels, NamesParameterWithATrailingBlankAddsOnlyItsNames) {
  TIdIRCChannel* channel = irc.Channels().Add("#c");
  std::string text = "alice bob ";
  // "alice bob " gives "alice", then "bob", then an empty rest that ends the loop, so no empty
  // name is added.
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    channel->AddMember(text.substr(0, blank), "");
    text = blank == std::string::npos ? "" : text.substr(blank + 1);
  }
  EXPECT_EQ(Members(channel), "alice/0 bob/0");
  EXPECT_EQ(irc.Users().Count(), 2);
}

TEST_F(RegistryChannels, MemberJoinedAddsANickOnceAndTakesNoReference) {
  TIdIRCChannel* channel = Join("#c", {"@op"});
  TIdIRCUser* ann = irc.Users().Add("ann", "");
  TIdIRCUser* ANN = irc.Users().Add("ANN", "");
  // Users().Add finds "ann" for "ANN", so both pointers name one record, which holds two
  // references from the two Adds.
  ASSERT_EQ(ann, ANN);
  // The repeated join, the join of the op who is already listed, and the null user raise nothing
  // and add no entry. The one new entry is appended at index 1.
  channel->MemberJoined(ann);
  channel->MemberJoined(ANN);
  channel->MemberJoined(User("op"));
  channel->MemberJoined(nullptr);
  EXPECT_EQ(recorder.Lines, (Events{"#c cuJoin ann 1"}));
  EXPECT_EQ(recorder.Listed, (Events{"op/1 ann/0"})) << "the entry is listed during cuJoin";
  EXPECT_EQ(ann->RefCount(), 2);
  EXPECT_EQ(MemberAt(channel, "Ann"), 1);
}

TEST_F(RegistryChannels, MemberLeavesAfterItsEventWithLaterEntriesMovingUp) {
  struct Row {
    const char* Type;
    void (TIdIRCChannel::*Leave)(TIdIRCUser*);
  };
  const std::vector<Row> rows = {{"cuPart", &TIdIRCChannel::MemberParted},
                                 {"cuKick", &TIdIRCChannel::MemberKicked},
                                 {"cuQuit", &TIdIRCChannel::MemberQuit}};
  // Part, kick and quit are checked alike. Each row resets the recorder and the users and adds
  // "#c" again, which replaces the previous row's record.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Type);
    recorder = {};
    irc.Users().Clear();
    TIdIRCChannel* channel = Join("#c", {"alice", "@bob", "+carol"});
    TIdIRCUser* alice = User("alice");
    TIdIRCUser* carol = User("carol");
    (channel->*row.Leave)(alice);
    // alice's entry is gone, and the later entries move up one place with their flags.
    EXPECT_EQ(Members(channel), "bob/1 carol/2");
    EXPECT_EQ(MemberAt(channel, "alice"), -1);
    EXPECT_EQ(MemberAt(channel, "bob"), 0);
    EXPECT_EQ(MemberAt(channel, "carol"), 1);
    (channel->*row.Leave)(carol);
    (channel->*row.Leave)(alice);
    (channel->*row.Leave)(nullptr);
    EXPECT_EQ(Members(channel), "bob/1");
    const std::string type = row.Type;
    // Info is the index at the time of the event: alice at 0, then carol at 1 once alice had gone.
    // The repeated leave and the null user raised nothing.
    EXPECT_EQ(recorder.Lines, (Events{"#c " + type + " alice 0", "#c " + type + " carol 1"}));
    EXPECT_EQ(recorder.Listed, (Events{"alice/0 bob/1 carol/2", "bob/1 carol/2"}))
        << "the entry is still listed during the event";
    EXPECT_EQ(alice->RefCount(), 1) << "no reference is released";
  }
}

TEST_F(RegistryChannels, FlagChangesRaiseCuUserWithTheNewFlagsEvenWhenUnchanged) {
  struct Row {
    const char* Entry;  // as listed in the names reply
    void (TIdIRCChannel::*Change)(TIdIRCUser*);
    int Flags;
  };
  // Bit 1 is operator and bit 2 is voice. Each setter raises cuUser with the resulting flags even
  // when they did not change, as SetOp does on "@o3" and ClearOp on "p1".
  const std::vector<Row> rows = {
      {"+v1", &TIdIRCChannel::SetOp, 3},    {"+v2", &TIdIRCChannel::ClearOp, 2},
      {"@o1", &TIdIRCChannel::SetVoice, 3}, {"@o2+", &TIdIRCChannel::ClearVoice, 1},
      {"@o3", &TIdIRCChannel::SetOp, 1},    {"p1", &TIdIRCChannel::ClearOp, 0},
      {"@o4+", &TIdIRCChannel::ClearOp, 2}, {"p2", &TIdIRCChannel::SetVoice, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Entry);
    recorder = {};
    irc.Channels().Clear();
    TIdIRCChannel* channel = Join("#c", {"first", row.Entry});
    // Each row's entry nick is new, so its record is the last user added.
    TIdIRCUser* user = irc.Users().Items(irc.Users().Count() - 1);
    (channel->*row.Change)(user);
    EXPECT_EQ(channel->Names().Objects(1), row.Flags);
    EXPECT_EQ(recorder.Lines,
              (Events{"#c cuUser " + user->Nick() + " " + std::to_string(row.Flags)}));
    // The other member's flags are untouched.
    EXPECT_EQ(channel->Names().Objects(0), 0);

    // A user who is not a member, and no user, change nothing and raise nothing.
    TIdIRCUser* stranger = irc.Users().Add("stranger", "");
    (channel->*row.Change)(stranger);
    (channel->*row.Change)(nullptr);
    // Gives back the reference taken by Add just above.
    irc.Users().Release(stranger);
    EXPECT_EQ(recorder.Lines.size(), 1u);
  }
}

TEST_F(RegistryChannels, RenameMemberKeepsPlaceAndFlagsAndTheEarlierDuplicateWins) {
  TIdIRCChannel* channel = Join("#c", {"@alice", "+bob", "carol"});
  TIdIRCUser* alice = User("alice");
  TIdIRCUser* bob = User("bob");
  TIdIRCUser* carol = User("carol");

  // Renaming keeps the entry's index and flags. The event comes after the entry is renamed but
  // while the user record still bears "bob", with the index 1 as info.
  channel->RenameMember(bob, "Dave");
  EXPECT_EQ(recorder.Lines, (Events{"#c cuNick bob 1"})) << "AUser still bears the old nick";
  EXPECT_EQ(recorder.Listed, (Events{"alice/1 Dave/2 carol/0"}));
  EXPECT_EQ(MemberAt(channel, "dave"), 1);
  EXPECT_EQ(MemberAt(channel, "bob"), -1);

  // Renaming onto a listed nick makes a duplicate; lookups find the earlier entry.
  channel->RenameMember(carol, "ALICE");
  EXPECT_EQ(Members(channel), "alice/1 Dave/2 ALICE/0");
  EXPECT_EQ(MemberAt(channel, "Alice"), 0);
  channel->MemberParted(alice);
  EXPECT_EQ(Members(channel), "Dave/2 ALICE/0");
  EXPECT_EQ(MemberAt(channel, "alice"), 1);
  EXPECT_EQ(MemberAt(channel, "dave"), 0);

  const std::size_t before = recorder.Lines.size();
  channel->RenameMember(bob, "eve");  // bob is no member under that nick any more
  channel->RenameMember(nullptr, "eve");
  EXPECT_EQ(recorder.Lines.size(), before);
  EXPECT_EQ(Members(channel), "Dave/2 ALICE/0");
}

TEST_F(RegistryChannels, CollectionWalksApplyTheOperationToEveryChannelInOrder) {
  Join("#a", {"x", "u"});
  Join("#b", {"x"});
  Join("#c", {"@u"});
  TIdIRCUser* u = User("u");
  // The walk visits #a, #b and #c in order, and #b has no entry for u, so it raises nothing. The
  // record is renamed between the two walks, so the quit finds the "v" entries at index 1 in #a
  // and index 0 in #c.
  irc.Channels().RenameMember(u, "v");
  Access::RenameUser(irc, u, "v");
  irc.Channels().MemberQuit(u);
  EXPECT_EQ(recorder.Lines,
            (Events{"#a cuNick u 1", "#c cuNick u 0", "#a cuQuit v 1", "#c cuQuit v 0"}));
  EXPECT_EQ(Members(irc.Channels().Items(0)), "x/0");
  EXPECT_EQ(Members(irc.Channels().Items(2)), "");
}

TEST_F(RegistryChannels, SetOperationsStoreAndRaiseEveryTime) {
  TIdIRCChannel* channel = irc.Channels().Add("#c");
  EXPECT_EQ(channel->Topic(), "");
  EXPECT_TRUE(channel->Mode().Empty());
  // Every setter stores its value and raises, also when the value is the same. SetMode, SetLimit
  // and SetKey all raise cuMode with no user and info 0.
  channel->SetTopic("news");
  channel->SetTopic("news");
  channel->SetMode({cmKey, cmTopicLocked});
  channel->SetLimit(25);
  channel->SetKey("sesame");
  channel->SetKey("sesame");
  EXPECT_EQ(recorder.Lines, (Events{"#c cuTopic nil 0", "#c cuTopic nil 0", "#c cuMode nil 0",
                                    "#c cuMode nil 0", "#c cuMode nil 0", "#c cuMode nil 0"}));
  EXPECT_EQ(channel->Topic(), "news");
  EXPECT_EQ(channel->Mode(), (TIdIRCChannelModes{cmKey, cmTopicLocked}));
  EXPECT_EQ(channel->Limit(), 25);
  EXPECT_EQ(channel->Key(), "sesame");
}

TEST_F(RegistryChannels, EachRecordKeepsTheHandlerSetWhenItWasCreated) {
  irc.OnChannelUpdate = nullptr;
  // #early is added while no handler is set and keeps none. #late keeps the recorder's handler
  // after the component's handler moves on to second.
  TIdIRCChannel* early = Join("#early", {"ann"});
  irc.OnChannelUpdate = recorder.Handler();
  TIdIRCChannel* late = Join("#late", {"ann"});
  UpdateRecorder second;
  irc.OnChannelUpdate = second.Handler();

  for (TIdIRCChannel* channel : {early, late}) {
    channel->SetTopic("t");
    channel->SetOp(User("ann"));
    channel->MemberParted(User("ann"));
  }
  EXPECT_EQ(recorder.Lines,
            (Events{"#late cuTopic nil 0", "#late cuUser ann 1", "#late cuPart ann 0"}));
  EXPECT_TRUE(second.Lines.empty());
  EXPECT_EQ(Members(early), "") << "the work is done without a handler";
  EXPECT_EQ(early->Topic(), "t");
  EXPECT_FALSE(early->OnChannelUpdate());
}

TEST_F(RegistryChannels, AddReplacesARecordOfTheSameNameWithAnEmptyOneAtTheEnd) {
  TIdIRCChannel* old = Join("#chan", {"@ann"});
  old->SetTopic("old");
  old->SetMode({cmModerated});
  old->SetLimit(3);
  old->SetKey("k");
  old->SetActive(true);
  Join("#b", {});
  // Adding a name already held in any case removes that record and appends a new empty one under
  // the new spelling. So "#b" moves to index 0 and "#Chan" sits at 1.
  TIdIRCChannel* fresh = irc.Channels().Add("#Chan");
  EXPECT_EQ(Names(irc.Channels()), "#b #Chan");
  EXPECT_EQ(irc.Channels().Items(1), fresh);
  EXPECT_EQ(fresh->Name(), "#Chan");
  EXPECT_EQ(fresh->Topic(), "");
  EXPECT_TRUE(fresh->Mode().Empty());
  EXPECT_EQ(fresh->Limit(), 0);
  EXPECT_EQ(fresh->Key(), "");
  EXPECT_EQ(fresh->Names().Count(), 0);
  EXPECT_FALSE(fresh->Active());
  EXPECT_EQ(fresh->CloseType(), ctNone);
  EXPECT_EQ(fresh->Client(), &irc);
  EXPECT_EQ(ChannelAt(irc.Channels(), "#CHAN"), 1);

  // Add given the held record's own name.
  TIdIRCChannel* again = irc.Channels().Add(irc.Channels().Items(0)->Name());
  EXPECT_EQ(Names(irc.Channels()), "#Chan #b");
  EXPECT_EQ(ChannelAt(irc.Channels(), "#b"), 1);
  EXPECT_EQ(again->Name(), "#b");

  // Removing an unknown name changes nothing, and removal matches names ignoring case.
  irc.Channels().Remove("#nope");
  EXPECT_EQ(Names(irc.Channels()), "#Chan #b");
  irc.Channels().Remove("#chan");
  EXPECT_EQ(Names(irc.Channels()), "#b");
  EXPECT_EQ(ChannelAt(irc.Channels(), "#B"), 0);
  EXPECT_EQ(ChannelAt(irc.Channels(), "#chan"), -1);
  irc.Channels().Clear();
  EXPECT_EQ(irc.Channels().Count(), 0);
  EXPECT_EQ(ChannelAt(irc.Channels(), "#b"), -1);
}

// Without a CompareProc every comparison is 0 and each partition swaps its ends inwards, so the
// resulting order is the algorithm's fingerprint.
TEST_F(RegistryChannels, SortWithoutCompareProcLeavesTheQuicksortOrder) {
  const std::vector<std::string> expected = {
      "A",         "A B",         "C B A",         "D C B A",
      "E D C B A", "D E F A B C", "E F G D A B C", "E F G H A B C D"};
  // n runs from 0, an empty collection, to 8 channels added as A, B, C and so on in that order.
  for (std::size_t n = 0; n <= expected.size(); ++n) {
    SCOPED_TRACE(n);
    irc.Channels().Clear();
    for (std::size_t i = 0; i < n; ++i) irc.Channels().Add(std::string(1, char('A' + i)));
    irc.Channels().Sort();
    EXPECT_EQ(Names(irc.Channels()), n == 0 ? "" : expected[n - 1]);
    // After Sort each record is found at its new index, so lookups follow the records that moved.
    for (int i = 0; i < irc.Channels().Count(); ++i)
      EXPECT_EQ(ChannelAt(irc.Channels(), irc.Channels().Items(i)->Name()), i);
  }
}

TEST_F(RegistryChannels, SortByCompareProc) {
  // A static local can be reached by the lambda without a capture.
  static TIdIRCChannels* seenSender;
  irc.Channels().CompareProc = [](TIdIRCChannels* Sender, TIdIRCChannel* AItem1,
                                  TIdIRCChannel* AItem2, int& AResult) {
    seenSender = Sender;
    AResult = AnsiCompareText(AItem1->Name(), AItem2->Name());
  };
  for (const char* name : {"#c", "#a", "#b"}) irc.Channels().Add(name);
  irc.Channels().Sort();
  EXPECT_EQ(Names(irc.Channels()), "#a #b #c");
  EXPECT_EQ(seenSender, &irc.Channels());

  // A larger shuffled set comes out ordered, and every lookup gives the new index.
  irc.Channels().Clear();
  std::vector<std::string> names;
  // 7919 shares no factor with 200, so i from 0 to 199 hits every remainder exactly once, in
  // shuffled order. For example, i=1 gives 119, which becomes "#n1119". All the names have the
  // same length, so std::sort's byte order matches the proc's order.
  for (int i = 0; i < 200; ++i) names.push_back("#n" + std::to_string((i * 7919) % 200 + 1000));
  for (const std::string& name : names) irc.Channels().Add(name);
  irc.Channels().Sort();
  std::sort(names.begin(), names.end());
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(irc.Channels().Items(i)->Name(), names[static_cast<std::size_t>(i)]);
    EXPECT_EQ(ChannelAt(irc.Channels(), names[static_cast<std::size_t>(i)]), i);
  }
}

// A CompareProc that contradicts itself (the pivot is not equal to itself) cannot walk the sort
// out of its range: the records are still all there, each found at its place.
TEST_F(RegistryChannels, SortWithAContradictoryCompareProcStaysInRange) {
  const std::vector<TIdIRCChannelCompare> procs = {
      [](TIdIRCChannels*, TIdIRCChannel*, TIdIRCChannel*, int& AResult) { AResult = -1; },
      [](TIdIRCChannels*, TIdIRCChannel*, TIdIRCChannel*, int& AResult) { AResult = 1; },
      [](TIdIRCChannels*, TIdIRCChannel* AItem1, TIdIRCChannel* AItem2, int& AResult) {
        // The two factors add up to 48, a multiple of 3, so comparing a record with itself always
        // gives -1. Between names of different lengths the sign varies.
        AResult =
            static_cast<int>((AItem1->Name().size() * 31 + AItem2->Name().size() * 17) % 3) - 1;
      }};
  for (std::size_t p = 0; p < procs.size(); ++p) {
    SCOPED_TRACE(p);
    irc.Channels().Clear();
    // Names run from "#x0" upward, with i % 7 choosing 1 to 7 x's, so their lengths vary.
    for (int i = 0; i < 40; ++i)
      irc.Channels().Add("#" + std::string(static_cast<std::size_t>(i % 7 + 1), 'x') +
                         std::to_string(i));
    irc.Channels().CompareProc = procs[p];
    irc.Channels().Sort();
    // No record is lost or duplicated: all 40 remain, and each is found at its own index.
    ASSERT_EQ(irc.Channels().Count(), 40);
    for (int i = 0; i < 40; ++i)
      EXPECT_EQ(ChannelAt(irc.Channels(), irc.Channels().Items(i)->Name()), i);
  }
}

// Handlers run inside the operation; one that changes the registry under it must not lead the
// operation astray.
TEST_F(RegistryChannels, HandlersThatChangeTheRegistryDuringAnUpdate) {
  // The part handler lists another member and kicks an earlier one: the parting entry, wherever
  // it has moved, is the one that goes.
  TIdIRCChannel* channel = Join("#c", {"alice", "bob", "carol"});
  TIdIRCUser* zed = irc.Users().Add("zed", "");
  // During bob's part the handler appends zed at index 3 while bob is still listed, then kicks
  // alice at index 0, which moves bob to 0. The part then removes bob where he now is, leaving
  // carol and zed.
  recorder.Also = [&](TIdIRCChannel* AChannel, TIdIRCChannelUpdateType AType, TIdIRCUser* AUser) {
    if (AType != cuPart) return;
    AChannel->MemberJoined(zed);
    AChannel->MemberKicked(User("alice"));
    EXPECT_EQ(AUser, User("bob"));
  };
  channel->MemberParted(User("bob"));
  EXPECT_EQ(recorder.Lines, (Events{"#c cuPart bob 1", "#c cuJoin zed 3", "#c cuKick alice 0"}));
  EXPECT_EQ(Members(channel), "carol/0 zed/0");
  EXPECT_EQ(MemberAt(channel, "zed"), 1);
  EXPECT_EQ(MemberAt(channel, "bob"), -1);

  // The handler removes the channel itself, during a walk over all channels.
  Join("#d", {"carol"});
  Join("#e", {"carol"});
  // The handler removes each channel that raises an update, so the walk must cope with its
  // collection shrinking. #c is gone afterwards.
  recorder.Also = [&](TIdIRCChannel* AChannel, TIdIRCChannelUpdateType, TIdIRCUser*) {
    irc.Channels().Remove(AChannel->Name());
  };
  recorder.Lines.clear();
  irc.Channels().MemberQuit(User("carol"));
  EXPECT_EQ(recorder.Lines.front(), "#c cuQuit carol 0");
  EXPECT_LT(irc.Channels().Count(), 3);
  EXPECT_EQ(ChannelAt(irc.Channels(), "#c"), -1);

  // A handler with state of its own clears every channel, its record's copy of the handler
  // included, and goes on using that state.
  std::string seen;
  // The captured label is state held in the handler's own copy. The #f record takes a copy at Add,
  // and Clear removes that record while its handler is still running.
  irc.OnChannelUpdate = [this, &seen, label = std::string(64, 'x')](
                            TObject*, TIdIRCChannelUpdateType, TIdIRCUser*, int) {
    irc.Channels().Clear();
    seen = label;
  };
  TIdIRCChannel* last = Join("#f", {"+carol"});
  // AddMember raised nothing in Join, so SetOp is the first update and the one that clears
  // everything.
  last->SetOp(User("carol"));
  EXPECT_EQ(irc.Channels().Count(), 0);
  EXPECT_EQ(seen, std::string(64, 'x'));
}

}  // namespace
