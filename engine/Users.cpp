// The user registry: reference-counted user records, found by nick through a fold-key index.
//
// Every method runs on the main thread and never blocks.
//
// Lookups must answer exactly as a linear scan from index 0 that compares nicks with the locale's
// case-insensitive comparison would: the first record whose nick matches. Two records can share a
// nick only after a NICK change onto a nick that is already held (the record is renamed in place),
// so the index maps each fold key to its first record and chains the rest behind it in index
// order. A lookup is then one fold and one hash probe whatever the number of users.
#include <memory>
#include <string>
#include <utility>

#include "Exceptions.h"
#include "IRCPrivate.h"
#include "Locale.h"

TIdIRCUser::TIdIRCUser(TIdIRC* AClient, const std::string& ANick, const std::string& AAddress)
    : FClient(AClient), FNick(ANick), FAddress(AAddress) {}

// Leaving the collection is the collection's work (it owns the record); member lists of channels
// are not touched.
TIdIRCUser::~TIdIRCUser() = default;

TIdIRCUsers::TIdIRCUsers(TIdIRC* AClient) : FClient(AClient) {}

TIdIRCUsers::~TIdIRCUsers() = default;

TIdIRCUser* TIdIRCUsers::FirstOf(const std::string& ANick) const {
  AnsiFoldKey(ANick, FKeyBuf);
  const auto it = FIndex.find(FKeyBuf);
  return it == FIndex.end() ? nullptr : it->second;
}

TIdIRCUser* TIdIRCUsers::Add(const std::string& ANick, const std::string& AAddress) {
  if (TIdIRCUser* user = FirstOf(ANick)) {
    // The stored nick keeps its letter case; only a known, different address replaces the old.
    if (!AAddress.empty() && AAddress != user->FAddress) user->FAddress = AAddress;
    ++user->FRefCount;
    return user;
  }
  auto owned = std::make_unique<TIdIRCUser>(FClient, ANick, AAddress);
  TIdIRCUser* user = owned.get();
  user->FIndex = Count();
  user->FFoldKey = FKeyBuf;
  FItems.push_back(std::move(owned));
  Link(user);
  return user;
}

void TIdIRCUsers::Release(TIdIRCUser* AUser) {
  if (AUser == nullptr) return;
  if (--AUser->FRefCount != 0) return;
  // Only the first record under the nick is destroyed: after a NICK change onto a held nick the
  // later record cannot be found by its nick any more and stays until the next Clear.
  const auto it = FIndex.find(AUser->FFoldKey);
  if (it != FIndex.end() && it->second == AUser) Destroy(AUser->FIndex);
}

bool TIdIRCUsers::Find(const std::string& ANick, int& AIndex) const {
  const TIdIRCUser* user = FirstOf(ANick);
  AIndex = user != nullptr ? user->FIndex : -1;
  return user != nullptr;
}

TIdIRCUser* TIdIRCUsers::Lookup(const std::string& ANick) const {
  return FirstOf(ANick);
}

TIdIRCUser* TIdIRCUsers::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FItems[static_cast<std::size_t>(AIndex)].get();
}

void TIdIRCUsers::Clear() {
  FIndex.clear();
  FItems.clear();
}

void TIdIRCUsers::Rename(TIdIRCUser* AUser, const std::string& ANewNick) {
  if (AUser == nullptr) return;
  AnsiFoldKey(ANewNick, FKeyBuf);
  if (FKeyBuf != AUser->FFoldKey) {
    Unlink(AUser);
    AUser->FFoldKey = FKeyBuf;
    Link(AUser);
  }
  AUser->FNick = ANewNick;
}

void TIdIRCUsers::Destroy(int AIndex) {
  const auto at = FItems.begin() + AIndex;
  Unlink(at->get());
  FItems.erase(at);
  for (int i = AIndex; i < Count(); ++i) FItems[static_cast<std::size_t>(i)]->FIndex = i;
}

// Puts AUser under its FFoldKey, at its place in index order.
void TIdIRCUsers::Link(TIdIRCUser* AUser) {
  const auto it = FIndex.find(AUser->FFoldKey);
  if (it == FIndex.end()) {
    AUser->FNextSame = nullptr;
    if (FSpareNode.empty()) {
      FIndex.emplace(AUser->FFoldKey, AUser);
    } else {
      // Reusing the node (and its key's storage) keeps the per-line Add/Release of a sender that
      // is not otherwise held free of map allocations.
      FSpareNode.key() = AUser->FFoldKey;
      FSpareNode.mapped() = AUser;
      FIndex.insert(std::move(FSpareNode));
    }
    return;
  }
  TIdIRCUser** link = &it->second;
  while (*link != nullptr && (*link)->FIndex < AUser->FIndex) link = &(*link)->FNextSame;
  AUser->FNextSame = *link;
  *link = AUser;
}

void TIdIRCUsers::Unlink(TIdIRCUser* AUser) {
  const auto it = FIndex.find(AUser->FFoldKey);
  if (it == FIndex.end()) return;
  if (it->second == AUser && AUser->FNextSame == nullptr) {
    FSpareNode = FIndex.extract(it);
    return;
  }
  TIdIRCUser** link = &it->second;
  while (*link != nullptr && *link != AUser) link = &(*link)->FNextSame;
  if (*link != nullptr) *link = AUser->FNextSame;
  AUser->FNextSame = nullptr;
}
