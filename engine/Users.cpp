// The user registry: reference-counted user records, found by nick through a fold-key index.
//
// Every method runs on the main thread and never blocks.
//
// Lookups must answer exactly as a linear scan from index 0 that compares nicks with the locale's
// case-insensitive comparison would: the first record whose nick matches. Two records can share a
// nick only after a NICK change onto a nick that is already held (the record is renamed in place),
// so the index maps each fold key to its first record and chains the rest behind it in index
// order. A lookup is one fold, one hash and, almost always, one probe, whatever the number of
// users. The table is open-addressed and keeps the fold key in the slot: the sender of every line
// is looked up, and a probe then touches one slot, not the bucket, node and record that a
// node-based map would reach through pointers.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Exceptions.h"
#include "IRCPrivate.h"
#include "Locale.h"

namespace {

constexpr std::size_t InitialSlots = 16;
constexpr std::size_t NoSlot = static_cast<std::size_t>(-1);

std::size_t HashKey(const std::string& AKey) {
  return std::hash<std::string>{}(AKey);
}

}  // namespace

TIdIRCUser::TIdIRCUser(TIdIRC* AClient, const std::string& ANick, const std::string& AAddress)
    : FClient(AClient), FNick(ANick), FAddress(AAddress) {}

// Leaving the collection is the collection's work (it owns the record); member lists of channels
// are not touched.
TIdIRCUser::~TIdIRCUser() = default;

TIdIRCUsers::TIdIRCUsers(TIdIRC* AClient) : FClient(AClient) {}

TIdIRCUsers::~TIdIRCUsers() = default;

TIdIRCUser* TIdIRCUsers::FirstOf(const std::string& ANick, std::size_t& AHash) const {
  AnsiFoldKey(ANick, FKeyBuf);
  AHash = HashKey(FKeyBuf);
  if (FUsed == 0) return nullptr;
  return FIndex[Probe(FKeyBuf, AHash)].User;
}

TIdIRCUser* TIdIRCUsers::Add(const std::string& ANick, const std::string& AAddress) {
  std::size_t hash = 0;
  if (TIdIRCUser* user = FirstOf(ANick, hash)) {
    // The stored nick keeps its letter case; only a known, different address replaces the old.
    if (!AAddress.empty() && AAddress != user->FAddress) user->FAddress = AAddress;
    ++user->FRefCount;
    return user;
  }
  auto owned = std::make_unique<TIdIRCUser>(FClient, ANick, AAddress);
  TIdIRCUser* user = owned.get();
  user->FIndex = Count();
  user->FFoldHash = hash;
  FItems.push_back(std::move(owned));
  Link(user, FKeyBuf);
  return user;
}

void TIdIRCUsers::Release(TIdIRCUser* AUser) {
  if (AUser == nullptr) return;
  if (--AUser->FRefCount != 0 || !Holds(AUser)) return;
  // Only the first record under the nick is destroyed: after a NICK change onto a held nick the
  // later record cannot be found by its nick any more and stays until the next Clear.
  const std::size_t slot = SlotOf(AUser);
  if (slot != NoSlot && FIndex[slot].User == AUser) Destroy(AUser->FIndex);
}

bool TIdIRCUsers::Find(const std::string& ANick, int& AIndex) const {
  std::size_t hash = 0;
  const TIdIRCUser* user = FirstOf(ANick, hash);
  AIndex = user != nullptr ? user->FIndex : -1;
  return user != nullptr;
}

TIdIRCUser* TIdIRCUsers::Lookup(const std::string& ANick) const {
  std::size_t hash = 0;
  return FirstOf(ANick, hash);
}

TIdIRCUser* TIdIRCUsers::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FItems[static_cast<std::size_t>(AIndex)].get();
}

void TIdIRCUsers::Clear() {
  FIndex = {};
  FUsed = 0;
  for (auto& owned : FItems) {
    owned->FIndex = -1;
    owned->FNextSame = nullptr;
    FRetired.push_back(std::move(owned));
  }
  FItems.clear();
}

bool TIdIRCUsers::Holds(const TIdIRCUser* AUser) const {
  return AUser->FIndex >= 0 && AUser->FIndex < Count() &&
         FItems[static_cast<std::size_t>(AUser->FIndex)].get() == AUser;
}

void TIdIRCUsers::Rename(TIdIRCUser* AUser, const std::string& ANewNick) {
  if (AUser == nullptr) return;
  // A record that a Clear took out (a handler reconnected) is renamed but stays out of the index.
  if (!Holds(AUser)) {
    AUser->FNick = ANewNick;
    return;
  }
  AnsiFoldKey(ANewNick, FKeyBuf);
  const std::size_t hash = HashKey(FKeyBuf);
  // A change of letter case only leaves the record under its key.
  const std::size_t slot = hash == AUser->FFoldHash ? SlotOf(AUser) : NoSlot;
  if (slot == NoSlot || FIndex[slot].Key != FKeyBuf) {
    Unlink(AUser);
    AUser->FFoldHash = hash;
    Link(AUser, FKeyBuf);
  }
  AUser->FNick = ANewNick;
}

void TIdIRCUsers::Destroy(int AIndex) {
  const auto at = FItems.begin() + AIndex;
  Unlink(at->get());
  FItems.erase(at);
  for (int i = AIndex; i < Count(); ++i) FItems[static_cast<std::size_t>(i)]->FIndex = i;
}

// The slot that holds AKey, or the free slot where it would go. The table is never full.
std::size_t TIdIRCUsers::Probe(const std::string& AKey, std::size_t AHash) const {
  const std::size_t mask = FIndex.size() - 1;
  for (std::size_t slot = AHash & mask;; slot = (slot + 1) & mask) {
    const TSlot& entry = FIndex[slot];
    if (entry.User == nullptr || (entry.Hash == AHash && entry.Key == AKey)) return slot;
  }
}

// The slot whose chain holds AUser, or NoSlot. Goes by the record's hash and identity alone, so
// that the record need not keep its fold key.
std::size_t TIdIRCUsers::SlotOf(const TIdIRCUser* AUser) const {
  if (FUsed == 0) return NoSlot;
  const std::size_t mask = FIndex.size() - 1;
  for (std::size_t slot = AUser->FFoldHash & mask; FIndex[slot].User != nullptr;
       slot = (slot + 1) & mask) {
    if (FIndex[slot].Hash != AUser->FFoldHash) continue;
    for (const TIdIRCUser* user = FIndex[slot].User; user != nullptr; user = user->FNextSame)
      if (user == AUser) return slot;
  }
  return NoSlot;
}

// Puts AUser under AKey (whose hash is AUser->FFoldHash), at its place in index order.
void TIdIRCUsers::Link(TIdIRCUser* AUser, const std::string& AKey) {
  if ((FUsed + 1) * 2 > FIndex.size()) Grow();
  TSlot& entry = FIndex[Probe(AKey, AUser->FFoldHash)];
  if (entry.User == nullptr) {
    entry.Hash = AUser->FFoldHash;
    entry.Key = AKey;  // reuses the free slot's storage
    entry.User = AUser;
    AUser->FNextSame = nullptr;
    ++FUsed;
    return;
  }
  TIdIRCUser** link = &entry.User;
  while (*link != nullptr && (*link)->FIndex < AUser->FIndex) link = &(*link)->FNextSame;
  AUser->FNextSame = *link;
  *link = AUser;
}

void TIdIRCUsers::Unlink(TIdIRCUser* AUser) {
  const std::size_t slot = SlotOf(AUser);
  if (slot == NoSlot) return;
  TIdIRCUser** link = &FIndex[slot].User;
  while (*link != AUser) link = &(*link)->FNextSame;
  *link = AUser->FNextSame;
  AUser->FNextSame = nullptr;
  if (FIndex[slot].User == nullptr) EraseSlot(slot);
}

// Frees a slot without leaving a marker: later slots of the same probe run move back into the
// gap, so that a probe still stops only at a free slot.
void TIdIRCUsers::EraseSlot(std::size_t ASlot) {
  const std::size_t mask = FIndex.size() - 1;
  std::size_t gap = ASlot;
  for (std::size_t slot = (gap + 1) & mask; FIndex[slot].User != nullptr;
       slot = (slot + 1) & mask) {
    const std::size_t home = FIndex[slot].Hash & mask;
    // The entry may fill the gap unless its home lies after the gap, up to the entry itself.
    if (((slot - home) & mask) >= ((slot - gap) & mask)) {
      std::swap(FIndex[gap], FIndex[slot]);
      gap = slot;
    }
  }
  FIndex[gap].User = nullptr;
  FIndex[gap].Key.clear();
  --FUsed;
}

void TIdIRCUsers::Grow() {
  std::vector<TSlot> old = std::move(FIndex);
  FIndex = std::vector<TSlot>(old.empty() ? InitialSlots : old.size() * 2);
  const std::size_t mask = FIndex.size() - 1;
  for (TSlot& entry : old) {
    if (entry.User == nullptr) continue;
    std::size_t slot = entry.Hash & mask;
    while (FIndex[slot].User != nullptr) slot = (slot + 1) & mask;
    FIndex[slot] = std::move(entry);
  }
}
