// The channel registry: one record per joined channel with its topic, modes and member list.
//
// Every method runs on the main thread and never blocks. Channel records raise OnChannelUpdate
// synchronously, before the operation returns.
//
// Channel and member lookups answer exactly as a linear scan from index 0 with the locale's
// case-insensitive comparison would (the first match), but through indexes keyed by the fold key,
// so that their cost does not grow with the number of channels or members.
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
constexpr std::intptr_t MemberOp = 1;
constexpr std::intptr_t MemberVoice = 2;

constexpr std::size_t InitialSlots = 16;

std::size_t HashKey(const std::string& AKey) {
  return std::hash<std::string>{}(AKey);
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
  // One name of RPL_NAMREPLY: "@nick" operator, "+nick" voiced. Servers that list both put the
  // "+" after the nick ("@nick+"); "@+nick" is read as the operator "+nick".
  std::string_view name = ANick;
  std::intptr_t flags = 0;
  if (!name.empty() && name.front() == '@') {
    flags = MemberOp;
    name.remove_prefix(1);
    if (!name.empty() && name.back() == '+') {
      flags = MemberOp | MemberVoice;
      name.remove_suffix(1);
    }
  } else if (!name.empty() && name.front() == '+') {
    flags = MemberVoice;
    name.remove_prefix(1);
  }
  FNameBuf.assign(name);
  // A listed nick keeps its entry and flags, and no reference is taken for it.
  std::size_t hash = 0;
  if (MemberIndex(FNameBuf, hash) >= 0) return nullptr;
  // The membership holds one reference on the user's record; no member operation gives it back.
  TIdIRCUser* user = FClient != nullptr ? FClient->Users().Add(FNameBuf, AAddress) : nullptr;
  AppendMember(FNameBuf, flags, FKeyBuf, hash);
  return user;
}

bool TIdIRCChannel::FindMember(const std::string& ANick, int& AIndex) const {
  std::size_t hash = 0;
  AIndex = MemberIndex(ANick, hash);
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
void TIdIRCChannel::ChangeFlags(TIdIRCUser* AUser, std::intptr_t ASet, std::intptr_t AClear) {
  if (AUser == nullptr) return;
  std::size_t hash = 0;
  const int index = MemberIndex(AUser->Nick(), hash);
  if (index < 0) return;
  const std::intptr_t flags = (FNames.Objects(index) | ASet) & ~AClear;
  FNames.PutObject(index, flags);
  Update(cuUser, AUser, static_cast<int>(flags));
}

// The entry keeps its place and flags. AUser still bears the old nick during cuNick: the NICK
// handler renames the user record once every channel is done.
void TIdIRCChannel::RenameMember(TIdIRCUser* AUser, const std::string& ANewNick) {
  if (AUser == nullptr) return;
  std::size_t hash = 0;
  const int index = MemberIndex(AUser->Nick(), hash);
  if (index < 0) return;
  UnlinkMember(index, hash);
  AnsiFoldKey(ANewNick, FMemberKeys[static_cast<std::size_t>(index)]);
  LinkMember(index, HashKey(FMemberKeys[static_cast<std::size_t>(index)]));
  FNames.Put(index, ANewNick);
  Update(cuNick, AUser, index);
}

// No reference is taken on AUser: a user who joins after the client has an entry but no lasting
// record.
void TIdIRCChannel::MemberJoined(TIdIRCUser* AUser) {
  std::size_t hash = 0;
  if (AUser == nullptr || MemberIndex(AUser->Nick(), hash) >= 0) return;
  const int index = AppendMember(AUser->Nick(), 0, FKeyBuf, hash);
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
  std::size_t hash = 0;
  const int index = MemberIndex(AUser->Nick(), hash);
  if (index < 0) return;
  if (!FOnChannelUpdate) {
    DeleteMember(index, hash);
    return;
  }
  // The handler may change the member list, release AUser or destroy this record: keep the key
  // and find the entry again once it returns, instead of trusting the index or AUser.
  const std::string key = FKeyBuf;
  if (!Update(AType, AUser, index)) return;
  if (FMemberUsed == 0) return;
  const int again = FMemberIndex[ProbeMember(key, hash)].First;
  if (again >= 0) DeleteMember(again, hash);
}

int TIdIRCChannel::MemberIndex(const std::string& ANick, std::size_t& AHash) const {
  AnsiFoldKey(ANick, FKeyBuf);
  AHash = HashKey(FKeyBuf);
  if (FMemberUsed == 0) return -1;
  return FMemberIndex[ProbeMember(FKeyBuf, AHash)].First;
}

int TIdIRCChannel::AppendMember(const std::string& ANick, std::intptr_t AFlags,
                                const std::string& AKey, std::size_t AHash) {
  const int index = FNames.Add(ANick, AFlags);
  FMemberKeys.push_back(AKey);
  FMemberNext.push_back(-1);
  LinkMember(index, AHash);
  return index;
}

void TIdIRCChannel::DeleteMember(int AIndex, std::size_t AHash) {
  UnlinkMember(AIndex, AHash);
  FNames.Delete(AIndex);
  FMemberKeys.erase(FMemberKeys.begin() + AIndex);
  FMemberNext.erase(FMemberNext.begin() + AIndex);
  if (AIndex == FNames.Count()) return;  // the last entry: nothing moves up
  for (TMemberSlot& slot : FMemberIndex)
    if (slot.First > AIndex) --slot.First;
  for (int& next : FMemberNext)
    if (next > AIndex) --next;
}

// The slot that holds AKey, or the free slot where it would go. The table is never full.
std::size_t TIdIRCChannel::ProbeMember(const std::string& AKey, std::size_t AHash) const {
  const std::size_t mask = FMemberIndex.size() - 1;
  for (std::size_t slot = AHash & mask;; slot = (slot + 1) & mask) {
    const TMemberSlot& entry = FMemberIndex[slot];
    if (entry.First < 0 ||
        (entry.Hash == AHash && FMemberKeys[static_cast<std::size_t>(entry.First)] == AKey))
      return slot;
  }
}

// Puts entry AIndex under its fold key (FMemberKeys), at its place in ascending order.
void TIdIRCChannel::LinkMember(int AIndex, std::size_t AHash) {
  if ((FMemberUsed + 1) * 2 > FMemberIndex.size()) GrowMemberIndex();
  const std::size_t at = static_cast<std::size_t>(AIndex);
  TMemberSlot& slot = FMemberIndex[ProbeMember(FMemberKeys[at], AHash)];
  if (slot.First < 0) {
    slot = {AHash, AIndex};
    FMemberNext[at] = -1;
    ++FMemberUsed;
    return;
  }
  int* link = &slot.First;
  while (*link >= 0 && *link < AIndex) link = &FMemberNext[static_cast<std::size_t>(*link)];
  FMemberNext[at] = *link;
  *link = AIndex;
}

void TIdIRCChannel::UnlinkMember(int AIndex, std::size_t AHash) {
  const std::size_t at = static_cast<std::size_t>(AIndex);
  const std::size_t slot = ProbeMember(FMemberKeys[at], AHash);
  int* link = &FMemberIndex[slot].First;
  while (*link >= 0 && *link != AIndex) link = &FMemberNext[static_cast<std::size_t>(*link)];
  if (*link < 0) return;
  *link = FMemberNext[at];
  FMemberNext[at] = -1;
  if (FMemberIndex[slot].First < 0) EraseMemberSlot(slot);
}

// Frees a slot without leaving a marker: later slots of the same probe run move back into the
// gap, so that a probe still stops only at a free slot.
void TIdIRCChannel::EraseMemberSlot(std::size_t ASlot) {
  const std::size_t mask = FMemberIndex.size() - 1;
  std::size_t gap = ASlot;
  for (std::size_t slot = (gap + 1) & mask; FMemberIndex[slot].First >= 0;
       slot = (slot + 1) & mask) {
    const std::size_t home = FMemberIndex[slot].Hash & mask;
    // The entry may fill the gap unless its home lies after the gap, up to the entry itself.
    if (((slot - home) & mask) >= ((slot - gap) & mask)) {
      FMemberIndex[gap] = FMemberIndex[slot];
      gap = slot;
    }
  }
  FMemberIndex[gap] = {};
  --FMemberUsed;
}

void TIdIRCChannel::GrowMemberIndex() {
  std::vector<TMemberSlot> old = std::move(FMemberIndex);
  FMemberIndex.assign(old.empty() ? InitialSlots : old.size() * 2, TMemberSlot{});
  const std::size_t mask = FMemberIndex.size() - 1;
  for (const TMemberSlot& entry : old) {
    if (entry.First < 0) continue;
    std::size_t slot = entry.Hash & mask;
    while (FMemberIndex[slot].First >= 0) slot = (slot + 1) & mask;
    FMemberIndex[slot] = entry;
  }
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
  if (old != nullptr) Destroy(old->FIndex);
  TIdIRCChannel* channel = owned.get();
  channel->FIndex = Count();
  channel->FFoldKey = FKeyBuf;
  FItems.push_back(std::move(owned));
  FIndex.emplace(channel->FFoldKey, channel);
  return channel;
}

void TIdIRCChannels::Remove(const std::string& AName) {
  if (TIdIRCChannel* channel = FirstOf(AName)) Destroy(channel->FIndex);
}

bool TIdIRCChannels::Find(const std::string& AName, int& AIndex) const {
  const TIdIRCChannel* channel = FirstOf(AName);
  AIndex = channel != nullptr ? channel->FIndex : -1;
  return channel != nullptr;
}

TIdIRCChannel* TIdIRCChannels::Lookup(const std::string& AName) const {
  return FirstOf(AName);
}

TIdIRCChannel* TIdIRCChannels::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) ListIndexError(AIndex);
  return FItems[static_cast<std::size_t>(AIndex)].get();
}

void TIdIRCChannels::Clear() {
  FIndex.clear();
  for (auto& owned : FItems) {
    owned->FIndex = -1;
    FRetired.push_back(std::move(owned));
  }
  FItems.clear();
}

// Count is read once, as the walk over the channels is defined; a handler that removes channels
// meanwhile only shortens the walk.
void TIdIRCChannels::RenameMember(TIdIRCUser* AUser, const std::string& ANewNick) {
  const int count = Count();
  for (int i = 0; i < count && i < Count(); ++i)
    FItems[static_cast<std::size_t>(i)]->RenameMember(AUser, ANewNick);
}

void TIdIRCChannels::MemberQuit(TIdIRCUser* AUser) {
  const int count = Count();
  for (int i = 0; i < count && i < Count(); ++i)
    FItems[static_cast<std::size_t>(i)]->MemberQuit(AUser);
}

void TIdIRCChannels::Destroy(int AIndex) {
  const auto at = FItems.begin() + AIndex;
  const auto key = FIndex.find((*at)->FFoldKey);
  if (key != FIndex.end() && key->second == at->get()) FIndex.erase(key);
  FItems.erase(at);
  for (int i = AIndex; i < Count(); ++i) FItems[static_cast<std::size_t>(i)]->FIndex = i;
}

void TIdIRCChannels::Sort() {
  if (Count() > 0) QuickSort(0, Count() - 1);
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

// Records swap places; the fold-key index holds records, so only their positions change.
void TIdIRCChannels::Exchange(int I, int J) {
  if (I == J) return;
  std::swap(FItems[static_cast<std::size_t>(I)], FItems[static_cast<std::size_t>(J)]);
  FItems[static_cast<std::size_t>(I)]->FIndex = I;
  FItems[static_cast<std::size_t>(J)]->FIndex = J;
}
