// The user registry: reference-counted user records, found by nick through a fold-key index.
//
// Every method runs on the main thread and never blocks.
//
// Lookups must answer exactly as a linear scan from index 0 that compares nicks with the locale's
// case-insensitive comparison would: the first record whose nick matches. Two records can share a
// nick only after a NICK change onto a nick that is already held (the record is renamed in place),
// so the index maps each fold key to its first record and chains the rest behind it in slot order,
// which is index order. A lookup is one fold, one hash and, almost always, one probe and one fold
// of the record found, whatever the number of users. Records sit in append-only slots; a
// destroyed record leaves a dead slot (RegistryIndex.h), so the sender of every line that nobody
// else holds costs the same to create and destroy with 50,000 users as with 5.
#include <memory>
#include <string>
#include <utility>

#include "Exceptions.h"
#include "IRCPrivate.h"
#include "Locale.h"

using irc_detail::FoldHash;

namespace {
const std::string kNone;  // what an absent address or reason reads as
}  // namespace

TIdIRCUser::TIdIRCUser(TIdIRC* AClient, const std::string& ANick, const std::string& AAddress)
    : FClient(AClient), FNick(ANick) {
  SetAddress(AAddress);
}

const std::string& TIdIRCUser::Address() const {
  return FExtra ? FExtra->Address : kNone;
}

const std::string& TIdIRCUser::Reason() const {
  return FExtra ? FExtra->Reason : kNone;
}

void TIdIRCUser::SetAddress(const std::string& AValue) {
  if (FExtra)
    FExtra->Address = AValue;
  else if (!AValue.empty())
    FExtra = std::make_unique<TExtra>(TExtra{AValue, std::string()});
}

void TIdIRCUser::SetReason(const std::string& AValue) {
  if (FExtra)
    FExtra->Reason = AValue;
  else if (!AValue.empty())
    FExtra = std::make_unique<TExtra>(TExtra{std::string(), AValue});
}

// Leaving the collection is the collection's work (it owns the record); member lists of channels
// are not touched.
TIdIRCUser::~TIdIRCUser() = default;

TIdIRCUsers::TIdIRCUsers(TIdIRC* AClient) : FClient(AClient) {}

TIdIRCUsers::~TIdIRCUsers() {
  for (std::size_t slot = 0; slot < FItems.size(); ++slot) {
    if (FItems[slot] != nullptr) FPool.Destroy(FItems[slot]);
  }
  FreeRetired();
}

void TIdIRCUsers::FreeRetired() {
  for (TIdIRCUser* user : FRetired) FPool.Destroy(user);
  FRetired.clear();
}

bool TIdIRCUsers::HasKey(int ASlot, const std::string& AKey) const {
  return AnsiFoldKeyIs(Slot(ASlot)->FNick, AKey);
}

bool TIdIRCUsers::SameKey(int ASlot, int AOther) const {
  AnsiFoldKey(Slot(AOther)->FNick, FOtherKey);
  return HasKey(ASlot, FOtherKey);
}

TIdIRCUser* TIdIRCUsers::FirstOf(const std::string& ANick, std::uint32_t& AHash) const {
  AnsiFoldKey(ANick, FKeyBuf);
  AHash = FoldHash(FKeyBuf);
  const int slot = FIndex.First(*this, FKeyBuf, AHash);
  return slot >= 0 ? Slot(slot) : nullptr;
}

TIdIRCUser* TIdIRCUsers::Add(const std::string& ANick, const std::string& AAddress) {
  std::uint32_t hash = 0;
  TIdIRCUser* user = FirstOf(ANick, hash);
  return user != nullptr ? Reuse(user, AAddress) : Create(ANick, AAddress, hash);
}

TIdIRCUser* TIdIRCUsers::AddFolded(const std::string& ANick, const std::string& AAddress,
                                   const std::string& AKey, std::uint32_t AHash) {
  const int slot = FIndex.First(*this, AKey, AHash);
  return slot >= 0 ? Reuse(Slot(slot), AAddress) : Create(ANick, AAddress, AHash);
}

// The stored nick keeps its letter case; only a known, different address replaces the old.
TIdIRCUser* TIdIRCUsers::Reuse(TIdIRCUser* AUser, const std::string& AAddress) {
  if (!AAddress.empty() && AAddress != AUser->Address()) AUser->SetAddress(AAddress);
  ++AUser->FRefCount;
  return AUser;
}

TIdIRCUser* TIdIRCUsers::Create(const std::string& ANick, const std::string& AAddress,
                                std::uint32_t AHash) {
  // The sender of most lines is a record made for that line alone: its address goes into the
  // storage the last such record left behind instead of into fresh allocations.
  const bool reuse = FSpareExtra != nullptr && !AAddress.empty();
  if (reuse) {
    FSpareExtra->Address = AAddress;
    FSpareExtra->Reason.clear();
  }
  TIdIRCUser* user = FPool.Make(FClient, ANick, reuse ? kNone : AAddress);
  if (reuse) user->FExtra = std::move(FSpareExtra);
  try {
    FItems.push_back(user);
  } catch (...) {
    FPool.Destroy(user);
    throw;
  }
  user->FSlot = static_cast<std::int32_t>(FItems.size() - 1);
  user->FFoldHash = AHash;
  FRank.Append();
  FIndex.Link(*this, user->FSlot);
  return user;
}

void TIdIRCUsers::Release(TIdIRCUser* AUser) {
  if (AUser == nullptr) return;
  if (--AUser->FRefCount != 0 || !Holds(AUser)) return;
  // Only the first record under the nick is destroyed: after a NICK change onto a held nick the
  // later record cannot be found by its nick any more and stays until the next Clear.
  if (FIndex.FirstLike(*this, AUser->FSlot) == AUser->FSlot) Destroy(AUser);
}

bool TIdIRCUsers::Find(const std::string& ANick, int& AIndex) const {
  std::uint32_t hash = 0;
  const TIdIRCUser* user = FirstOf(ANick, hash);
  AIndex = user != nullptr ? FRank.RankOf(user->FSlot) : -1;
  return user != nullptr;
}

TIdIRCUser* TIdIRCUsers::Lookup(const std::string& ANick) const {
  std::uint32_t hash = 0;
  return FirstOf(ANick, hash);
}

TIdIRCUser* TIdIRCUsers::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return Slot(FRank.SlotAt(AIndex));
}

void TIdIRCUsers::Clear() {
  FIndex.Clear();
  FRank.Reset(0);
  FRetired.reserve(FRetired.size() + static_cast<std::size_t>(Count()));
  for (std::size_t slot = 0; slot < FItems.size(); ++slot) {
    TIdIRCUser* user = FItems[slot];
    if (user == nullptr) continue;
    user->FSlot = -1;
    user->FNextSame = -1;
    FRetired.push_back(user);
  }
  FItems.clear();
}

bool TIdIRCUsers::Holds(const TIdIRCUser* AUser) const {
  return AUser->FSlot >= 0 && static_cast<std::size_t>(AUser->FSlot) < FItems.size() &&
         Slot(AUser->FSlot) == AUser;
}

void TIdIRCUsers::Rename(TIdIRCUser* AUser, const std::string& ANewNick) {
  if (AUser == nullptr) return;
  // A record that a Clear took out (a handler reconnected) is renamed but stays out of the index.
  if (!Holds(AUser)) {
    AUser->FNick = ANewNick;
    return;
  }
  AnsiFoldKey(ANewNick, FKeyBuf);
  // A change of letter case only leaves the record under its key.
  if (!HasKey(AUser->FSlot, FKeyBuf)) {
    FIndex.Unlink(*this, AUser->FSlot);
    AUser->FFoldHash = FoldHash(FKeyBuf);
    AUser->FNick = ANewNick;
    FIndex.Link(*this, AUser->FSlot);
  }
  AUser->FNick = ANewNick;
}

// The record leaves its slot dead; the records after it keep their slots and move up one index.
// The newest record (the sender of a line that nobody else holds) takes its slot with it instead,
// so that a stream of such senders leaves no dead slots to compact.
void TIdIRCUsers::Destroy(TIdIRCUser* AUser) {
  const int slot = AUser->FSlot;
  FIndex.Unlink(*this, slot);
  if (static_cast<std::size_t>(slot) + 1 == FItems.size()) {
    FItems.pop_back();
    FRank.PopLive();
  } else {
    FRank.Kill(slot);
    FItems[static_cast<std::size_t>(slot)] = nullptr;
  }
  if (AUser->FExtra != nullptr && FSpareExtra == nullptr) FSpareExtra = std::move(AUser->FExtra);
  FPool.Destroy(AUser);
  if (FRank.WantsCompaction()) Compact();
}

// Moves the live records down over the dead slots, in order, and indexes them anew: linear, but
// due only after as many removals as there are records left.
void TIdIRCUsers::Compact() {
  std::size_t live = 0;
  for (std::size_t slot = 0; slot < FItems.size(); ++slot) {
    TIdIRCUser* user = FItems[slot];
    if (user == nullptr) continue;
    user->FSlot = static_cast<std::int32_t>(live);
    user->FNextSame = -1;
    FItems[live] = user;
    ++live;
  }
  FItems.Shrink(live);
  FRank.Reset(static_cast<int>(live));
  FIndex.Rebuild(live);
  for (std::size_t slot = 0; slot < live; ++slot) FIndex.Link(*this, static_cast<int>(slot));
}
