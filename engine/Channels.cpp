// The channel registry: one record per joined channel with its topic, modes and member list.
//
// Every method runs on the main thread and never blocks. Channel records raise OnChannelUpdate
// synchronously, before the operation returns.
//
// Channel and member lookups answer exactly as a linear scan from index 0 with the locale's
// case-insensitive comparison would (the first match), but through indexes keyed by the fold key,
// so that their cost does not grow with the number of channels or members. Channels and member
// entries sit in append-only slots and a removal leaves a dead slot (RegistryIndex.h): parting
// one of 50,000 channels, or the QUIT of one of 50,000 members, moves nothing.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Exceptions.h"
#include "IRCPrivate.h"
#include "Locale.h"

namespace {

// Member flags of a names list entry (RFC 1459 6.2, RPL_NAMREPLY "@" and "+").
constexpr std::uint8_t MemberOp = 1;
constexpr std::uint8_t MemberVoice = 2;

// Takes the flags off one entry of a names reply ("@nick", "+nick", "@nick+", "nick") and returns
// them. Servers that list both put the "+" after the nick ("@nick+"); "@+nick" is read as the
// operator "+nick".
std::uint8_t TakeNamesFlags(std::string_view& AName) {
  if (!AName.empty() && AName.front() == '@') {
    AName.remove_prefix(1);
    if (!AName.empty() && AName.back() == '+') {
      AName.remove_suffix(1);
      return MemberOp | MemberVoice;
    }
    return MemberOp;
  }
  if (!AName.empty() && AName.front() == '+') {
    AName.remove_prefix(1);
    return MemberVoice;
  }
  return 0;
}

// Takes one entry of a names reply apart: returns its flags, and gives the nick, its fold key and
// the key's hash.
std::uint8_t TakeName(std::string_view AName, std::string& ANick, std::string& AKey,
                      std::uint32_t& AHash) {
  const std::uint8_t flags = TakeNamesFlags(AName);
  ANick.assign(AName);
  AnsiFoldKey(ANick, AKey);
  AHash = irc_detail::FoldHash(AKey);
  return flags;
}

[[noreturn]] void ListIndexError(int AIndex) {
  throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TIdIRCChannel

TIdIRCChannel::TIdIRCChannel(TIdIRC* AClient, const std::string& AName)
    : FClient(AClient), FName(AName) {
  // The record keeps the handler that was set when it was created; a later assignment on the
  // component does not reach it.
  if (AClient != nullptr) FOnChannelUpdate = AClient->OnChannelUpdate;
}

TIdIRCChannel::~TIdIRCChannel() {
  if (FDestroyedFlag != nullptr) *FDestroyedFlag = true;
}

bool TIdIRCChannel::Update(TIdIRCChannelUpdateType AType, TIdIRCUser* AUser, int AInfo) {
  if (!FOnChannelUpdate) return true;
  // A handler may destroy this record (by removing or clearing channels). The frame learns of it
  // through FDestroyedFlag, and the handler runs from a copy because the record's own copy goes
  // with the record. Nested updates pass the news outward.
  struct TFrame {
    TIdIRCChannel* Channel;
    bool* Outer;
    bool Destroyed = false;
    TFrame(TIdIRCChannel* AChannel, bool* AOuter) : Channel(AChannel), Outer(AOuter) {}
    TFrame(const TFrame&) = delete;
    TFrame& operator=(const TFrame&) = delete;
    ~TFrame() {
      if (!Destroyed)
        Channel->FDestroyedFlag = Outer;
      else if (Outer != nullptr)
        *Outer = true;
    }
  } frame(this, FDestroyedFlag);
  FDestroyedFlag = &frame.Destroyed;
  const TIdIRCOnChannelUpdate handler = FOnChannelUpdate;
  handler(this, AType, AUser, AInfo);
  return !frame.Destroyed;
}

// A store of an equal value changes nothing, but the event is raised every time.
void TIdIRCChannel::SetTopic(const std::string& AValue) {
  FTopic = AValue;
  Update(cuTopic, nullptr, 0);
}

void TIdIRCChannel::SetMode(TIdIRCChannelModes AValue) {
  FMode = AValue;
  Update(cuMode, nullptr, 0);
}

void TIdIRCChannel::SetLimit(int AValue) {
  FLimit = AValue;
  Update(cuMode, nullptr, 0);
}

void TIdIRCChannel::SetKey(const std::string& AValue) {
  FKey = AValue;
  Update(cuMode, nullptr, 0);
}

TIdIRCUser* TIdIRCChannel::AddMember(const std::string& ANick, const std::string& AAddress) {
  std::uint32_t hash = 0;
  const std::uint8_t flags = TakeName(ANick, FNameBuf, FKeyBuf, hash);
  return AddFoldedMember(FNameBuf, flags, FKeyBuf, hash, AAddress);
}

// A big channel's names come some 50,000 at a time, and each costs two lookups in indexes too big
// for the processor's nearest caches. The names are taken a group at a time: all of a group are
// folded and hashed first, and the table slots they will look at are fetched meanwhile, so the
// lookups that follow find them at hand instead of waiting for memory one by one.
void TIdIRCChannel::AddMembers(std::string_view ANames, const std::string& AAddress) {
  struct TName {
    std::string Nick;
    std::string Key;
    std::uint32_t Hash = 0;
    std::uint8_t Flags = 0;
  };
  constexpr std::size_t GroupSize = 16;
  thread_local TName group[GroupSize];  // grown strings, reused from one reply to the next
  while (!ANames.empty()) {
    std::size_t count = 0;
    for (; count < GroupSize && !ANames.empty(); ++count) {
      const std::size_t blank = ANames.find(' ');
      const std::string_view name = ANames.substr(0, blank);
      ANames.remove_prefix(blank == std::string_view::npos ? ANames.size() : blank + 1);
      TName& next = group[count];
      next.Flags = TakeName(name, next.Nick, next.Key, next.Hash);
      FNames.FIndex.Prefetch(next.Hash);
      if (FClient != nullptr) FClient->Users().FIndex.Prefetch(next.Hash);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const TName& name = group[i];
      AddFoldedMember(name.Nick, name.Flags, name.Key, name.Hash, AAddress);
    }
  }
}

TIdIRCUser* TIdIRCChannel::AddFoldedMember(const std::string& ANick, std::uint8_t AFlags,
                                           const std::string& AKey, std::uint32_t AHash,
                                           const std::string& AAddress) {
  // A listed nick keeps its entry and flags, and no reference is taken for it.
  if (FNames.FirstSlot(AKey, AHash) >= 0) return nullptr;
  // The membership holds one reference on the user's record; no member operation gives it back.
  // The user registry folds nicks as the member list does: the key and hash are reused.
  TIdIRCUser* user =
      FClient != nullptr ? FClient->Users().AddFolded(ANick, AAddress, AKey, AHash) : nullptr;
  FNames.Append(ANick, AFlags, AHash);
  return user;
}

bool TIdIRCChannel::FindMember(const std::string& ANick, int& AIndex) const {
  std::uint32_t hash = 0;
  const int slot = MemberSlot(ANick, hash);
  AIndex = slot >= 0 ? FNames.IndexOfSlot(slot) : -1;
  return AIndex >= 0;
}

void TIdIRCChannel::SetOp(TIdIRCUser* AUser) {
  ChangeFlags(AUser, MemberOp, 0);
}
void TIdIRCChannel::ClearOp(TIdIRCUser* AUser) {
  ChangeFlags(AUser, 0, MemberOp);
}
void TIdIRCChannel::SetVoice(TIdIRCUser* AUser) {
  ChangeFlags(AUser, MemberVoice, 0);
}
void TIdIRCChannel::ClearVoice(TIdIRCUser* AUser) {
  ChangeFlags(AUser, 0, MemberVoice);
}

// cuUser carries the new flags, also when they equal the old ones.
void TIdIRCChannel::ChangeFlags(TIdIRCUser* AUser, std::uint8_t ASet, std::uint8_t AClear) {
  if (AUser == nullptr) return;
  std::uint32_t hash = 0;
  const int slot = MemberSlot(AUser->Nick(), hash);
  if (slot < 0) return;
  std::uint8_t& stored = FNames.FFlags[static_cast<std::size_t>(slot)];
  stored = static_cast<std::uint8_t>((stored | ASet) & ~AClear);
  Update(cuUser, AUser, stored);
}

// The entry keeps its place and flags. AUser still bears the old nick during cuNick: the NICK
// handler renames the user record once every channel is done.
void TIdIRCChannel::RenameMember(TIdIRCUser* AUser, const std::string& ANewNick) {
  if (AUser == nullptr) return;
  std::uint32_t hash = 0;
  const int slot = MemberSlot(AUser->Nick(), hash);
  if (slot < 0) return;
  AnsiFoldKey(ANewNick, FKeyBuf);
  FNames.Rename(slot, ANewNick, irc_detail::FoldHash(FKeyBuf));
  Update(cuNick, AUser, FNames.IndexOfSlot(slot));
}

// No reference is taken on AUser: a user who joins after the client has an entry but no lasting
// record.
void TIdIRCChannel::MemberJoined(TIdIRCUser* AUser) {
  std::uint32_t hash = 0;
  if (AUser == nullptr || MemberSlot(AUser->Nick(), hash) >= 0) return;
  const int index = FNames.Append(AUser->Nick(), 0, hash);
  Update(cuJoin, AUser, index);
}

void TIdIRCChannel::MemberParted(TIdIRCUser* AUser) {
  RemoveMember(AUser, cuPart);
}
void TIdIRCChannel::MemberKicked(TIdIRCUser* AUser) {
  RemoveMember(AUser, cuKick);
}
void TIdIRCChannel::MemberQuit(TIdIRCUser* AUser) {
  RemoveMember(AUser, cuQuit);
}

// The event sees the entry still listed; the entry goes afterwards. No reference is released.
void TIdIRCChannel::RemoveMember(TIdIRCUser* AUser, TIdIRCChannelUpdateType AType) {
  if (AUser == nullptr) return;
  std::uint32_t hash = 0;
  const int slot = MemberSlot(AUser->Nick(), hash);
  if (slot < 0) return;
  if (!FOnChannelUpdate) {
    FNames.Remove(slot);
    return;
  }
  // The handler may change the member list, release AUser or destroy this record: keep the key
  // and find the entry again once it returns, instead of trusting the slot or AUser.
  const std::string key = FKeyBuf;
  if (!Update(AType, AUser, FNames.IndexOfSlot(slot))) return;
  const int again = FNames.FirstSlot(key, hash);
  if (again >= 0) FNames.Remove(again);
}

int TIdIRCChannel::MemberSlot(const std::string& ANick, std::uint32_t& AHash) const {
  AnsiFoldKey(ANick, FKeyBuf);
  AHash = irc_detail::FoldHash(FKeyBuf);
  return FNames.FirstSlot(FKeyBuf, AHash);
}

// ---------------------------------------------------------------------------------------------
// TIdIRCMemberList

std::size_t TIdIRCMemberList::Checked(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) ListIndexError(AIndex);
  return static_cast<std::size_t>(FRank.SlotAt(AIndex));
}

int TIdIRCMemberList::IndexOf(const std::string& AText) const {
  for (int i = 0; i < Count(); ++i)
    if (Strings(i) == AText) return i;
  return -1;
}

bool TIdIRCMemberList::HasKey(int ASlot, const std::string& AKey) const {
  return AnsiFoldKeyIs(FEntries[static_cast<std::size_t>(ASlot)].Name, AKey);
}

bool TIdIRCMemberList::SameKey(int ASlot, int AOther) const {
  AnsiFoldKey(FEntries[static_cast<std::size_t>(AOther)].Name, FOtherKey);
  return HasKey(ASlot, FOtherKey);
}

int TIdIRCMemberList::Append(const std::string& ANick, std::uint8_t AFlags, std::uint32_t AHash) {
  const int slot = static_cast<int>(FEntries.size());
  FEntries.push_back(TEntry{ANick, AHash, -1});
  FFlags.push_back(AFlags);
  FRank.Append();
  FIndex.Link(*this, slot);
  return Count() - 1;
}

// The entry's slot turns dead; the entries after it keep their slots and move up one index.
void TIdIRCMemberList::Remove(int ASlot) {
  const std::size_t at = static_cast<std::size_t>(ASlot);
  FIndex.Unlink(*this, ASlot);
  FRank.Kill(ASlot);
  FFlags[at] = DeadSlot;
  std::string().swap(FEntries[at].Name);  // a long nick gives its storage back now
  if (FRank.WantsCompaction()) Compact();
}

void TIdIRCMemberList::Rename(int ASlot, const std::string& ANewNick, std::uint32_t AHash) {
  FIndex.Unlink(*this, ASlot);
  TEntry& entry = FEntries[static_cast<std::size_t>(ASlot)];
  entry.Name = ANewNick;
  entry.Hash = AHash;
  FIndex.Link(*this, ASlot);
}

// Moves the live entries down over the dead slots, in order, and indexes them anew: linear, but
// due only after as many removals as there are entries left.
void TIdIRCMemberList::Compact() {
  std::size_t live = 0;
  for (std::size_t slot = 0; slot < FEntries.size(); ++slot) {
    if (FFlags[slot] == DeadSlot) continue;
    if (slot != live) {
      FEntries[live] = std::move(FEntries[slot]);
      FFlags[live] = FFlags[slot];
    }
    FEntries[live].Next = -1;
    ++live;
  }
  FEntries.Shrink(live);
  FFlags.resize(live);
  FRank.Reset(static_cast<int>(live));
  FIndex.Rebuild(live);
  for (std::size_t slot = 0; slot < live; ++slot) FIndex.Link(*this, static_cast<int>(slot));
}

// ---------------------------------------------------------------------------------------------
// TIdIRCChannels

TIdIRCChannels::TIdIRCChannels(TIdIRC* AClient) : FClient(AClient) {}

TIdIRCChannels::~TIdIRCChannels() = default;

TIdIRCChannel* TIdIRCChannels::FirstOf(const std::string& AName) const {
  AnsiFoldKey(AName, FKeyBuf);
  const auto it = FIndex.find(FKeyBuf);
  return it == FIndex.end() ? nullptr : it->second;
}

TIdIRCChannel* TIdIRCChannels::Add(const std::string& AName) {
  TIdIRCChannel* old = FirstOf(AName);
  // Built before the old record goes, in case AName is that record's own name.
  auto owned = std::make_unique<TIdIRCChannel>(FClient, AName);
  if (old != nullptr) Destroy(old);
  TIdIRCChannel* channel = owned.get();
  channel->FSlot = static_cast<std::int32_t>(FItems.size());
  channel->FFoldKey = FKeyBuf;
  FItems.push_back(std::move(owned));
  FRank.Append();
  FIndex.emplace(channel->FFoldKey, channel);
  return channel;
}

void TIdIRCChannels::Remove(const std::string& AName) {
  if (TIdIRCChannel* channel = FirstOf(AName)) Destroy(channel);
}

bool TIdIRCChannels::Find(const std::string& AName, int& AIndex) const {
  const TIdIRCChannel* channel = FirstOf(AName);
  AIndex = channel != nullptr ? FRank.RankOf(channel->FSlot) : -1;
  return channel != nullptr;
}

TIdIRCChannel* TIdIRCChannels::Lookup(const std::string& AName) const {
  return FirstOf(AName);
}

TIdIRCChannel* TIdIRCChannels::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) ListIndexError(AIndex);
  return FItems[static_cast<std::size_t>(FRank.SlotAt(AIndex))].get();
}

void TIdIRCChannels::Clear() {
  FIndex.clear();
  FRank.Reset(0);
  for (auto& owned : FItems) {
    if (!owned) continue;
    owned->FSlot = -1;
    FRetired.push_back(std::move(owned));
  }
  FItems.clear();
}

// Count is read once, as the walk over the channels is defined; a handler that removes channels
// meanwhile only shortens the walk.
void TIdIRCChannels::RenameMember(TIdIRCUser* AUser, const std::string& ANewNick) {
  const int count = Count();
  for (int i = 0; i < count && i < Count(); ++i) Items(i)->RenameMember(AUser, ANewNick);
}

void TIdIRCChannels::MemberQuit(TIdIRCUser* AUser) {
  const int count = Count();
  for (int i = 0; i < count && i < Count(); ++i) Items(i)->MemberQuit(AUser);
}

// The record leaves its slot dead; the records after it keep their slots and move up one index.
void TIdIRCChannels::Destroy(TIdIRCChannel* AChannel) {
  const auto key = FIndex.find(AChannel->FFoldKey);
  if (key != FIndex.end() && key->second == AChannel) FIndex.erase(key);
  const int slot = AChannel->FSlot;
  FRank.Kill(slot);
  FItems[static_cast<std::size_t>(slot)].reset();
  if (FRank.WantsCompaction()) Compact();
}

// Moves the live records down over the dead slots, in order: linear, but due only after as many
// removals as there are records left. The name index holds records, not slots.
void TIdIRCChannels::Compact() {
  std::size_t live = 0;
  for (auto& owned : FItems) {
    if (!owned) continue;
    owned->FSlot = static_cast<std::int32_t>(live);
    FItems[live++] = std::move(owned);
  }
  FItems.resize(live);
  FRank.Reset(static_cast<int>(live));
}

void TIdIRCChannels::Sort() {
  if (Count() == 0) return;
  Compact();  // the sort exchanges records by index, which is then their slot
  QuickSort(0, Count() - 1);
}

// Hoare's quicksort with the middle record as pivot, kept step for step because the order it leaves
// records that compare equal is visible to the owner (without a CompareProc, A B C becomes C B A).
// Items() is used throughout so that a CompareProc that changes the collection meets EListError,
// not freed memory; and the scans stop at the range's ends, which only a CompareProc that does not
// find the pivot equal to itself would otherwise cross.
void TIdIRCChannels::QuickSort(int L, int R) {
  while (L < R) {
    if (R == L + 1) {
      if (Compare(Items(L), Items(R)) > 0) Exchange(L, R);
      return;
    }
    TIdIRCChannel* const pivot = Items((L + R) / 2);
    int I = L;
    int J = R;
    do {
      while (Compare(Items(I), pivot) < 0 && I < R) ++I;
      while (Compare(Items(J), pivot) > 0 && J > L) --J;
      if (I <= J) {
        Exchange(I, J);
        ++I;
        --J;
      }
    } while (I <= J);
    // The smaller part by recursion, the larger by the loop: the depth stays logarithmic.
    if (J - L <= R - I) {
      QuickSort(L, J);
      L = I;
    } else {
      QuickSort(I, R);
      R = J;
    }
  }
}

int TIdIRCChannels::Compare(TIdIRCChannel* AItem1, TIdIRCChannel* AItem2) {
  int result = 0;
  if (CompareProc != nullptr) CompareProc(this, AItem1, AItem2, result);
  return result;
}

// Records swap places; the fold-key index holds records, so only their slots change. A
// CompareProc that removed records meanwhile meets EListError here, as in Items().
void TIdIRCChannels::Exchange(int I, int J) {
  if (I == J) return;
  if (I < 0 || I >= Count()) ListIndexError(I);
  if (J < 0 || J >= Count()) ListIndexError(J);
  auto& first = FItems[static_cast<std::size_t>(FRank.SlotAt(I))];
  auto& second = FItems[static_cast<std::size_t>(FRank.SlotAt(J))];
  std::swap(first, second);
  std::swap(first->FSlot, second->FSlot);
}
