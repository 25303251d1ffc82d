// The indexed registry against a plain model (vectors searched from index 0 with AnsiSameText)
// under a long, fixed, pseudo-random sequence of operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "IdIRC.h"
#include "Locale.h"
#include "TestAccess.h"

namespace {

using Access = TIdIRCTestAccess;

// What the registry must hold, kept the simplest way: every search is a linear scan and the first
// match wins.
struct Model {
  // A user as the registry should hold it: Record is compared by pointer, and RefCount counts
  // holds. An entry can stay at zero when it is a twin, meaning a record whose nick matches an
  // earlier record's nick, because ReleaseUser erases only the first match.
  struct User {
    TIdIRCUser* Record;
    std::string Nick;
    std::string Address;
    int RefCount;
  };
  // Flags mirrors the registry's Objects value for the entry: bit 1 for "@", bit 2 for "+", so
  // "@nick+" gives 3.
  struct Member {
    std::string Nick;
    std::intptr_t Flags;
  };
  struct Channel {
    TIdIRCChannel* Record;
    std::string Name;
    std::vector<Member> Members;
  };

  std::vector<User> Users;
  std::vector<Channel> Channels;
  std::vector<std::string> Events;  // expected OnChannelUpdate lines

  // First match wins because of the scan from index 0 with AnsiSameText. With twins "bob" at 2 and
  // "BOB" at 5, Find("Bob") must answer 2, not 5.
  int FindUser(const std::string& ANick) const {
    for (std::size_t i = 0; i < Users.size(); ++i)
      if (AnsiSameText(Users[i].Nick, ANick)) return static_cast<int>(i);
    return -1;
  }
  int FindChannel(const std::string& AName) const {
    for (std::size_t i = 0; i < Channels.size(); ++i)
      if (AnsiSameText(Channels[i].Name, AName)) return static_cast<int>(i);
    return -1;
  }
  static int FindMember(const Channel& AChannel, const std::string& ANick) {
    for (std::size_t i = 0; i < AChannel.Members.size(); ++i)
      if (AnsiSameText(AChannel.Members[i].Nick, ANick)) return static_cast<int>(i);
    return -1;
  }
  // Goes by pointer identity rather than nick, so it locates a twin even when an earlier record
  // shares its nick.
  int IndexOf(const TIdIRCUser* ARecord) const {
    for (std::size_t i = 0; i < Users.size(); ++i)
      if (Users[i].Record == ARecord) return static_cast<int>(i);
    return -1;
  }

  // The registry's Add returned ARecord for (ANick, AAddress); apply it here and check the record.
  void AddUser(const std::string& ANick, const std::string& AAddress, TIdIRCUser* ARecord) {
    const int i = FindUser(ANick);
    if (i < 0) {
      EXPECT_EQ(IndexOf(ARecord), -1) << "a new record was expected for " << ANick;
      Users.push_back({ARecord, ANick, AAddress, 1});
      return;
    }
    User& user = Users[static_cast<std::size_t>(i)];
    EXPECT_EQ(ARecord, user.Record) << ANick;
    if (!AAddress.empty() && AAddress != user.Address) user.Address = AAddress;
    ++user.RefCount;
  }
  // Only a record that drops to zero and is first under its nick leaves the list. With [A "bob" 1,
  // B "BOB" 1], releasing B leaves B in place at 0, and releasing A then erases A and moves B to
  // index 0.
  void ReleaseUser(std::size_t AIndex) {
    User& user = Users[AIndex];
    if (--user.RefCount == 0 && FindUser(user.Nick) == static_cast<int>(AIndex))
      Users.erase(Users.begin() + static_cast<std::ptrdiff_t>(AIndex));
  }
  // Same "channel type nick info" text the fixture's OnChannelUpdate handler builds, so the two
  // lists compare as plain strings.
  void Event(const Channel& AChannel, const char* AType, const std::string& ANick, int AInfo) {
    Events.push_back(AChannel.Name + " " + AType + " " + ANick + " " + std::to_string(AInfo));
  }
  // Finds the entry by the user's current nick, not by record. The event carries the index before
  // the erase; later entries then move up by one.
  void RemoveMember(Channel& AChannel, const User& AUser, const char* AType) {
    const int j = FindMember(AChannel, AUser.Nick);
    if (j < 0) return;
    Event(AChannel, AType, AUser.Nick, j);
    AChannel.Members.erase(AChannel.Members.begin() + j);
  }
  // The event names the old nick, matching the registry's callback, whose AUser record has not
  // been renamed yet when the channels update.
  void RenameMember(Channel& AChannel, const User& AUser, const std::string& ANewNick) {
    const int j = FindMember(AChannel, AUser.Nick);
    if (j < 0) return;
    AChannel.Members[static_cast<std::size_t>(j)].Nick = ANewNick;
    Event(AChannel, "cuNick", AUser.Nick, j);
  }
};

// Runs the registry and the model side by side from one seeded generator. Step applies one random
// operation to both and records it in step; Check then compares events, contents and every lookup.
class RegistryModel : public ::testing::Test {
 protected:
  RegistryModel() {
    // Turns each OnChannelUpdate into Model::Event's format. names is indexed by AType's value,
    // and a null user prints as "nil".
    irc.OnChannelUpdate = [this](TObject* Sender, TIdIRCChannelUpdateType AType, TIdIRCUser* AUser,
                                 int AInfo) {
      static const char* const names[] = {"cuMode", "cuTopic", "cuUser", "cuNames", "cuNick",
                                          "cuJoin", "cuPart",  "cuKick", "cuQuit"};
      events.push_back(static_cast<TIdIRCChannel*>(Sender)->Name() + " " + names[AType] + " " +
                       (AUser != nullptr ? AUser->Nick() : "nil") + " " + std::to_string(AInfo));
    };
  }

  // Needs a non-zero ACount. Callers only pick from pools, which are never empty, or from lists
  // guarded by haveUsers or haveChannels.
  std::size_t Pick(std::size_t ACount) { return static_cast<std::size_t>(rng() % ACount); }
  bool Chance(unsigned APercent) { return rng() % 100 < APercent; }

  // A name from APool with the letter case of some ASCII letters flipped.
  std::string Vary(const std::vector<std::string>& APool) {
    std::string name = APool[Pick(APool.size())];
    for (char& c : name) {
      if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && Chance(30)) c ^= 0x20;
    }
    return name;
  }
  std::string Nick() { return Vary(nickPool); }
  std::string ChannelName() { return Vary(channelPool); }
  // Two of the four entries are empty, so about half the adds carry no address and exercise
  // AddUser's keep-the-old-address rule.
  std::string Address() { return addressPool[Pick(addressPool.size())]; }

  void Step();
  void Check();

  // Nicks that fold together only by letter case, nicks that IRC's own case mapping would join
  // but a locale's does not ([x] {x}, a|b a\b), and non-ASCII letters in UTF-8 and Latin-1.
  const std::vector<std::string> nickPool = {
      "alice", "Bob", "carol",        "[x]",          "{x}",      "a|b",      "a\\b",
      "dave",  "eve", "\xC3\xA4rger", "\xC3\x84RGER", "\xE4rger", "\xC4RGER", ""};
  const std::vector<std::string> channelPool = {"#a",   "#B",   "#chan",     "&Local",
                                                "+pub", "!ABC", "#\xC3\xA4", "#\xC3\x84"};
  const std::vector<std::string> addressPool = {"", "", "u@host", "v@other.example"};

  // The fixed seed replays the same operations every run, so a failure reproduces at the same step
  // number.
  std::mt19937 rng{20240611u};
  TIdIRC irc;
  Model model;
  std::vector<std::string> events;
  std::string step;  // what the current step did, for failure messages
};

// op picks an operation by range. A branch whose guard fails falls through to the next test, so
// with no users op 18 to 39 all become Channels.Add.
void RegistryModel::Step() {
  TIdIRCUsers& users = irc.Users();
  TIdIRCChannels& channels = irc.Channels();
  const std::size_t op = Pick(100);
  const bool haveUsers = !model.Users.empty();
  const bool haveChannels = !model.Channels.empty();

  // Released at once like a line's sender. The model looks the record up by pointer, because its
  // nick may match an earlier twin.
  if (op < 18) {  // a line's sender: Add, and often Release at once
    const std::string nick = Nick();
    const std::string address = Address();
    step = "Add " + nick + " " + address;
    TIdIRCUser* user = users.Add(nick, address);
    model.AddUser(nick, address, user);
    if (Chance(60)) {
      step += ", Release";
      users.Release(user);
      const int i = model.IndexOf(user);
      ASSERT_GE(i, 0);
      model.ReleaseUser(static_cast<std::size_t>(i));
    }
  } else if (op < 26 && haveUsers) {
    const std::size_t i = Pick(model.Users.size());
    // Twins left at zero holds are skipped, so Release only receives records someone holds.
    if (model.Users[i].RefCount <= 0) return;  // Release is only given records held by someone
    step = "Release " + model.Users[i].Nick;
    users.Release(model.Users[i].Record);
    model.ReleaseUser(i);
  } else if (op < 34 && haveUsers) {  // NICK: channels first, then the record
    Model::User& user = model.Users[Pick(model.Users.size())];
    const std::string nick = Nick();
    step = "NICK " + user.Nick + " -> " + nick;
    // Channels are renamed while the record still has its old nick, so the callback's
    // AUser->Nick() and the model's Event both report the old nick. The model's user.Nick changes
    // only afterwards.
    channels.RenameMember(user.Record, nick);
    for (Model::Channel& channel : model.Channels) model.RenameMember(channel, user, nick);
    // A new nick matching another user's nick makes twins. Both records stay, and the one at the
    // lower index answers lookups.
    Access::RenameUser(irc, user.Record, nick);
    user.Nick = nick;
  } else if (op < 40) {
    const std::string name = ChannelName();
    step = "Channels.Add " + name;
    const int i = model.FindChannel(name);
    // Adding a name already present replaces it: the model drops the old entry and appends the
    // returned record, with no members and the name as given.
    if (i >= 0) model.Channels.erase(model.Channels.begin() + i);
    model.Channels.push_back({channels.Add(name), name, {}});
  } else if (op < 43) {
    const std::string name = ChannelName();
    step = "Channels.Remove " + name;
    channels.Remove(name);
    const int i = model.FindChannel(name);
    if (i >= 0) model.Channels.erase(model.Channels.begin() + i);
  } else if (op < 60 && haveChannels) {
    Model::Channel& channel = model.Channels[Pick(model.Channels.size())];
    // Under the model's parsing, "@+bob" gives flags 1 and nick "+bob", "@bob+" gives flags 3 and
    // nick "bob", and "+bob" gives flags 2.
    static const char* const prefixes[] = {"", "", "@", "+", "@+"};
    std::string entry = prefixes[Pick(5)] + Nick();
    if (Chance(10)) entry = "@" + Nick() + "+";
    const std::string address = Address();
    step = "AddMember " + channel.Name + " " + entry;
    std::string name = entry;
    std::intptr_t flags = 0;
    if (!name.empty() && name[0] == '@') {
      flags = 1;
      name.erase(0, 1);
      if (!name.empty() && name.back() == '+') {
        flags = 3;
        name.pop_back();
      }
    } else if (!name.empty() && name[0] == '+') {
      flags = 2;
      name.erase(0, 1);
    }
    // A nick already listed, ignoring case, must yield nullptr and change nothing. Otherwise the
    // returned record counts as one hold, exactly as an Add would.
    TIdIRCUser* user = channel.Record->AddMember(entry, address);
    if (Model::FindMember(channel, name) >= 0) {
      EXPECT_EQ(user, nullptr) << step;
    } else {
      model.AddUser(name, address, user);
      channel.Members.push_back({name, flags});
    }
  } else if (op < 68 && haveChannels && haveUsers) {
    Model::Channel& channel = model.Channels[Pick(model.Channels.size())];
    const Model::User& user = model.Users[Pick(model.Users.size())];
    step = "MemberJoined " + channel.Name + " " + user.Nick;
    channel.Record->MemberJoined(user.Record);
    if (Model::FindMember(channel, user.Nick) < 0) {
      channel.Members.push_back({user.Nick, 0});
      model.Event(channel, "cuJoin", user.Nick, static_cast<int>(channel.Members.size()) - 1);
    }
  } else if (op < 78 && haveChannels && haveUsers) {
    Model::Channel& channel = model.Channels[Pick(model.Channels.size())];
    const Model::User& user = model.Users[Pick(model.Users.size())];
    const std::size_t kind = Pick(3);
    step = std::string(kind == 0   ? "MemberParted "
                       : kind == 1 ? "MemberKicked "
                                   : "MemberQuit ") +
           channel.Name + " " + user.Nick;
    if (kind == 0) channel.Record->MemberParted(user.Record);
    if (kind == 1) channel.Record->MemberKicked(user.Record);
    if (kind == 2) channel.Record->MemberQuit(user.Record);
    // Parts, kicks and quits all drop the entry found by the user's nick and leave RefCount alone.
    // An unlisted nick gives no event.
    model.RemoveMember(channel, user, kind == 0 ? "cuPart" : kind == 1 ? "cuKick" : "cuQuit");
  } else if (op < 82 && haveChannels && haveUsers) {
    Model::Channel& channel = model.Channels[Pick(model.Channels.size())];
    const Model::User& user = model.Users[Pick(model.Users.size())];
    const std::string nick = Nick();
    step = "RenameMember " + channel.Name + " " + user.Nick + " -> " + nick;
    // Only the channel entry is renamed, not the record, so member and record nicks may differ
    // from here on. Later steps still look the entry up by user.Nick.
    channel.Record->RenameMember(user.Record, nick);
    model.RenameMember(channel, user, nick);
  } else if (op < 85 && haveUsers) {
    const Model::User& user = model.Users[Pick(model.Users.size())];
    step = "Channels.MemberQuit " + user.Nick;
    channels.MemberQuit(user.Record);
    // Removes the user from every channel in list order, with one cuQuit event per channel where
    // the nick was listed.
    for (Model::Channel& channel : model.Channels) model.RemoveMember(channel, user, "cuQuit");
  } else if (op < 95 && haveChannels && haveUsers) {
    Model::Channel& channel = model.Channels[Pick(model.Channels.size())];
    const Model::User& user = model.Users[Pick(model.Users.size())];
    const std::size_t kind = Pick(4);
    step = "flags " + std::to_string(kind) + " " + channel.Name + " " + user.Nick;
    if (kind == 0) channel.Record->SetOp(user.Record);
    if (kind == 1) channel.Record->ClearOp(user.Record);
    if (kind == 2) channel.Record->SetVoice(user.Record);
    if (kind == 3) channel.Record->ClearVoice(user.Record);
    const int j = Model::FindMember(channel, user.Nick);
    if (j >= 0) {
      std::intptr_t& flags = channel.Members[static_cast<std::size_t>(j)].Flags;
      // The event carries the new flag value: voice only (2) plus SetOp gives 3, and ClearVoice on
      // 3 gives 1.
      flags = kind == 0 ? flags | 1 : kind == 1 ? flags & ~1 : kind == 2 ? flags | 2 : flags & ~2;
      model.Event(channel, "cuUser", user.Nick, static_cast<int>(flags));
    }
  } else if (op < 98) {
    // Sort by name (one order possible: names are unique ignoring case), or without a
    // CompareProc, whose order the model takes over after checking it is a permutation.
    const bool byName = Chance(50);
    step = byName ? "Sort by name" : "Sort without CompareProc";
    const TIdIRCChannelCompare byNameProc = [](TIdIRCChannels*, TIdIRCChannel* A, TIdIRCChannel* B,
                                               int& R) {
      R = AnsiCompareText(A->Name(), B->Name());
    };
    // A null CompareProc leaves the order to the registry. The model then adopts whatever order
    // results, provided it only reorders.
    channels.CompareProc = byName ? byNameProc : nullptr;
    channels.Sort();
    std::vector<Model::Channel> sorted;
    // Rebuilds the model's order from Items by pointer. Bounding i by both counts keeps the loop
    // finite if the counts disagree, and the size assertion catches that case.
    for (int i = 0; i < channels.Count() && i < static_cast<int>(model.Channels.size()); ++i) {
      for (Model::Channel& channel : model.Channels) {
        if (channel.Record == channels.Items(i)) sorted.push_back(channel);
      }
    }
    ASSERT_EQ(sorted.size(), model.Channels.size()) << "Sort must only reorder";
    if (byName) {
      for (std::size_t i = 1; i < sorted.size(); ++i)
        EXPECT_LT(AnsiCompareText(sorted[i - 1].Name, sorted[i].Name), 0);
    }
    model.Channels = sorted;
  } else if (op < 99) {
    step = "Users.Clear";
    // The model drops every user whatever its holds. Channel entries stay because the model keeps
    // them as nick strings only.
    users.Clear();
    model.Users.clear();
  } else {
    step = "Channels.Clear";
    channels.Clear();
    model.Channels.clear();
  }
}

// Compares this step's events in order, then clears both lists so each step is judged alone. Users
// and channels are then compared slot by slot: pointer first, then nick, address, holds, members
// and flags.
void RegistryModel::Check() {
  TIdIRCUsers& users = irc.Users();
  TIdIRCChannels& channels = irc.Channels();
  EXPECT_EQ(events, model.Events);
  events.clear();
  model.Events.clear();

  ASSERT_EQ(users.Count(), static_cast<int>(model.Users.size()));
  for (std::size_t i = 0; i < model.Users.size(); ++i) {
    const TIdIRCUser* user = users.Items(static_cast<int>(i));
    const Model::User& expected = model.Users[i];
    ASSERT_EQ(user, expected.Record) << "index " << i;
    EXPECT_EQ(user->Nick(), expected.Nick);
    EXPECT_EQ(user->Address(), expected.Address);
    EXPECT_EQ(user->RefCount(), expected.RefCount);
  }
  ASSERT_EQ(channels.Count(), static_cast<int>(model.Channels.size()));
  for (std::size_t i = 0; i < model.Channels.size(); ++i) {
    const TIdIRCChannel* channel = channels.Items(static_cast<int>(i));
    const Model::Channel& expected = model.Channels[i];
    ASSERT_EQ(channel, expected.Record) << "index " << i;
    EXPECT_EQ(channel->Name(), expected.Name);
    const TIdIRCMemberList& names = channel->Names();
    ASSERT_EQ(names.Count(), static_cast<int>(expected.Members.size())) << expected.Name;
    for (std::size_t j = 0; j < expected.Members.size(); ++j) {
      EXPECT_EQ(names.Strings(static_cast<int>(j)), expected.Members[j].Nick);
      EXPECT_EQ(names.Objects(static_cast<int>(j)), expected.Members[j].Flags);
    }
  }

  // Every lookup gives the linear scan's answer.
  for (const std::string& base : nickPool) {
    // Probes each pool nick and its fold key. index starts at 99 so that a Find that leaves it
    // unset shows up; a missing nick must give -1 and false.
    for (const std::string& nick : {base, AnsiFoldKey(base)}) {
      int index = 99;
      EXPECT_EQ(users.Find(nick, index), model.FindUser(nick) >= 0) << nick;
      EXPECT_EQ(index, model.FindUser(nick)) << nick;
      for (const Model::Channel& channel : model.Channels) {
        EXPECT_EQ(channel.Record->FindMember(nick, index), Model::FindMember(channel, nick) >= 0);
        EXPECT_EQ(index, Model::FindMember(channel, nick)) << channel.Name << " " << nick;
      }
    }
  }
  for (const std::string& name : channelPool) {
    const int expected = model.FindChannel(name);
    // Lookup must give the first match's record or nullptr.
    EXPECT_EQ(channels.Lookup(name), expected >= 0 ? model.Channels[expected].Record : nullptr);
  }
}

TEST_F(RegistryModel, RandomOperationsMatchTheLinearScanModel) {
  constexpr int Steps = 5000;
  int userTwins = 0;    // steps ending with two records whose nicks match
  int memberTwins = 0;  // steps ending with two entries of one channel whose nicks match
  int updates = 0;
  // The run stops at the first failure, so one divergence does not cascade into thousands of
  // reports.
  for (int i = 0; i < Steps && !HasFailure(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    Step();
    // Added after Step, so the trace carries the description of what this step just did.
    SCOPED_TRACE(step);
    updates += static_cast<int>(events.size());
    Check();
    // Counts entries that are not first under their own nick, which shows the run reached states
    // where first-match order decides answers.
    for (std::size_t u = 0; u < model.Users.size(); ++u)
      if (model.FindUser(model.Users[u].Nick) != static_cast<int>(u)) ++userTwins;
    for (const Model::Channel& channel : model.Channels)
      for (std::size_t m = 0; m < channel.Members.size(); ++m)
        if (Model::FindMember(channel, channel.Members[m].Nick) != static_cast<int>(m))
          ++memberTwins;
  }
  // The sequence must have reached the states where first-match order matters.
  EXPECT_GT(userTwins, 100);
  EXPECT_GT(memberTwins, 100);
  EXPECT_GT(updates, 300);
}

// Many distinct nicks: the index grows, and records come and go in every part of it, under
// renames onto held nicks too. The model compares fold keys, which are equal exactly when the
// nicks match.
TEST(RegistryModelMany, ThousandsOfNicksMatchTheLinearScan) {
  // Keyed by fold key: two nicks match exactly when their keys are equal, so find gives the linear
  // scan's first match.
  struct Held {
    TIdIRCUser* Record;
    std::string Key;
    int RefCount;
  };
  std::vector<Held> model;
  const auto find = [&](const std::string& AKey) {
    for (std::size_t i = 0; i < model.size(); ++i)
      if (model[i].Key == AKey) return static_cast<int>(i);
    return -1;
  };
  std::mt19937 rng(424242u);
  const auto nick = [&] {
    // Numbers 0 to 2999 spelled "Nick" or "nick", so one key recurs in two cases and held records
    // reach the hundreds.
    std::string text = "Nick" + std::to_string(rng() % 3000);
    if (rng() % 2 == 0) text[0] = 'n';
    return text;
  };
  TIdIRC irc;
  TIdIRCUsers& users = irc.Users();
  std::size_t peak = 0;
  for (int step = 0; step < 30000 && !::testing::Test::HasFailure(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const unsigned op = rng() % 100;
    if (op < 55 || model.empty()) {
      const std::string text = nick();
      // The lookup comes before Add so it reflects the registry's state at the time of the call: a
      // hit must return that record and add a hold.
      const int i = find(AnsiFoldKey(text));
      TIdIRCUser* user = users.Add(text, "");
      if (i >= 0) {
        ASSERT_EQ(user, model[static_cast<std::size_t>(i)].Record);
        ++model[static_cast<std::size_t>(i)].RefCount;
      } else {
        model.push_back({user, AnsiFoldKey(text), 1});
      }
    } else if (op < 97) {
      const std::size_t i = rng() % model.size();
      // Twins left at zero holds are skipped.
      if (model[i].RefCount <= 0) continue;
      users.Release(model[i].Record);
      // Mirrors Model::ReleaseUser: the record leaves only if it drops to zero while first under
      // its key.
      if (--model[i].RefCount == 0 && find(model[i].Key) == static_cast<int>(i))
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (op < 99) {
      Held& held = model[rng() % model.size()];
      const std::string text = nick();
      // Renaming onto a held nick creates a twin. The model only updates the key and the position
      // stays.
      Access::RenameUser(irc, held.Record, text);
      held.Key = AnsiFoldKey(text);
    } else if (rng() % 20 == 0) {
      users.Clear();
      model.clear();
    }
    peak = std::max(peak, model.size());
    ASSERT_EQ(users.Count(), static_cast<int>(model.size()));
    // Four random probes per step, each checked against the scan. 99 is a sentinel that Find must
    // overwrite.
    for (int probe = 0; probe < 4; ++probe) {
      const std::string text = nick();
      int index = 99;
      users.Find(text, index);
      ASSERT_EQ(index, find(AnsiFoldKey(text))) << text;
    }
    // Every 1000 steps a full sweep checks each slot's record and that its own nick leads to the
    // first holder of its key.
    if (step % 1000 == 0) {
      for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(users.Items(static_cast<int>(i)), model[i].Record);
        int index = 99;
        users.Find(model[i].Record->Nick(), index);
        ASSERT_EQ(index, find(model[i].Key));
      }
    }
  }
  EXPECT_GT(peak, 500u) << "the index must have grown well past its first size";
}

// The same for one channel's member list: thousands of entries joining, leaving (from anywhere
// in the list, so that later entries move up) and renamed onto listed nicks.
TEST(RegistryModelMany, ThousandsOfMembersMatchTheLinearScan) {
  // Entries in list order as fold keys. Duplicates arise only through renames, and find returns
  // the first.
  std::vector<std::string> model;  // fold key of each entry
  const auto find = [&](const std::string& AKey) {
    for (std::size_t i = 0; i < model.size(); ++i)
      if (model[i] == AKey) return static_cast<int>(i);
    return -1;
  };
  std::mt19937 rng(777u);
  const auto nick = [&] {
    std::string text = "Member" + std::to_string(rng() % 3000);
    if (rng() % 2 == 0) text[0] = 'm';
    return text;
  };
  TIdIRC irc;
  TIdIRCChannel* channel = irc.Channels().Add("#big");
  std::size_t peak = 0;
  for (int step = 0; step < 15000 && !::testing::Test::HasFailure(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const unsigned op = rng() % 100;
    const std::string text = nick();
    const std::string key = AnsiFoldKey(text);
    if (op < 50) {
      const bool listed = find(key) >= 0;
      // AddMember must refuse, returning nullptr, exactly when the key is already listed.
      EXPECT_EQ(channel->AddMember(text, "") == nullptr, listed);
      if (!listed) model.push_back(key);
    } else {
      // Any user record serves: the member operations go by its nick.
      TIdIRCUser* user = irc.Users().Add(text, "");
      const int i = find(key);
      if (op < 95) {
        // Removes the first entry with the nick. Entries after it move up, which the model's erase
        // reproduces.
        channel->MemberParted(user);
        if (i >= 0) model.erase(model.begin() + i);
      } else {
        const std::string renamed = nick();
        // The new nick may already be listed, leaving two entries with one key. The earlier one
        // must then answer lookups.
        channel->RenameMember(user, renamed);
        if (i >= 0) model[static_cast<std::size_t>(i)] = AnsiFoldKey(renamed);
      }
      irc.Users().Release(user);
    }
    peak = std::max(peak, model.size());
    ASSERT_EQ(channel->Names().Count(), static_cast<int>(model.size()));
    for (int probe = 0; probe < 4; ++probe) {
      const std::string other = nick();
      int index = 99;
      channel->FindMember(other, index);
      ASSERT_EQ(index, find(AnsiFoldKey(other))) << other;
    }
    if (step % 1000 == 0) {
      for (std::size_t i = 0; i < model.size(); ++i) {
        int index = 99;
        channel->FindMember(channel->Names().Strings(static_cast<int>(i)), index);
        // Each listed string must fold to the model's key at that index, and finding it must give
        // the first entry with that key.
        ASSERT_EQ(AnsiFoldKey(channel->Names().Strings(static_cast<int>(i))), model[i]);
        ASSERT_EQ(index, find(model[i]));
      }
    }
  }
  EXPECT_GT(peak, 500u) << "the index must have grown well past its first size";
}

}  // namespace
