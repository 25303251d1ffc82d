// A socket BIO for the TLS session: send/recv without SIGPIPE, EAGAIN reported as a retry.
#include "TlsSocketBio.h"

#include <sys/socket.h>

#include <cerrno>
#include <mutex>

namespace {

// The socket and the session's shared state, where this BIO records failures and the peer's close
// for the session to read after OpenSSL returns.
struct TBioData {
  int Handle;
  TIdSocketBioState* State;
};

TBioData* DataOf(BIO* ABio) {
  return static_cast<TBioData*>(BIO_get_data(ABio));
}

int SocketWrite(BIO* ABio, const char* AData, std::size_t ASize, std::size_t* AWritten) {
  TBioData* data = DataOf(ABio);
  BIO_clear_retry_flags(ABio);
  for (;;) {
    // MSG_NOSIGNAL turns a send to a vanished peer into an EPIPE error instead of SIGPIPE.
    const ssize_t n = ::send(data->Handle, AData, ASize, MSG_NOSIGNAL);
    if (n >= 0) {
      *AWritten = static_cast<std::size_t>(n);
      return 1;
    }
    if (errno == EINTR) continue;
    // A full socket buffer sets the retry flag, so OpenSSL reports want-write; any other error
    // goes to LastError without it, and OpenSSL reports a system call failure.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_write(ABio);
    } else {
      data->State->LastError = errno;
    }
    *AWritten = 0;
    return 0;
  }
}

int SocketRead(BIO* ABio, char* ABuffer, std::size_t ASize, std::size_t* ARead) {
  TBioData* data = DataOf(ABio);
  BIO_clear_retry_flags(ABio);
  *ARead = 0;
  for (;;) {
    const ssize_t n = ::recv(data->Handle, ABuffer, ASize, 0);
    if (n > 0) {
      *ARead = static_cast<std::size_t>(n);
      return 1;
    }
    // An orderly close from the peer returns 0 without a retry flag and is remembered in
    // PeerClosed, which BIO_CTRL_EOF also reports.
    if (n == 0) {
      data->State->PeerClosed = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_read(ABio);
    } else {
      data->State->LastError = errno;
    }
    return 0;
  }
}

long SocketCtrl(BIO* ABio, int ACommand, long, void*) {
  switch (ACommand) {
    case BIO_CTRL_FLUSH:
      return 1;  // nothing is buffered here
    case BIO_CTRL_EOF:
      return DataOf(ABio)->State->PeerClosed ? 1 : 0;
    default:
      // Every other control command is answered 0.
      return 0;
  }
}

int SocketCreate(BIO*) {
  return 1;
}

int SocketDestroy(BIO* ABio) {
  // Frees the data made by NewSocketBio; the socket itself stays open.
  delete DataOf(ABio);
  BIO_set_data(ABio, nullptr);
  return 1;
}

// Made once and kept for the life of the process.
BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quorin socket");
    if (!method) return;
    BIO_meth_set_write_ex(method, SocketWrite);
    BIO_meth_set_read_ex(method, SocketRead);
    BIO_meth_set_ctrl(method, SocketCtrl);
    BIO_meth_set_create(method, SocketCreate);
    BIO_meth_set_destroy(method, SocketDestroy);
  });
  return method;
}

}  // namespace

BIO* NewSocketBio(int AHandle, TIdSocketBioState* AState) {
  BIO_METHOD* method = SocketMethod();
  // Null when the method or the BIO cannot be made.
  if (!method) return nullptr;
  BIO* bio = BIO_new(method);
  if (!bio) return nullptr;
  BIO_set_data(bio, new TBioData{AHandle, AState});
  BIO_set_init(bio, 1);
  return bio;
}
