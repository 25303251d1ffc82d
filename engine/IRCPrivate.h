// Helpers and tables shared by the engine's source files; not part of the public interface.
#pragma once

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

#include "IdIRC.h"

namespace irc_detail {

// Fills each "%s" of APattern, in order, with the next argument, unchanged (no trimming, no
// conversion). A "%s" without an argument left is filled with nothing.
inline std::string FormatPattern(std::string_view APattern,
                                 std::initializer_list<std::string_view> AArgs) {
  std::string out;
  out.reserve(APattern.size() + 64);
  auto arg = AArgs.begin();
  for (std::size_t i = 0; i < APattern.size(); ++i) {
    if (APattern[i] == '%' && i + 1 < APattern.size() && APattern[i + 1] == 's') {
      if (arg != AArgs.end()) out.append(*arg++);
      ++i;
    } else {
      out.push_back(APattern[i]);
    }
  }
  return out;
}

// Resource strings of the component.
inline constexpr const char* RSIRCNotConnected = "Not connected to server.";
inline constexpr const char* RSIRCConnectFailed = "IRC Connect Failed";

// The date and time text of the CTCP TIME answer (CTCP.cpp): the locale's short date, then one
// blank and the locale's long time unless the clock reads 00:00:00.
std::string CTCPTimeText(const std::tm& ATime);

// RFC 4648 base64 with padding (Base64.cpp): the AUTHENTICATE payload of a SASL login.
std::string Base64Encode(std::string_view ABytes);

}  // namespace irc_detail
