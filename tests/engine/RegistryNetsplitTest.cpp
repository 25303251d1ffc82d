// Mass removals against a plain model: a netsplit that QUITs thousands of members while the
// channel updates report each entry's index, our PARTs of thousands of channels, and thousands of
// user records destroyed in every part of the collection. The registry keeps dead slots and
// compacts them now and then; the indices it reports and takes must not show any of that.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "IdIRC.h"
#include "Locale.h"
#include "TestAccess.h"

namespace {

using Access = TIdIRCTestAccess;

std::string Member(int AIndex) {
  return "Member" + std::to_string(AIndex);
}

// A component that takes lines without a connection, with our nick "me".
void Prepare(TIdIRC& AIrc) {
  Access::ForceState(AIrc, lsRegistered);
  Access::SetCurrentNick(AIrc, "me");
}

// The order in which the members leave: the oldest first for a while, then from anywhere.
std::vector<int> LeavingOrder(int ACount, unsigned AShuffle) {
  std::vector<int> order;
  for (int i = 0; i < ACount; ++i) order.push_back(i);
  std::shuffle(order.begin() + ACount / 3, order.end(), std::mt19937(AShuffle));
  return order;
}

TEST(RegistryNetsplit, QuitsReportTheIndexAtTheTimeAndLookupsStayFirstMatch) {
  constexpr int Members = 3000;
  TIdIRC irc;
  Prepare(irc);
  struct TUpdate {
    TIdIRCChannelUpdateType Type;
    std::string Nick;
    int Info;
  };
  std::vector<TUpdate> updates;
  irc.OnChannelUpdate = [&](TObject*, TIdIRCChannelUpdateType AType, TIdIRCUser* AUser, int AInfo) {
    updates.push_back({AType, AUser != nullptr ? AUser->Nick() : "", AInfo});
  };
  Access::Feed(irc, ":me!u@host JOIN #split");
  std::vector<std::string> model;  // the member nicks in index order
  for (int i = 0; i < Members; i += 15) {
    std::string line = ":irc.example.net 353 me = #split :";
    for (int j = i; j < std::min(i + 15, Members); ++j) {
      line += (j > i ? " " : "") + Member(j);
      model.push_back(Member(j));
    }
    Access::Feed(irc, line);
  }
  const TIdIRCChannel* channel = irc.Channels().Lookup("#split");
  ASSERT_NE(channel, nullptr);
  ASSERT_EQ(channel->Names().Count(), Members);
  updates.clear();

  const std::vector<int> order = LeavingOrder(Members, 99u);
  for (std::size_t step = 0; step < order.size(); ++step) {
    const std::string nick = Member(order[step]);
    SCOPED_TRACE("QUIT of " + nick + " at step " + std::to_string(step));
    const auto at = std::find(model.begin(), model.end(), nick);
    ASSERT_NE(at, model.end());
    const int expected = static_cast<int>(at - model.begin());
    // Another case of the nick: the registry matches it ignoring case.
    std::string sent = nick;
    if (step % 2 == 1) sent[0] = 'm';
    Access::Feed(irc, ":" + sent + "!~u@split.example.net QUIT :hub.example.net leaf.example.net");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].Type, cuQuit);
    EXPECT_EQ(updates[0].Info, expected);
    updates.clear();
    model.erase(at);

    channel = irc.Channels().Lookup("#split");
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(channel->Names().Count(), static_cast<int>(model.size()));
    if (step % 250 == 0 || model.size() < 20) {
      for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(channel->Names().Strings(static_cast<int>(i)), model[i]) << "index " << i;
        int index = -2;
        ASSERT_TRUE(channel->FindMember(model[i], index)) << model[i];
        ASSERT_EQ(index, static_cast<int>(i)) << model[i];
      }
      int index = -2;
      EXPECT_FALSE(channel->FindMember(nick, index));
      EXPECT_EQ(index, -1);
    }
  }
  // The member records stay with the registry (each membership held a reference); the server's
  // record went with its last line.
  EXPECT_EQ(irc.Users().Count(), Members);
}

TEST(RegistryNetsplit, JoinsAfterRemovalsAppendAtTheEnd) {
  TIdIRC irc;
  Prepare(irc);
  std::vector<int> infos;
  irc.OnChannelUpdate = [&](TObject*, TIdIRCChannelUpdateType, TIdIRCUser*, int AInfo) {
    infos.push_back(AInfo);
  };
  Access::Feed(irc, ":me!u@host JOIN #c");
  std::vector<std::string> model;
  std::mt19937 rng(5u);
  for (int step = 0; step < 4000 && !::testing::Test::HasFailure(); ++step) {
    infos.clear();
    if (model.empty() || rng() % 100 < 55) {
      const std::string nick = "joiner" + std::to_string(step);
      Access::Feed(irc, ":" + nick + "!u@h JOIN #c");
      model.push_back(nick);
      ASSERT_EQ(infos, std::vector<int>{static_cast<int>(model.size()) - 1}) << nick;
    } else {
      const std::size_t i = rng() % model.size();
      Access::Feed(irc, ":" + model[i] + "!u@h PART #c :bye");
      ASSERT_EQ(infos, std::vector<int>{static_cast<int>(i)}) << model[i];
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
    }
    const TIdIRCMemberList& names = irc.Channels().Lookup("#c")->Names();
    ASSERT_EQ(names.Count(), static_cast<int>(model.size()));
    if (step % 400 == 0) {
      for (std::size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(names.Strings(static_cast<int>(i)), model[i]);
    }
  }
  // No user record outlives its lines: joining takes no reference.
  EXPECT_EQ(irc.Users().Count(), 0);
}

TEST(RegistryNetsplit, PartsOfThousandsOfChannelsKeepIndexAndLookup) {
  constexpr int Channels = 2000;
  TIdIRC irc;
  Prepare(irc);
  std::vector<std::string> model;
  for (int i = 0; i < Channels; ++i) {
    model.push_back("#chan" + std::to_string(i));
    Access::Feed(irc, ":me!u@host JOIN " + model.back());
  }
  TIdIRCChannels& channels = irc.Channels();
  ASSERT_EQ(channels.Count(), Channels);
  const std::vector<int> order = LeavingOrder(Channels, 7u);
  std::vector<std::string> parted;
  irc.OnParted = [&](TObject*, TIdIRCChannel* AChannel) {
    int index = -2;
    EXPECT_TRUE(irc.Channels().Find(AChannel->Name(), index));
    ASSERT_GE(index, 0);
    EXPECT_EQ(irc.Channels().Items(index), AChannel);
    parted.push_back(AChannel->Name());
  };
  for (std::size_t step = 0; step < order.size(); ++step) {
    const std::string name = "#CHAN" + std::to_string(order[step]);
    SCOPED_TRACE("PART " + name);
    Access::Feed(irc, ":me!u@host PART " + name + " :bye");
    const auto at = std::find(model.begin(), model.end(), AnsiFoldKey(name));
    ASSERT_NE(at, model.end());
    model.erase(at);
    ASSERT_EQ(channels.Count(), static_cast<int>(model.size()));
    EXPECT_EQ(channels.Lookup(name), nullptr);
    if (step % 200 == 0 || model.size() < 20) {
      for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(channels.Items(static_cast<int>(i))->Name(), model[i]);
        int index = -2;
        ASSERT_TRUE(channels.Find(model[i], index));
        ASSERT_EQ(index, static_cast<int>(i));
      }
    }
  }
  EXPECT_EQ(parted.size(), static_cast<std::size_t>(Channels));
}

// Users destroyed from every part of the collection while new ones come, with twins (a record
// renamed onto a held nick) that must stay second in line: Find, Items and Release give the
// answers of the linear scan throughout.
TEST(RegistryNetsplit, ThousandsOfUserRemovalsKeepItemsFindAndTwins) {
  TIdIRC irc;
  TIdIRCUsers& users = irc.Users();
  struct THeld {
    TIdIRCUser* Record;
    std::string Key;
  };
  std::vector<THeld> model;
  const auto find = [&](const std::string& AKey) {
    for (std::size_t i = 0; i < model.size(); ++i)
      if (model[i].Key == AKey) return static_cast<int>(i);
    return -1;
  };
  for (int i = 0; i < 3000; ++i) {
    model.push_back({users.Add("User" + std::to_string(i), ""), "user" + std::to_string(i)});
  }
  // Twins: later records renamed onto the nicks of earlier ones.
  for (int i = 0; i < 50; ++i) {
    THeld& later = model[static_cast<std::size_t>(2000 + i)];
    Access::RenameUser(irc, later.Record, "USER" + std::to_string(i * 7));
    later.Key = "user" + std::to_string(i * 7);
  }
  std::mt19937 rng(31u);
  for (int step = 0; step < 6000 && !::testing::Test::HasFailure() && !model.empty(); ++step) {
    if (rng() % 100 < 30) {
      const std::string nick = "Fresh" + std::to_string(step);
      model.push_back({users.Add(nick, ""), AnsiFoldKey(nick)});
    } else {
      const std::size_t i = step < 1000 ? 0 : rng() % model.size();
      const THeld held = model[i];
      if (held.Record->RefCount() == 0) continue;  // Release only takes records someone holds
      users.Release(held.Record);
      // A twin that is not first under its nick stays, with no reference left.
      if (find(held.Key) == static_cast<int>(i)) {
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ASSERT_EQ(users.Items(static_cast<int>(i)), held.Record);
      }
    }
    ASSERT_EQ(users.Count(), static_cast<int>(model.size()));
    if (step % 300 == 0) {
      for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(users.Items(static_cast<int>(i)), model[i].Record) << "index " << i;
        int index = -2;
        users.Find(model[i].Record->Nick(), index);
        ASSERT_EQ(index, find(model[i].Key)) << model[i].Record->Nick();
      }
    }
  }
}

}  // namespace
