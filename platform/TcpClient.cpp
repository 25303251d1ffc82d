// Placeholder definitions so the tree links; replaced by the real implementation.
#include "TcpClient.h"
#include "Exceptions.h"
TIdSocket::TIdSocket(int AHandle, const TIdReadSettings& ASettings) : FHandle(AHandle), FSettings(ASettings) {}
TIdSocket::~TIdSocket() = default;
void TIdSocket::ReadLn(std::string&) { throw EIdConnClosedGracefully(); }
void TIdSocket::CheckForDisconnect() {}
void TIdSocket::WriteLn(const std::string&) {}
void TIdSocket::Close() noexcept { FClosed = true; }
bool TIdSocket::FillBuffer(int) { return false; }
TIdTCPConnection::~TIdTCPConnection() = default;
bool TIdTCPConnection::Connected() const noexcept { return FSocket && !FSocket->Closed(); }
void TIdTCPConnection::WriteLn(const std::string&) {}
void TIdTCPConnection::Disconnect() {}
void TIdTCPConnection::ConnectionLost(const std::shared_ptr<TIdSocket>&) {}
void TIdTCPClient::Connect(int) { throw EIdSocketError("not implemented"); }
std::string LocalAddress() { return "127.0.0.1"; }
