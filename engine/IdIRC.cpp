// Placeholder definitions so the tree links; replaced by the real implementation.
#include "IRCPrivate.h"
TIdIRC::TIdIRC(TObject* AOwner) : FOwner(AOwner), FReplies(std::make_unique<TIdIRCReplies>()), FChannels(std::make_unique<TIdIRCChannels>(this)), FUsers(std::make_unique<TIdIRCUsers>(this)) { for (int i = 0; i < TokenCount; ++i) FTokens.Add(""); }
TIdIRC::~TIdIRC() = default;
void TIdIRC::Connect(int) {}
void TIdIRC::Disconnect(bool) {}
void TIdIRC::SendLine(const std::string&) {}
void TIdIRC::SendPrivMsg(const std::string&, const std::string&) {}
void TIdIRC::SendNotice(const std::string&, const std::string&) {}
void TIdIRC::SendCTCPReply(const std::string&, const std::string&, const std::string&) {}
void TIdIRC::JoinChannel(const std::string&, const std::string&) {}
void TIdIRC::PartChannel(const std::string&, const std::string&) {}
void TIdIRC::SendMode(const std::string&, const std::string&, const std::string&) {}
void TIdIRC::ReceiveLine(const std::string&) {}
const std::string& TIdIRC::Nick() const { return FNick; }
void TIdIRC::SetNick(const std::string&) {}
void TIdIRC::SetAltNick(const std::string&) {}
void TIdIRC::SetUsername(const std::string&) {}
void TIdIRC::SetRealName(const std::string&) {}
void TIdIRC::SetPassword(const std::string&) {}
void TIdIRC::SetUserMode(TIdIRCUserModes) {}
void TIdIRC::SetState(TIdIRCLinkState) {}
void TIdIRC::DetachReader() {}
void TIdIRC::ReaderEnded(const std::shared_ptr<TIdSocket>&) {}
const std::string& TIdIRC::Token(int AIndex) const { static const std::string empty; return AIndex >= 0 && AIndex < TokenCount ? FTokens.Strings(AIndex) : empty; }
void TIdIRCReplies::Assign(const TPersistent&) {}
