// The storage under the registry's collections: chunked slots that never move an element, and
// live ranks among dead slots, each against the plainest model of what it must answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BulkBlocks.h"
#include "RegistryIndex.h"
#include "SlotChunks.h"

namespace {

using irc_detail::TChunkedSlots;
using irc_detail::TLiveRank;
using irc_detail::TRecordPool;

// Indexes at the edges of the first chunks (8, 16, 32, ... elements), of the last of those and of
// the bulk blocks after them, where a wrong chunk or offset would show.
using TStringPlan = irc_detail::TChunkPlan<sizeof(std::string)>;
const std::size_t kEdges[] = {0,
                              7,
                              8,
                              23,
                              24,
                              TStringPlan::DoublingTotal - 1,
                              TStringPlan::DoublingTotal,
                              TStringPlan::DoublingTotal + TStringPlan::PerBlock - 1,
                              TStringPlan::DoublingTotal + TStringPlan::PerBlock,
                              4999};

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
    for (int i = 0; i < 3000; ++i) slots.push_back("again" + std::to_string(i));
    ASSERT_EQ(slots.size(), keep + 3000);
    for (std::size_t i = 0; i < keep; ++i) ASSERT_EQ(slots[i], std::to_string(i)) << keep;
    for (std::size_t i = 0; i < 3000; ++i) ASSERT_EQ(slots[keep + i], "again" + std::to_string(i));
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
    } else if (roll < 90) {
      // The newest slot goes away with its entry (a line's sender that nobody holds).
      if (live.back()) {
        rank.PopLive();
        live.pop_back();
      }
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

// Every byte of a key counts, whatever the key's length (the short keys are read as overlapping
// words), and keys that differ in one character spread over the table slots instead of crowding.
TEST(RegistryStorage, FoldHashTakesEveryByteAndSpreadsSimilarKeys) {
  for (std::size_t length = 1; length <= 40; ++length) {
    const std::string base(length, 'n');
    for (std::size_t at = 0; at < length; ++at) {
      std::string other = base;
      other[at] = 'm';
      EXPECT_NE(irc_detail::FoldHash(other), irc_detail::FoldHash(base))
          << "length " << length << ", byte " << at;
    }
    EXPECT_NE(irc_detail::FoldHash(base), irc_detail::FoldHash(base + '\0')) << length;
  }
  // 50,000 numbered nicks into 65,536 slots by the low bits, as the indexes place them: a uniform
  // spread leaves no slot with more than a handful.
  std::vector<int> load(65536);
  int worst = 0;
  for (int i = 0; i < 50000; ++i) {
    const std::uint32_t hash = irc_detail::FoldHash("member" + std::to_string(i));
    worst = std::max(worst, ++load[hash & 0xFFFF]);
  }
  EXPECT_LE(worst, 10);
}

// An owner for the fold-key index alone: slots with their keys, and a hash that can be made to
// collide, so that keys of one hash share a probe run.
struct TKeyedSlots {
  std::vector<std::string> Keys;
  std::vector<std::int32_t> Next;
  std::vector<bool> Linked;
  std::uint32_t (*Hash)(const std::string&);
  std::uint32_t HashOf(int S) const { return Hash(Keys[static_cast<std::size_t>(S)]); }
  std::int32_t& NextOf(int S) { return Next[static_cast<std::size_t>(S)]; }
  std::int32_t NextOf(int S) const { return Next[static_cast<std::size_t>(S)]; }
  bool HasKey(int S, const std::string& K) const { return Keys[static_cast<std::size_t>(S)] == K; }
  bool SameKey(int S, int T) const { return HasKey(S, Keys[static_cast<std::size_t>(T)]); }
  // What a linear scan answers: the first linked slot with the key.
  int FirstWith(const std::string& AKey) const {
    for (std::size_t slot = 0; slot < Keys.size(); ++slot)
      if (Linked[slot] && Keys[slot] == AKey) return static_cast<int>(slot);
    return -1;
  }
};

// Links and unlinks in random order, with a lookup that misses right before many links (the
// index then places the new key where that probe stopped), against the linear scan; with every
// key on one hash, with a few keys per hash, and with the real hash.
TEST(RegistryStorage, FoldIndexAnswersAsALinearScanWhateverTheHashesShare) {
  using THash = std::uint32_t (*)(const std::string&);
  const THash hashes[] = {
      [](const std::string&) -> std::uint32_t { return 5; },
      [](const std::string& AKey) -> std::uint32_t { return AKey.back() % 3u; },
      [](const std::string& AKey) { return irc_detail::FoldHash(AKey); },
  };
  for (std::size_t kind = 0; kind < std::size(hashes); ++kind) {
    SCOPED_TRACE("hash kind " + std::to_string(kind));
    std::mt19937 random(static_cast<unsigned>(kind) + 1);
    TKeyedSlots slots{{}, {}, {}, hashes[kind]};
    irc_detail::TFoldIndex<TKeyedSlots> index;
    const auto key = [&] { return "k" + std::to_string(random() % 40); };
    for (int step = 0; step < 4000; ++step) {
      const unsigned roll = random() % 10;
      if (roll < 6) {
        const std::string name = key();
        // A lookup first: of the key itself, or of another key that may share its hash.
        if (roll < 4) {
          const std::string looked = roll < 2 ? name : key();
          index.First(slots, looked, slots.Hash(looked));
        }
        slots.Keys.push_back(name);
        slots.Next.push_back(-1);
        slots.Linked.push_back(true);
        index.Link(slots, static_cast<int>(slots.Keys.size() - 1));
      } else {
        const int victim = static_cast<int>(random() % (slots.Keys.size() + 1));
        if (victim < static_cast<int>(slots.Keys.size()) &&
            slots.Linked[static_cast<std::size_t>(victim)]) {
          index.Unlink(slots, victim);
          slots.Linked[static_cast<std::size_t>(victim)] = false;
        }
      }
      if (step % 20 != 0) continue;
      for (int k = 0; k < 40; ++k) {
        const std::string name = "k" + std::to_string(k);
        ASSERT_EQ(index.First(slots, name, slots.Hash(name)), slots.FirstWith(name))
            << name << " at step " << step;
      }
    }
  }
}

struct TSample {
  std::string Name;
  int Id;
  TSample(std::string AName, int AId) : Name(std::move(AName)), Id(AId) {
    if (Id < 0) throw std::invalid_argument("negative id");
  }
};

TEST(RegistryStorage, RecordPoolKeepsRecordsInPlaceAndReusesFreedPlaces) {
  TRecordPool<TSample> pool;
  std::vector<TSample*> records;
  for (int i = 0; i < 3000; ++i) records.push_back(pool.Make("user" + std::to_string(i), i));
  const std::set<TSample*> firstPlaces(records.begin(), records.end());
  ASSERT_EQ(firstPlaces.size(), records.size());
  for (std::size_t i = 0; i < records.size(); i += 2) pool.Destroy(records[i]);
  // As many new records as went fit in the freed places; the others have not moved.
  for (std::size_t i = 0; i < records.size(); i += 2) {
    records[i] = pool.Make("again" + std::to_string(i), static_cast<int>(i));
    EXPECT_EQ(firstPlaces.count(records[i]), 1u) << "record " << i << " got a new place";
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string name = (i % 2 == 0 ? "again" : "user") + std::to_string(i);
    ASSERT_EQ(records[i]->Name, name);
    ASSERT_EQ(records[i]->Id, static_cast<int>(i));
  }
  for (TSample* record : records) pool.Destroy(record);
  // Emptied, the pool starts over and still makes records.
  TSample* fresh = pool.Make("fresh", 1);
  EXPECT_EQ(fresh->Name, "fresh");
  pool.Destroy(fresh);
}

TEST(RegistryStorage, RecordPoolTakesThePlaceBackWhenARecordFailsToBeMade) {
  TRecordPool<TSample> pool;
  TSample* first = pool.Make("first", 1);
  EXPECT_THROW(pool.Make("broken", -1), std::invalid_argument);
  TSample* second = pool.Make("second", 2);
  TSample* third = pool.Make("third", 3);
  // The failed record's place, the one after the first, is the next one handed out, not lost.
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(third, first + 2);
  EXPECT_EQ(first->Name, "first");
  EXPECT_EQ(second->Name, "second");
  EXPECT_EQ(third->Name, "third");
  for (TSample* record : {first, second, third}) pool.Destroy(record);
}

// Blocks of every size, taken and given back in a mixed order: each is aligned to its size and
// keeps what was written to it, so no two blocks held at once overlap.
TEST(RegistryStorage, BulkBlocksAreAlignedAndNeverOverlap) {
  using irc_detail::BulkBlockSize;
  const std::size_t sizes[] = {1, 2, 1, 4, 32, 1, 8, 2, 16, 1, 1, 4};  // in BulkBlockSize units
  struct TBlock {
    unsigned char* Bytes;
    std::size_t Size;
    unsigned char Mark;
  };
  std::vector<TBlock> held;
  unsigned char mark = 0;
  const auto take = [&](std::size_t AUnits) {
    const std::size_t size = AUnits * BulkBlockSize;
    ASSERT_TRUE(irc_detail::IsBulkSize(size));
    auto* bytes = static_cast<unsigned char*>(irc_detail::AllocateBulk(size));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % size, 0u) << size;
    std::memset(bytes, ++mark, size);
    held.push_back({bytes, size, mark});
  };
  const auto check = [&] {
    for (const TBlock& block : held) {
      for (std::size_t at = 0; at < block.Size; at += 4096) {
        ASSERT_EQ(block.Bytes[at], block.Mark) << "block of " << block.Size << " overwritten";
      }
      ASSERT_EQ(block.Bytes[block.Size - 1], block.Mark);
    }
  };
  for (int round = 0; round < 3; ++round) {
    for (const std::size_t units : sizes) take(units);
    check();
    // Every other block goes back, and the next round's blocks reuse and split their places.
    for (std::size_t i = held.size(); i-- > 0;) {
      if (i % 2 == 0) continue;
      irc_detail::FreeBulk(held[i].Bytes, held[i].Size);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    }
    check();
  }
  for (const TBlock& block : held) irc_detail::FreeBulk(block.Bytes, block.Size);
}

// Components on different threads share the regions: blocks taken and given back on two threads
// at once each keep what their thread wrote.
TEST(RegistryStorage, BulkBlocksServeTwoThreadsAtOnce) {
  const auto work = [](unsigned char AMark, bool& AIntact) {
    AIntact = true;
    for (int round = 0; round < 200; ++round) {
      const std::size_t size = irc_detail::BulkBlockSize << (round % 3);
      auto* bytes = static_cast<unsigned char*>(irc_detail::AllocateBulk(size));
      std::memset(bytes, AMark, size);
      for (std::size_t at = 0; at < size; at += 1024) AIntact = AIntact && bytes[at] == AMark;
      irc_detail::FreeBulk(bytes, size);
    }
  };
  bool firstIntact = false;
  bool secondIntact = false;
  std::thread first(work, static_cast<unsigned char>(0x5a), std::ref(firstIntact));
  std::thread second(work, static_cast<unsigned char>(0xa5), std::ref(secondIntact));
  first.join();
  second.join();
  EXPECT_TRUE(firstIntact);
  EXPECT_TRUE(secondIntact);
}

}  // namespace
