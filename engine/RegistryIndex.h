// The two structures the registry's collections are built on: the ranks of live entries among
// tombstoned slots, and an open-addressing index by fold key. Internal to the registry; IdIRC.h
// includes it only because the collections hold them by value.
//
// Every collection of the registry (users, channels, the member list of a channel) keeps its
// entries in slots that are only ever appended. Removing an entry leaves a dead slot behind
// instead of moving every later entry up, so a removal costs no more in a big collection than in
// a small one; the entry's index (what events report and Items/Strings take) is its rank among
// the live slots. When the dead slots outnumber the live ones the owner compacts the slots, which
// is linear but paid for by the removals that made them dead.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BulkBlocks.h"
#include "SlotChunks.h"

namespace irc_detail {

// Counts the live slots before a slot, and finds the slot of a given rank, in logarithmic time
// (a Fenwick tree over one bit per slot). While no slot is dead both are the identity, and the
// tree is not kept at all: a collection that only grows (a big channel's names reply) pays
// nothing for it. The first removal builds it, in one linear pass.
class TLiveRank {
 public:
  int Slots() const { return FSlots; }
  int Live() const { return FLive; }
  int Dead() const { return FSlots - FLive; }

  // A new live slot at the end.
  void Append() {
    ++FSlots;
    ++FLive;
    if (!FTree.empty()) {
      const int i = FSlots;  // the tree counts from 1
      int count = 1;
      for (int j = i - 1; j > i - LowBit(i); j -= LowBit(j)) count += FTree[At(j)];
      if (FTree.size() == FTree.capacity()) FTree.reserve(FTree.capacity() * 2);
      FTree.push_back(count);
    }
  }
  // The last slot, a live one, goes away (undoes the Append that made it).
  void PopLive() {
    if (!FTree.empty()) FTree.pop_back();  // no other node covers the last slot
    --FSlots;
    --FLive;
  }
  // ASlot, a live slot, becomes dead.
  void Kill(int ASlot) {
    if (FTree.empty()) BuildAllLive();
    for (int i = ASlot + 1; i <= FSlots; i += LowBit(i)) --FTree[At(i)];
    --FLive;
  }
  // The number of live slots before ASlot: the index of the entry in ASlot when it is live.
  int RankOf(int ASlot) const {
    if (FLive == FSlots) return ASlot;
    int rank = 0;
    for (int i = ASlot; i > 0; i -= LowBit(i)) rank += FTree[At(i)];
    return rank;
  }
  // The slot of the live entry with index ARank (0 <= ARank < Live()).
  int SlotAt(int ARank) const {
    if (FLive == FSlots) return ARank;
    int slot = 0;  // the tree's descent: the largest prefix with no more than ARank live slots
    for (int step = HighBit(FSlots); step > 0; step >>= 1) {
      if (slot + step <= FSlots && FTree[At(slot + step)] <= ARank) {
        slot += step;
        ARank -= FTree[At(slot)];
      }
    }
    return slot;
  }
  // AAlive slots, all live (after a compaction or a clear).
  void Reset(int AAlive) {
    TTree().swap(FTree);
    FSlots = AAlive;
    FLive = AAlive;
  }
  // Whether the dead slots outnumber the live ones: time to compact.
  bool WantsCompaction() const { return Dead() > FLive; }

 private:
  static int LowBit(int AValue) { return AValue & -AValue; }
  static int HighBit(int AValue) {
    int bit = 1;
    while (bit * 2 <= AValue) bit *= 2;
    return AValue > 0 ? bit : 0;
  }
  static std::size_t At(int AOneBased) { return static_cast<std::size_t>(AOneBased - 1); }

  // The tree of FSlots live slots: node i covers LowBit(i) slots, all of them live.
  void BuildAllLive() {
    FTree.reserve(std::bit_ceil(std::max<std::size_t>(static_cast<std::size_t>(FSlots), 16)));
    FTree.resize(static_cast<std::size_t>(FSlots));
    for (int i = 1; i <= FSlots; ++i) FTree[At(i)] = LowBit(i);
  }

  // Its capacity is always a power of two, so that a big tree comes from the bulk regions (huge
  // pages) like the collections' own storage. The user collection keeps a tree through a whole
  // names burst (each reply's sender record dies behind the members it added), and its copies
  // would otherwise be faulted in a 4 KiB page at a time.
  using TTree = std::vector<std::int32_t, TBulkAllocator<std::int32_t>>;
  TTree FTree;  // empty while every slot is live
  int FSlots = 0;
  int FLive = 0;
};

// An open-addressing table (linear probing, at most four fifths full: a probe reads eight
// entries per cache line, and a fuller table touches fewer pages) from a fold key to the first slot
// that carries it; later slots under the same key follow it in a chain kept by the owner, in
// ascending slot order, so the first match of a linear scan is always the head. A table slot
// holds only a 32-bit hash and a slot number: keys are compared through the owner, and only
// when the hashes agree.
//
// TOwner provides, for a live slot S of its own:
//   std::uint32_t HashOf(int S) const;          the hash of S's fold key
//   std::int32_t& NextOf(int S);                 the next slot under the same key, or -1
//   std::int32_t NextOf(int S) const;
//   bool HasKey(int S, const std::string& K) const;   whether S's fold key is K
//   bool SameKey(int S, int T) const;            whether S and T have the same fold key
template <typename TOwner>
class TFoldIndex {
 public:
  // The first slot under AKey (whose hash is AHash), or -1.
  int First(const TOwner& AOwner, const std::string& AKey, std::uint32_t AHash) const {
    if (FTable.empty()) return -1;
    bool sameHash = false;
    std::size_t at = AHash & Mask();
    for (; FTable[at].First >= 0; at = (at + 1) & Mask()) {
      if (FTable[at].Hash != AHash) continue;
      if (AOwner.HasKey(FTable[at].First, AKey)) return FTable[at].First;
      sameHash = true;
    }
    // A key that is not there is usually linked right after (a new member, a new user): where
    // the probe stopped is where its entry goes, unless another key shares its hash.
    if (!sameHash) FMiss = TMiss{AHash, at, true};
    return -1;
  }
  // The first slot under the key of ASlot (live, maybe not linked), or -1.
  int FirstLike(const TOwner& AOwner, int ASlot) const {
    if (FUsed == 0) return -1;
    if (HeadsAt(ASlot, FLastHead)) return ASlot;
    const std::uint32_t hash = AOwner.HashOf(ASlot);
    for (std::size_t at = hash & Mask(); FTable[at].First >= 0; at = (at + 1) & Mask()) {
      const std::int32_t first = FTable[at].First;
      if (FTable[at].Hash == hash && (first == ASlot || AOwner.SameKey(first, ASlot))) return first;
    }
    return -1;
  }
  // Puts ASlot under its key, at its place in slot order.
  void Link(TOwner& AOwner, int ASlot) {
    const std::uint32_t hash = AOwner.HashOf(ASlot);
    const TMiss miss = std::exchange(FMiss, TMiss{});
    if (!HasRoomFor(FUsed + 1, FTable.size())) {
      Grow();
    } else if (miss.Valid && miss.Hash == hash) {
      // No key of this hash is in the table: the entry goes where the last probe for it ended.
      FTable[miss.At] = TEntry{hash, ASlot};
      AOwner.NextOf(ASlot) = -1;
      ++FUsed;
      FLastHead = miss.At;
      return;
    }
    std::size_t at = hash & Mask();
    for (; FTable[at].First >= 0; at = (at + 1) & Mask()) {
      if (FTable[at].Hash == hash && AOwner.SameKey(FTable[at].First, ASlot)) break;
    }
    std::int32_t* link = &FTable[at].First;
    if (*link < 0) {
      FTable[at].Hash = hash;
      ++FUsed;
    }
    while (*link >= 0 && *link < ASlot) link = &AOwner.NextOf(*link);
    AOwner.NextOf(ASlot) = *link;
    *link = ASlot;
    FLastHead = at;
  }
  // Takes ASlot out of its key's chain; the key goes when its chain is empty. HashOf(ASlot) must
  // still be the hash ASlot was linked with.
  void Unlink(TOwner& AOwner, int ASlot) {
    FMiss = TMiss{};
    if (FUsed == 0) return;
    // The sender of a line that nobody holds is unlinked right after it was linked: no probe.
    if (HeadsAt(ASlot, FLastHead)) {
      UnlinkAt(AOwner, ASlot, FLastHead);
      return;
    }
    const std::uint32_t hash = AOwner.HashOf(ASlot);
    for (std::size_t at = hash & Mask(); FTable[at].First >= 0; at = (at + 1) & Mask()) {
      if (FTable[at].Hash == hash && UnlinkAt(AOwner, ASlot, at)) return;
    }
  }
  // Asks the processor to fetch the table slot where a probe for AHash starts.
  void Prefetch(std::uint32_t AHash) const {
    if (FTable.empty()) return;
    const TEntry* slot = &FTable[AHash & Mask()];
    // GCC takes a function that only prefetches for one without effects and drops its calls;
    // the empty asm statement is an effect it must keep.
    asm volatile("" : : "r"(slot));
    __builtin_prefetch(slot);
  }
  void Clear() {
    FTable = {};
    FUsed = 0;
    FMiss = TMiss{};
  }
  // Empties the table, keeping room for AKeys keys (before relinking every slot).
  void Rebuild(std::size_t AKeys) {
    std::size_t size = InitialSize;
    while (!HasRoomFor(AKeys, size)) size *= 2;
    FTable.assign(size, TEntry{});
    FUsed = 0;
    FMiss = TMiss{};
  }

 private:
  static constexpr std::size_t InitialSize = 16;
  // A table doubles while small and grows fourfold from this size on. Filling a big channel
  // (a names burst of 50,000 members) then skips the largest rehash, a tenth of the whole
  // burst's work. A channel of 13,000 to 26,000 members pays with a table twice the size doubling
  // would give it, 10 to 20 bytes more per member beside the 150 or so it costs in all.
  static constexpr std::size_t FourfoldFrom = 16384;
  struct TEntry {
    std::uint32_t Hash = 0;
    std::int32_t First = -1;  // -1: free
  };

  std::size_t Mask() const { return FTable.size() - 1; }

  // Whether the table entry at AAt heads the chain of ASlot's key with ASlot itself. A slot
  // heads at most one entry, so a position kept from an older table layout is only ever not
  // taken, never wrong.
  bool HeadsAt(int ASlot, std::size_t AAt) const {
    return AAt < FTable.size() && FTable[AAt].First == ASlot;
  }
  // Takes ASlot out of the chain of the entry at AAt, if it is in it.
  bool UnlinkAt(TOwner& AOwner, int ASlot, std::size_t AAt) {
    for (std::int32_t* link = &FTable[AAt].First; *link >= 0; link = &AOwner.NextOf(*link)) {
      if (*link != ASlot) continue;
      *link = AOwner.NextOf(ASlot);
      AOwner.NextOf(ASlot) = -1;
      if (FTable[AAt].First < 0) Erase(AAt);
      return true;
    }
    return false;
  }
  static bool HasRoomFor(std::size_t AKeys, std::size_t ASize) { return AKeys * 5 <= ASize * 4; }

  // Frees a table slot without leaving a marker: later entries of the same probe run move back
  // into the gap, so that a probe still stops only at a free slot.
  void Erase(std::size_t AAt) {
    std::size_t gap = AAt;
    for (std::size_t at = (gap + 1) & Mask(); FTable[at].First >= 0; at = (at + 1) & Mask()) {
      const std::size_t home = FTable[at].Hash & Mask();
      // The entry may fill the gap unless its home lies after the gap, up to the entry itself.
      if (((at - home) & Mask()) >= ((at - gap) & Mask())) {
        FTable[gap] = FTable[at];
        gap = at;
      }
    }
    FTable[gap] = TEntry{};
    --FUsed;
  }

  void Grow() {
    std::vector<TEntry, TBulkAllocator<TEntry>> old = std::move(FTable);
    const std::size_t factor = old.size() >= FourfoldFrom ? 4 : 2;
    FTable.assign(old.empty() ? InitialSize : old.size() * factor, TEntry{});
    for (const TEntry& entry : old) {
      if (entry.First < 0) continue;
      std::size_t at = entry.Hash & Mask();
      while (FTable[at].First >= 0) at = (at + 1) & Mask();
      FTable[at] = entry;
    }
  }

  // Where the last lookup that found nothing stopped; any change to the table but the Link that
  // uses it makes it stale.
  struct TMiss {
    std::uint32_t Hash = 0;
    std::size_t At = 0;
    bool Valid = false;
  };

  std::vector<TEntry, TBulkAllocator<TEntry>> FTable;
  std::size_t FUsed = 0;
  mutable TMiss FMiss;
  // The table position of the last key linked: where its chain's head was put, or found.
  std::size_t FLastHead = 0;
};

// A random value drawn once per process (RegistryIndex.cpp), mixed into every hash of the
// indexes, so that a server cannot choose nicks that all land on one table slot and make every
// lookup slow.
std::uint64_t DrawFoldHashSalt();
// Inline, so that a hash costs a check of the guard rather than a call; one value for the whole
// program, whichever file asks first (also during static initialisation).
inline std::uint64_t FoldHashSalt() {
  static const std::uint64_t salt = DrawFoldHashSalt();
  return salt;
}

namespace fold_hash {
inline std::uint64_t Load64(const char* AAt) {
  std::uint64_t value;
  std::memcpy(&value, AAt, sizeof value);
  return value;
}
inline std::uint64_t Load32(const char* AAt) {
  std::uint32_t value;
  std::memcpy(&value, AAt, sizeof value);
  return value;
}
// The two halves of the 128-bit product, folded into one: every input bit reaches every output
// bit in a single multiplication.
__extension__ using TWide = unsigned __int128;  // GCC and Clang on 64-bit targets
inline std::uint64_t Fold128(std::uint64_t A, std::uint64_t B) {
  const TWide product = static_cast<TWide>(A) * B;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}
constexpr std::uint64_t Odd1 = 0xa0761d6478bd642full;
constexpr std::uint64_t Odd2 = 0xe7037ed1a0b428dbull;
}  // namespace fold_hash

// The 32-bit hash of a fold key that the indexes go by. Keys are short (nicks, channel names):
// a key of up to 16 bytes is read as two words, overlapping where it is shorter, and mixed by
// one multiplication; longer ones take one more per 16 bytes.
inline std::uint32_t FoldHash(const std::string& AKey) {
  using namespace fold_hash;
  const char* data = AKey.data();
  std::size_t n = AKey.size();
  std::uint64_t state = FoldHashSalt() ^ Odd1;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n <= 16) {
    if (n >= 4) {
      const std::size_t step = (n >> 3) << 2;  // 0 below 8 bytes, else 4: the reads cover the key
      a = (Load32(data) << 32) | Load32(data + step);
      b = (Load32(data + n - 4) << 32) | Load32(data + n - 4 - step);
    } else if (n > 0) {
      const auto byte = [&](std::size_t AAt) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(data[AAt]));
      };
      a = (byte(0) << 16) | (byte(n >> 1) << 8) | byte(n - 1);
    }
  } else {
    const char* end = data + n;
    for (; n > 16; n -= 16, data += 16) {
      state = Fold128(Load64(data) ^ Odd1, Load64(data + 8) ^ state);
    }
    a = Load64(end - 16);
    b = Load64(end - 8);
  }
  return static_cast<std::uint32_t>(Fold128(Odd1 ^ AKey.size(), Fold128(a ^ Odd2, b ^ state)));
}

}  // namespace irc_detail
