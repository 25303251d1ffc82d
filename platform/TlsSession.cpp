// The TLS client session: an OpenSSL context per connection (TLS 1.2 at least, no renegotiation,
// system trust store plus an optional CA file, or a SHA-256 pin), handshake and record I/O over
// a non-blocking socket, and failures turned into plain messages.
#include "TlsSession.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "Exceptions.h"
#include "SocketErrors.h"
#include "TlsSocketBio.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowTLS(const std::string& AText) {
  throw EIdSocketError("TLS: " + AText);
}

// The cause of a failure from this thread's OpenSSL error queue, or AFallback. The earliest
// entry is the cause (later ones only say which layer passed it on); a failed system call is
// told with the system's text ("No such file or directory").
std::string LastReason(const char* AFallback) {
  const unsigned long code = ERR_peek_error();
  if (code == 0) return AFallback;
  if (ERR_SYSTEM_ERROR(code)) return ErrorText(static_cast<int>(ERR_GET_REASON(code)));
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : AFallback;
}

// Plain words for the verification results a user meets; OpenSSL's own text for the rest.
std::string VerifyText(long AResult) {
  switch (AResult) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return "host name mismatch";
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "IP address mismatch";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return "self-signed certificate";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "self-signed certificate in the chain";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "unknown issuer";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "certificate is not yet valid";
    default:
      return X509_verify_cert_error_string(AResult);
  }
}

bool IsAddressLiteral(const std::string& AHost) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, AHost.c_str(), address) == 1 ||
         inet_pton(AF_INET6, AHost.c_str(), address) == 1;
}

struct TContextDeleter {
  void operator()(SSL_CTX* AContext) const { SSL_CTX_free(AContext); }
};
struct TSessionDeleter {
  void operator()(SSL* ASession) const { SSL_free(ASession); }
};

}  // namespace

struct TIdTLSSession::TImpl {
  int Handle = -1;
  TIdSocketBioState BioState;
  std::unique_ptr<SSL_CTX, TContextDeleter> Context;
  std::unique_ptr<SSL, TSessionDeleter> Session;
  bool Pinned = false;
  TIdSHA256Digest Pin{};
  bool Established = false;  // the handshake finished and the peer was accepted
  bool Failed = false;       // a fatal error: OpenSSL forbids a shutdown after one
  bool ShutDown = false;     // close_notify was attempted

  [[noreturn]] void Fail(const std::string& AText) {
    Failed = true;
    ERR_clear_error();
    ThrowTLS(AText);
  }
  [[noreturn]] void FailSocket(int AError) {
    Failed = true;
    ERR_clear_error();
    throw EIdSocketError(AError, ErrorText(AError));
  }

  void LoadOptions(const TIdTLSOptions& AOptions);
  void CheckPeer();
  [[noreturn]] void FailHandshake(int AError);
  // Maps a failed SSL_read_ex/SSL_write_ex to a status, or throws.
  TIdTLSStatus IoStatus(int AResult);
};

void TIdTLSSession::TImpl::LoadOptions(const TIdTLSOptions& AOptions) {
  SSL_CTX* context = Context.get();
  if (!AOptions.Fingerprint.empty()) {
    if (!ParseSHA256Fingerprint(AOptions.Fingerprint, Pin)) {
      ThrowTLS("the fingerprint is not a SHA-256 digest (64 hex digits, colons allowed)");
    }
    Pinned = true;
  }
  if (AOptions.VerifyPeer && !Pinned && SSL_CTX_set_default_verify_paths(context) != 1) {
    ThrowTLS("cannot load the system's trusted certificates (" + LastReason("unknown error") + ")");
  }
  if (!AOptions.CAFile.empty() &&
      SSL_CTX_load_verify_locations(context, AOptions.CAFile.c_str(), nullptr) != 1) {
    ThrowTLS("cannot load the CA file " + AOptions.CAFile + " (" + LastReason("unknown error") +
             ")");
  }
  // A pin replaces the chain and the name check; without verification only a pin is checked.
  SSL_CTX_set_verify(context, AOptions.VerifyPeer && !Pinned ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
                     nullptr);
  if (AOptions.CertFile.empty()) {
    if (!AOptions.KeyFile.empty()) ThrowTLS("a client key was given without its certificate");
    return;
  }
  if (SSL_CTX_use_certificate_chain_file(context, AOptions.CertFile.c_str()) != 1) {
    ThrowTLS("cannot load the client certificate " + AOptions.CertFile + " (" +
             LastReason("unknown error") + ")");
  }
  const std::string& keyFile = AOptions.KeyFile.empty() ? AOptions.CertFile : AOptions.KeyFile;
  if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      ThrowTLS("the client key does not match the client certificate");
    }
    if (AOptions.KeyFile.empty()) {
      ThrowTLS("no key in the client certificate file " + keyFile + " (name the key's file too)");
    }
    ThrowTLS("cannot load the client key " + keyFile + " (" + LastReason("unknown error") + ")");
  }
  if (SSL_CTX_check_private_key(context) != 1) {
    ThrowTLS("the client key does not match the client certificate");
  }
}

TIdTLSSession::TIdTLSSession(int AHandle, const std::string& AHost, const TIdTLSOptions& AOptions)
    : FImpl(std::make_unique<TImpl>()) {
  TImpl& impl = *FImpl;
  impl.Handle = AHandle;
  ERR_clear_error();
  // Whatever fails below leaves the thread's error queue clean for the next caller.
  struct TQueueCleaner {
    ~TQueueCleaner() { ERR_clear_error(); }
  } cleaner;

  impl.Context.reset(SSL_CTX_new(TLS_client_method()));
  if (!impl.Context) ThrowTLS("cannot create a context (" + LastReason("out of memory") + ")");
  SSL_CTX* context = impl.Context.get();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // No renegotiation (TLS 1.2 has it, 1.3 does not); a server that drops the connection without
  // close_notify ends the session like one that sends it, as IRC servers often do.
  SSL_CTX_set_options(
      context, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION);
  // The writer hands over what its queue holds, which may be more, and elsewhere, on a retry.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  impl.LoadOptions(AOptions);

  impl.Session.reset(SSL_new(context));
  if (!impl.Session) ThrowTLS("cannot create a session (" + LastReason("out of memory") + ")");
  SSL* session = impl.Session.get();
  BIO* bio = NewSocketBio(AHandle, &impl.BioState);
  if (!bio) ThrowTLS("cannot create a session (out of memory)");
  SSL_set_bio(session, bio, bio);
  SSL_set_connect_state(session);

  std::string host = AHost;
  if (!host.empty() && host.back() == '.') host.pop_back();  // a fully qualified "name."
  const bool literal = IsAddressLiteral(host);
  // SNI carries names only (RFC 6066 section 3).
  if (!literal && !host.empty() && SSL_set_tlsext_host_name(session, host.c_str()) != 1) {
    ThrowTLS("cannot send the server name " + host);
  }
  if (AOptions.VerifyPeer && !impl.Pinned) {
    if (host.empty()) ThrowTLS("no host name to check the certificate against");
    X509_VERIFY_PARAM* param = SSL_get0_param(session);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int rc = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                           : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (rc != 1) ThrowTLS("cannot check the certificate against " + host);
  }
}

TIdTLSSession::~TIdTLSSession() = default;

void TIdTLSSession::TImpl::CheckPeer() {
  if (!Pinned) return;
  const X509* certificate = SSL_get0_peer_certificate(Session.get());
  if (!certificate) Fail("the server sent no certificate");
  TIdSHA256Digest digest{};
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1 ||
      length != digest.size()) {
    Fail("cannot compute the certificate's fingerprint");
  }
  if (digest != Pin) {
    Fail("certificate fingerprint mismatch (the server's is " + FormatSHA256Fingerprint(digest) +
         ")");
  }
}

void TIdTLSSession::TImpl::FailHandshake(int AError) {
  const unsigned long code = ERR_peek_last_error();
  const long verify = SSL_get_verify_result(Session.get());
  if (code && ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED && verify != X509_V_OK) {
    Fail("certificate verify failed (" + VerifyText(verify) + ")");
  }
  const bool closedEarly = AError == SSL_ERROR_SYSCALL || AError == SSL_ERROR_ZERO_RETURN ||
                           (code && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
  // A reset is the same news as a close, only told more bluntly.
  const bool reset = BioState.LastError == ECONNRESET || BioState.LastError == EPIPE;
  if ((BioState.PeerClosed && closedEarly) || (reset && AError == SSL_ERROR_SYSCALL)) {
    Fail("the server closed the connection during the handshake");
  }
  if (code) Fail("handshake failed (" + LastReason("unknown error") + ")");
  if (BioState.LastError != 0) Fail("handshake failed (" + ErrorText(BioState.LastError) + ")");
  Fail("handshake failed");
}

TIdTLSStatus TIdTLSSession::Handshake() {
  TImpl& impl = *FImpl;
  if (impl.Established) return tlsDone;
  if (impl.Failed) ThrowTLS("the session has failed");
  ERR_clear_error();
  const int rc = SSL_do_handshake(impl.Session.get());
  if (rc == 1) {
    impl.CheckPeer();
    impl.Established = true;
    return tlsDone;
  }
  const int error = SSL_get_error(impl.Session.get(), rc);
  if (error == SSL_ERROR_WANT_READ) return tlsWantRead;
  if (error == SSL_ERROR_WANT_WRITE) return tlsWantWrite;
  impl.FailHandshake(error);
}

void TIdTLSSession::Negotiate(int ATimeoutMs) {
  Negotiate(ATimeoutMs, TIdConnectWaits(0, nullptr));
}

void TIdTLSSession::Negotiate(int ATimeoutMs, const TIdConnectWaits& AWaits) {
  const TIdConnectWaits own(ATimeoutMs, nullptr);  // the handshake's own limit
  const auto timedOut = [&] { return own.Expired() || AWaits.Expired(); };
  for (;;) {
    const TIdTLSStatus status = Handshake();
    if (status == tlsDone) return;
    pollfd pfd{FImpl->Handle, static_cast<short>(status == tlsWantRead ? POLLIN : POLLOUT), 0};
    for (;;) {
      if (timedOut()) FImpl->Fail("handshake timed out");
      const int rc = ::poll(&pfd, 1, AWaits.NextSliceMs(own.NextSliceMs()));
      // Readable, writable, hung up or in error: the next step finds out which.
      if (rc > 0) break;
      if (rc < 0) {
        if (errno != EINTR) FImpl->FailSocket(errno);
        continue;
      }
      if (timedOut()) FImpl->Fail("handshake timed out");
      AWaits.BetweenSlices();
    }
  }
}

TIdTLSStatus TIdTLSSession::TImpl::IoStatus(int AResult) {
  const int error = SSL_get_error(Session.get(), AResult);
  switch (error) {
    case SSL_ERROR_WANT_READ:
      return tlsWantRead;
    case SSL_ERROR_WANT_WRITE:
      return tlsWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return tlsClosed;
    case SSL_ERROR_SYSCALL:
      if (BioState.LastError != 0) FailSocket(BioState.LastError);
      if (BioState.PeerClosed) return tlsClosed;
      Fail(LastReason("connection failed"));
    default:
      Fail(LastReason("protocol error"));
  }
}

TIdTLSStatus TIdTLSSession::Read(char* ABuffer, std::size_t ASize, std::size_t& ABytes) {
  TImpl& impl = *FImpl;
  ABytes = 0;
  if (impl.Failed) ThrowTLS("the session has failed");
  ERR_clear_error();
  const int rc = SSL_read_ex(impl.Session.get(), ABuffer, ASize, &ABytes);
  if (rc == 1) return tlsDone;
  ABytes = 0;
  return impl.IoStatus(rc);
}

TIdTLSStatus TIdTLSSession::Write(const char* AData, std::size_t ASize, std::size_t& ABytes) {
  TImpl& impl = *FImpl;
  ABytes = 0;
  if (impl.Failed) ThrowTLS("the session has failed");
  if (ASize == 0) return tlsDone;
  ERR_clear_error();
  const int rc = SSL_write_ex(impl.Session.get(), AData, ASize, &ABytes);
  if (rc == 1) return tlsDone;
  ABytes = 0;
  return impl.IoStatus(rc);
}

std::size_t TIdTLSSession::Pending() const {
  const int pending = SSL_pending(FImpl->Session.get());
  return pending > 0 ? static_cast<std::size_t>(pending) : 0;
}

void TIdTLSSession::Close() noexcept {
  TImpl& impl = *FImpl;
  if (!impl.Established || impl.Failed || impl.ShutDown) return;
  impl.ShutDown = true;
  ERR_clear_error();
  SSL_shutdown(impl.Session.get());  // sends close_notify if the socket takes it; never waits
  ERR_clear_error();
}

std::string TIdTLSSession::PeerFingerprint() const {
  const X509* certificate = SSL_get0_peer_certificate(FImpl->Session.get());
  TIdSHA256Digest digest{};
  unsigned int length = 0;
  if (!certificate || X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1) {
    return {};
  }
  return FormatSHA256Fingerprint(digest);
}

std::string TIdTLSSession::Protocol() const {
  return SSL_get_version(FImpl->Session.get());
}

std::string TIdTLSSession::Cipher() const {
  const char* name = SSL_get_cipher_name(FImpl->Session.get());
  return name ? name : "";
}
