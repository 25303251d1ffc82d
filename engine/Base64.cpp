// Base64 (RFC 4648 section 4, with "=" padding): how SASL payloads travel in AUTHENTICATE.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "IRCPrivate.h"

namespace irc_detail {

// Turns bytes into padded Base64 by packing each three bytes into a 24-bit group and reading it
// out as four 6-bit alphabet indices; an empty input gives an empty string.
std::string Base64Encode(std::string_view ABytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of three bytes becomes four characters: 5 bytes reserve (5 + 2) / 3 * 4 =
  // 8.
  out.reserve((ABytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= ABytes.size(); i += 3) {
    // Casting through unsigned char keeps bytes of 0x80 and up from sign-extending into the upper
    // bits.
    const std::uint32_t group =
        static_cast<std::uint32_t>(static_cast<unsigned char>(ABytes[i])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(ABytes[i + 1])) << 8 |
        static_cast<unsigned char>(ABytes[i + 2]);
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(kAlphabet[(group >> 6) & 0x3F]);
    out.push_back(kAlphabet[group & 0x3F]);
  }
  // One or two bytes may remain after the full groups; missing low bytes count as zero.
  const std::size_t left = ABytes.size() - i;
  if (left > 0) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(ABytes[i])) << 16;
    if (left == 2)
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(ABytes[i + 1])) << 8;
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    // One remaining byte gives two characters plus "==", two bytes give three characters plus "=".
    out.push_back(left == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace irc_detail
