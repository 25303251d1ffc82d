// Text-to-number conversions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Strict conversion: an optional sign and decimal digits (or $hex, 0x/x hex), no blanks, within
// the 32-bit signed range. Throws EConvertError "'TEXT' is not a valid integer value".
int StrToInt(const std::string& AText);
// The same conversion, giving ADefault for text it cannot read.
int StrToIntDef(const std::string& AText, int ADefault);
// The same conversion, giving no value for text it cannot read.
std::optional<std::int32_t> TryStrToInt(const std::string& AText);
