// Placeholder definitions so the tree links; replaced by the real implementation.
#include "IRCPrivate.h"
TIdIRCUser::TIdIRCUser(TIdIRC* AClient, const std::string& ANick, const std::string& AAddress) : FClient(AClient), FNick(ANick), FAddress(AAddress) {}
TIdIRCUser::~TIdIRCUser() = default;
TIdIRCUsers::TIdIRCUsers(TIdIRC* AClient) : FClient(AClient) {}
TIdIRCUsers::~TIdIRCUsers() = default;
TIdIRCUser* TIdIRCUsers::Add(const std::string& ANick, const std::string& AAddress) { FItems.push_back(std::make_unique<TIdIRCUser>(FClient, ANick, AAddress)); return FItems.back().get(); }
void TIdIRCUsers::Release(TIdIRCUser*) {}
bool TIdIRCUsers::Find(const std::string&, int& AIndex) const { AIndex = -1; return false; }
TIdIRCUser* TIdIRCUsers::Lookup(const std::string&) const { return nullptr; }
TIdIRCUser* TIdIRCUsers::Items(int AIndex) const { return FItems[static_cast<std::size_t>(AIndex)].get(); }
void TIdIRCUsers::Clear() { FItems.clear(); }
void TIdIRCUsers::Rename(TIdIRCUser* AUser, const std::string& ANewNick) { AUser->FNick = ANewNick; }
void TIdIRCUsers::Destroy(int) {}
