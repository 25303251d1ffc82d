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

[[noreturn]] inline void ThrowLookupError(int AGaiError) {
  if (AGaiError == EAI_SYSTEM && errno != 0) ThrowSocketError(errno);
  throw EIdSocketError(AGaiError, gai_strerror(AGaiError));
}
