// The system's texts for socket errors, and the exceptions that carry them.
#pragma once

#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Exceptions.h"

namespace socket_detail {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer); accept both.
[[maybe_unused]] inline const char* PickErrorText(const char* AResult, const char*) {
  return AResult;
}
[[maybe_unused]] inline const char* PickErrorText(int, const char* ABuffer) {
  return ABuffer;
}

}  // namespace socket_detail

inline std::string ErrorText(int AError) {
  char buffer[256] = {};
  return socket_detail::PickErrorText(strerror_r(AError, buffer, sizeof buffer), buffer);
}

[[noreturn]] inline void ThrowSocketError(int AError) {
  throw EIdSocketError(AError, ErrorText(AError));
}

// AErrno is the errno that went with an EAI_SYSTEM result (taken where the lookup ran, which
// may be another thread).
[[noreturn]] inline void ThrowLookupError(int AGaiError, int AErrno) {
  if (AGaiError == EAI_SYSTEM && AErrno != 0) ThrowSocketError(AErrno);
  throw EIdSocketError(AGaiError, gai_strerror(AGaiError));
}

[[noreturn]] inline void ThrowLookupError(int AGaiError) {
  ThrowLookupError(AGaiError, errno);
}
