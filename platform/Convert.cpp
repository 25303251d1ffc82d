// Strict text-to-integer conversion: decimal, or hexadecimal after "$", "x" or "0x".
#include "Convert.h"

#include <cstdint>

#include "Exceptions.h"

namespace {

int HexDigit(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

}  // namespace

// Grammar: [+|-] ( digits | ("$" | "x" | "X" | "0x" | "0X") hexdigits ). Leading zeros are
// allowed. A decimal value must lie in the 32-bit signed range; a hexadecimal one in 32 bits,
// read as two's complement ($FFFFFFFF is -1), and a sign before it negates that.
std::optional<std::int32_t> TryStrToInt(const std::string& AText) {
  std::size_t i = 0;
  const std::size_t n = AText.size();
  bool negative = false;
  if (i < n && (AText[i] == '+' || AText[i] == '-')) {
    negative = AText[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && (AText[i] == '$' || AText[i] == 'x' || AText[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && AText[i] == '0' && (AText[i + 1] == 'x' || AText[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == n) return std::nullopt;  // no digits

  if (hex) {
    std::uint32_t value = 0;
    for (; i < n; ++i) {
      const int digit = HexDigit(AText[i]);
      if (digit < 0 || value > 0x0FFFFFFFu) return std::nullopt;
      value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
  }

  // Accumulate the magnitude in 64 bits; the limit differs by one between the two signs.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t value = 0;
  for (; i < n; ++i) {
    const char c = AText[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

int StrToInt(const std::string& AText) {
  const std::optional<std::int32_t> value = TryStrToInt(AText);
  if (!value) throw EConvertError("'" + AText + "' is not a valid integer value");
  return *value;
}

int StrToIntDef(const std::string& AText, int ADefault) {
  return TryStrToInt(AText).value_or(ADefault);
}
