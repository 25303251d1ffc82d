// The storage under the registry's collections: chunked slots that never move an element, and
// live ranks among dead slots, each against the plainest model of what it must answer.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "RegistryIndex.h"

namespace {

using irc_detail::TChunkedSlots;
using irc_detail::TLiveRank;

// Indexes at the edges of the first chunks (8, 16, 32, ... elements) and of the fixed-size
// chunks after them (1 << 10 elements), where a wrong chunk or offset would show.
const std::size_t kEdges[] = {0, 7, 8, 23, 24, 55, 56, 1015, 1016, 1017, 2039, 2040, 4999};

TEST(RegistryStorage, ChunkedSlotsKeepEveryElementInPlaceWhileTheyGrow) {
  TChunkedSlots<std::string> slots;
  std::vector<const std::string*> where;
  for (int i = 0; i < 5000; ++i) {
    slots.push_back("member" + std::to_string(i));
    where.push_back(&slots[static_cast<std::size_t>(i)]);
  }
  ASSERT_EQ(slots.size(), 5000u);
  for (std::size_t i = 0; i < where.size(); ++i) {
    ASSERT_EQ(&slots[i], where[i]) << "element " << i << " moved";
    ASSERT_EQ(slots[i], "member" + std::to_string(i));
  }
  for (const std::size_t edge : kEdges) EXPECT_EQ(slots[edge], "member" + std::to_string(edge));
}

TEST(RegistryStorage, ChunkedSlotsShrinkToAnyLengthAndGrowAgain) {
  for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{24},
                                 std::size_t{1016}, std::size_t{1017}, std::size_t{2999}}) {
    TChunkedSlots<std::string> slots;
    for (int i = 0; i < 3000; ++i) slots.push_back(std::to_string(i));
    slots.Shrink(keep);
    ASSERT_EQ(slots.size(), keep);
    for (std::size_t i = 0; i < keep; ++i) ASSERT_EQ(slots[i], std::to_string(i));
    for (int i = 0; i < 1100; ++i) slots.push_back("again" + std::to_string(i));
    ASSERT_EQ(slots.size(), keep + 1100);
    for (std::size_t i = 0; i < keep; ++i) ASSERT_EQ(slots[i], std::to_string(i)) << keep;
    for (std::size_t i = 0; i < 1100; ++i) ASSERT_EQ(slots[keep + i], "again" + std::to_string(i));
  }
}

TEST(RegistryStorage, ChunkedSlotsStartEmptyAgainAfterClear) {
  TChunkedSlots<int> slots;
  for (int i = 0; i < 100; ++i) slots.push_back(i);
  slots.clear();
  EXPECT_TRUE(slots.empty());
  slots.push_back(42);
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0], 42);
}

// The ranks as a linear count over a vector of live flags would give them.
void ExpectRanksMatch(const TLiveRank& ARank, const std::vector<bool>& ALive) {
  ASSERT_EQ(ARank.Slots(), static_cast<int>(ALive.size()));
  int live = 0;
  for (std::size_t slot = 0; slot < ALive.size(); ++slot) {
    if (!ALive[slot]) continue;
    ASSERT_EQ(ARank.RankOf(static_cast<int>(slot)), live) << "slot " << slot;
    ASSERT_EQ(ARank.SlotAt(live), static_cast<int>(slot)) << "rank " << live;
    ++live;
  }
  ASSERT_EQ(ARank.Live(), live);
  EXPECT_EQ(ARank.WantsCompaction(), ARank.Dead() > live);
}

TEST(RegistryStorage, LiveRanksFollowAppendsAndRemovalsInAnyOrder) {
  std::mt19937 random(8);
  TLiveRank rank;
  std::vector<bool> live;
  for (int step = 0; step < 3000; ++step) {
    const unsigned roll = random() % 100;
    if (roll < 60 || rank.Live() == 0) {
      rank.Append();
      live.push_back(true);
    } else if (roll < 99) {
      // A live slot chosen by its rank, as a removal by index would.
      const int victim = rank.SlotAt(static_cast<int>(random() % rank.Live()));
      ASSERT_TRUE(live[static_cast<std::size_t>(victim)]);
      rank.Kill(victim);
      live[static_cast<std::size_t>(victim)] = false;
    } else {
      rank.Reset(rank.Live());  // what a compaction leaves
      live.assign(static_cast<std::size_t>(rank.Live()), true);
    }
    if (step % 50 == 0) ExpectRanksMatch(rank, live);
  }
  ExpectRanksMatch(rank, live);
}

// A collection that only grew keeps no tree; its first removal, at any slot, must still rank
// every slot as a tree kept all along would.
TEST(RegistryStorage, TheFirstRemovalAfterLongGrowthRanksEverySlot) {
  for (const int victim : {0, 1, 511, 512, 4095, 4096, 4999}) {
    TLiveRank rank;
    std::vector<bool> live(5000, true);
    for (int i = 0; i < 5000; ++i) rank.Append();
    rank.Kill(victim);
    live[static_cast<std::size_t>(victim)] = false;
    for (int i = 0; i < 7; ++i) {
      rank.Append();
      live.push_back(true);
    }
    ExpectRanksMatch(rank, live);
  }
}

}  // namespace
