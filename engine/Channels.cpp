// Placeholder definitions so the tree links; replaced by the real implementation.
#include "IRCPrivate.h"
TIdIRCChannel::TIdIRCChannel(TIdIRC* AClient, const std::string& AName) : FClient(AClient), FName(AName) {}
TIdIRCChannel::~TIdIRCChannel() = default;
void TIdIRCChannel::SetTopic(const std::string& AValue) { FTopic = AValue; }
void TIdIRCChannel::SetMode(TIdIRCChannelModes AValue) { FMode = AValue; }
void TIdIRCChannel::SetLimit(int AValue) { FLimit = AValue; }
void TIdIRCChannel::SetKey(const std::string& AValue) { FKey = AValue; }
TIdIRCUser* TIdIRCChannel::AddMember(const std::string&, const std::string&) { return nullptr; }
bool TIdIRCChannel::FindMember(const std::string&, int& AIndex) const { AIndex = -1; return false; }
void TIdIRCChannel::SetOp(TIdIRCUser*) {}
void TIdIRCChannel::ClearOp(TIdIRCUser*) {}
void TIdIRCChannel::SetVoice(TIdIRCUser*) {}
void TIdIRCChannel::ClearVoice(TIdIRCUser*) {}
void TIdIRCChannel::RenameMember(TIdIRCUser*, const std::string&) {}
void TIdIRCChannel::MemberJoined(TIdIRCUser*) {}
void TIdIRCChannel::MemberParted(TIdIRCUser*) {}
void TIdIRCChannel::MemberKicked(TIdIRCUser*) {}
void TIdIRCChannel::MemberQuit(TIdIRCUser*) {}
void TIdIRCChannel::Update(TIdIRCChannelUpdateType, TIdIRCUser*, int) {}
void TIdIRCChannel::ChangeFlags(TIdIRCUser*, std::intptr_t, std::intptr_t) {}
void TIdIRCChannel::RemoveMember(TIdIRCUser*, TIdIRCChannelUpdateType) {}
void TIdIRCChannel::AppendMember(const std::string&, std::intptr_t) {}
void TIdIRCChannel::DeleteMember(int) {}
TIdIRCChannels::TIdIRCChannels(TIdIRC* AClient) : FClient(AClient) {}
TIdIRCChannels::~TIdIRCChannels() = default;
TIdIRCChannel* TIdIRCChannels::Add(const std::string& AName) { FItems.push_back(std::make_unique<TIdIRCChannel>(FClient, AName)); return FItems.back().get(); }
void TIdIRCChannels::Remove(const std::string&) {}
bool TIdIRCChannels::Find(const std::string&, int& AIndex) const { AIndex = -1; return false; }
TIdIRCChannel* TIdIRCChannels::Lookup(const std::string&) const { return nullptr; }
TIdIRCChannel* TIdIRCChannels::Items(int AIndex) const { return FItems[static_cast<std::size_t>(AIndex)].get(); }
void TIdIRCChannels::Clear() { FItems.clear(); }
void TIdIRCChannels::RenameMember(TIdIRCUser*, const std::string&) {}
void TIdIRCChannels::MemberQuit(TIdIRCUser*) {}
void TIdIRCChannels::Sort() {}
void TIdIRCChannels::Destroy(int) {}
void TIdIRCChannels::RebuildIndex() {}
