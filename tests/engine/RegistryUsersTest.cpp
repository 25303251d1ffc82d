// The user registry: find-or-create with reference counts, release, rename collisions, lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exceptions.h"
#include "IdIRC.h"
#include "TestAccess.h"

namespace {

using Access = TIdIRCTestAccess;

// "Nick/Address/RefCount" of every record, in index order.
std::string Dump(TIdIRCUsers& AUsers) {
  std::string out;
  for (int i = 0; i < AUsers.Count(); ++i) {
    const TIdIRCUser* user = AUsers.Items(i);
    if (i > 0) out += ' ';
    out += user->Nick() + "/" + user->Address() + "/" + std::to_string(user->RefCount());
  }
  return out;
}

int FindIndex(TIdIRCUsers& AUsers, const std::string& ANick) {
  int index = 99;
  const bool found = AUsers.Find(ANick, index);
  EXPECT_EQ(found, index >= 0) << ANick;
  EXPECT_EQ(AUsers.Lookup(ANick), found ? AUsers.Items(index) : nullptr) << ANick;
  return index;
}

TEST(RegistryUsers, AddKeepsTheFirstCaseAndReplacesOnlyAKnownDifferentAddress) {
  struct Row {
    const char* Name;
    std::string Nick;
    std::string Address;
    std::string Expected;  // Dump after the step
  };
  const std::vector<Row> rows = {
      {"new record", "Bob", "b@host", "Bob/b@host/1"},
      {"other case, empty address keeps it", "bob", "", "Bob/b@host/2"},
      {"other address replaces it", "BOB", "b@other", "Bob/b@other/3"},
      {"same address", "bOb", "b@other", "Bob/b@other/4"},
      {"another nick lands at the end", "carol", "", "Bob/b@other/4 carol//1"},
      {"the IRC case mapping is not applied: [x] and {x} differ", "[x]", "",
       "Bob/b@other/4 carol//1 [x]//1"},
      {"", "{x}", "", "Bob/b@other/4 carol//1 [x]//1 {x}//1"},
      {"a trailing blank is part of the nick", "carol ", "",
       "Bob/b@other/4 carol//1 [x]//1 {x}//1 carol //1"},
      {"the empty nick (a server's record) is a nick like any other", "", "irc.example",
       "Bob/b@other/4 carol//1 [x]//1 {x}//1 carol //1 /irc.example/1"},
      {"", "", "", "Bob/b@other/4 carol//1 [x]//1 {x}//1 carol //1 /irc.example/2"},
  };
  TIdIRC irc;
  TIdIRCUsers& users = irc.Users();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TIdIRCUser* user = users.Add(row.Nick, row.Address);
    EXPECT_EQ(user, users.Lookup(row.Nick));
    EXPECT_EQ(user->Client(), &irc);
    EXPECT_EQ(Dump(users), row.Expected);
  }
  EXPECT_EQ(FindIndex(users, "BOB"), 0);
  EXPECT_EQ(FindIndex(users, "CAROL"), 1);
  EXPECT_EQ(FindIndex(users, "{X}"), 3);
  EXPECT_EQ(FindIndex(users, "a|b"), -1);
}

TEST(RegistryUsers, ReleaseDestroysAtZeroAndLaterRecordsMoveUp) {
  TIdIRC irc;
  TIdIRCUsers& users = irc.Users();
  TIdIRCUser* ann = users.Add("ann", "");
  TIdIRCUser* bob = users.Add("bob", "");
  TIdIRCUser* cat = users.Add("cat", "");
  TIdIRCUser* dan = users.Add("dan", "");
  users.Add("bob", "");
  ASSERT_EQ(Dump(users), "ann//1 bob//2 cat//1 dan//1");

  users.Release(bob);
  EXPECT_EQ(Dump(users), "ann//1 bob//1 cat//1 dan//1") << "a record with 2 keeps 1";
  users.Release(ann);
  EXPECT_EQ(Dump(users), "bob//1 cat//1 dan//1");
  EXPECT_EQ(users.Items(0), bob);
  EXPECT_EQ(users.Items(2), dan);
  EXPECT_EQ(FindIndex(users, "ann"), -1);
  EXPECT_EQ(FindIndex(users, "dan"), 2);
  users.Release(cat);
  EXPECT_EQ(FindIndex(users, "DAN"), 1);
  users.Release(nullptr);
  EXPECT_EQ(Dump(users), "bob//1 dan//1");

  // A nick that comes back after its record went gets a fresh record at the end.
  TIdIRCUser* again = users.Add("Ann", "a@h");
  EXPECT_EQ(Dump(users), "bob//1 dan//1 Ann/a@h/1");
  EXPECT_EQ(FindIndex(users, "ann"), 2);
  users.Release(again);
  users.Release(dan);
  users.Release(bob);
  EXPECT_EQ(users.Count(), 0);
  EXPECT_EQ(FindIndex(users, "bob"), -1);
}

// The per-line pattern: a sender that nobody else holds is created and destroyed around each line,
// while a held one only has its count moved (and keeps a new address).
TEST(RegistryUsers, SenderAddAndReleaseAroundALine) {
  struct Row {
    const char* Nick;
    const char* Address;
    const char* WhileHeld;
    const char* After;
  };
  const std::vector<Row> rows = {
      {"stranger", "s@h", "own//1 member/m@h/1 stranger/s@h/1", "own//1 member/m@h/1"},
      {"STRANGER", "", "own//1 member/m@h/1 STRANGER//1", "own//1 member/m@h/1"},
      {"Member", "x@y", "own//1 member/x@y/2", "own//1 member/x@y/1"},
      {"own", "o@h", "own/o@h/2 member/x@y/1", "own/o@h/1 member/x@y/1"},
  };
  TIdIRC irc;
  TIdIRCUsers& users = irc.Users();
  users.Add("own", "");
  users.Add("member", "m@h");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Nick);
    TIdIRCUser* sender = users.Add(row.Nick, row.Address);
    EXPECT_EQ(Dump(users), row.WhileHeld);
    users.Release(sender);
    EXPECT_EQ(Dump(users), row.After);
    EXPECT_EQ(FindIndex(users, "member"), 1);
  }
}

// Senders nobody holds come and go one after another, each in the place the last one left: none
// may show what an earlier one carried (the quit reason, the address).
TEST(RegistryUsers, EachPassingSenderCarriesOnlyItsOwnAddressAndReason) {
  TIdIRC irc;
  Access::ForceState(irc, lsRegistered);
  Access::SetCurrentNick(irc, "me");
  std::vector<std::string> seen;
  const auto record = [&](TIdIRCUser* AUser) {
    seen.push_back(AUser->Nick() + "/" + AUser->Address() + "/" + AUser->Reason());
  };
  irc.OnQuit = [&](TObject*, TIdIRCUser* AUser) { record(AUser); };
  irc.OnMessage = [&](TObject*, TIdIRCUser* AUser, TIdIRCChannel*, const std::string&) {
    record(AUser);
  };
  irc.Users().Add("held", "h@host");
  for (const char* line : {":gone!g@old QUIT :so long", ":next!n@new PRIVMSG me :hi",
                           ":bare PRIVMSG me :hi", ":third!t@x QUIT :bye", ":bare PRIVMSG me :hi",
                           ":fourth!f@y PRIVMSG me :hi"}) {
    Access::Feed(irc, line);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"gone/g@old/so long", "next/n@new/", "/bare/",
                                            "third/t@x/bye", "/bare/", "fourth/f@y/"}));
  EXPECT_EQ(Dump(irc.Users()), "held/h@host/1");
}

// NICK renames a record in place without looking for another record of the new nick.
TEST(RegistryUsers, RenameOntoAHeldNickLeavesTheEarlierRecordFirst) {
  TIdIRC irc;
  TIdIRCUsers& users = irc.Users();
  TIdIRCUser* alice = users.Add("alice", "");
  TIdIRCUser* bob = users.Add("bob", "");
  TIdIRCUser* cat = users.Add("cat", "");

  Access::RenameUser(irc, cat, "Alice");
  EXPECT_EQ(Dump(users), "alice//1 bob//1 Alice//1");
  EXPECT_EQ(FindIndex(users, "ALICE"), 0);
  EXPECT_EQ(FindIndex(users, "cat"), -1);
  EXPECT_EQ(users.Add("alice", ""), alice) << "Add takes the earlier record";
  users.Release(alice);

  users.Release(cat);
  EXPECT_EQ(Dump(users), "alice//1 bob//1 Alice//0")
      << "the later record reaches 0 but is not the first under its nick";

  // Once the earlier record is renamed away, the later one is what a lookup finds.
  Access::RenameUser(irc, alice, "ann");
  EXPECT_EQ(FindIndex(users, "alice"), 2);
  EXPECT_EQ(FindIndex(users, "ANN"), 0);

  // A rename onto an earlier record's nick puts the renamed record behind it.
  Access::RenameUser(irc, bob, "ALICE");
  EXPECT_EQ(FindIndex(users, "alice"), 1);
  users.Release(bob);
  EXPECT_EQ(Dump(users), "ann//1 Alice//0");
  EXPECT_EQ(FindIndex(users, "alice"), 1);
  EXPECT_EQ(users.Items(1), cat);

  // A change of letter case only keeps the record where it is.
  Access::RenameUser(irc, alice, "ANN");
  EXPECT_EQ(Dump(users), "ANN//1 Alice//0");
  EXPECT_EQ(FindIndex(users, "ann"), 0);
  users.Release(alice);
  EXPECT_EQ(Dump(users), "Alice//0");
  EXPECT_EQ(FindIndex(users, "alice"), 0);
}

TEST(RegistryUsers, ClearDestroysEveryRecordWhateverItsCount) {
  TIdIRC irc;
  TIdIRCUsers& users = irc.Users();
  users.Add("ann", "");
  users.Add("ann", "");
  users.Add("bob", "");
  users.Clear();
  EXPECT_EQ(users.Count(), 0);
  EXPECT_EQ(FindIndex(users, "ann"), -1);
  users.Add("bob", "b@h");
  EXPECT_EQ(Dump(users), "bob/b@h/1");
  EXPECT_EQ(FindIndex(users, "bob"), 0);
}

TEST(RegistryUsers, ItemsOutsideTheRangeThrowsEListError) {
  TIdIRC irc;
  TIdIRCUsers& users = irc.Users();
  users.Add("ann", "");
  for (int index : {-1, 1, 1000}) {
    SCOPED_TRACE(index);
    EXPECT_THROW(users.Items(index), EListError);
    EXPECT_THROW(irc.Channels().Items(index), EListError);
  }
  EXPECT_THROW(irc.Channels().Items(0), EListError);
}

}  // namespace
