// Strict text-to-integer conversion.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Convert.h"
#include "Exceptions.h"

namespace {

// One row drives all three converters; TryStrToInt, StrToIntDef and StrToInt must agree on every
// text.
struct Row {
  const char* Text;
  std::optional<int> Value;  // empty: the text is not a valid integer
};

// Hex may be written with $, x, X or 0x after an optional sign. Hex takes a 32-bit pattern, so
// $80000000 is the lowest int, $FFFFFFFF is -1 and -$FFFFFFFF is 1, while decimal must fit the
// signed range. Leading zeros never count toward overflow.
const Row Rows[] = {
    {"0", 0},
    {"42", 42},
    {"+42", 42},
    {"-42", -42},
    {"007", 7},
    {"-0", 0},
    {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"0000000000002147483647", 2147483647},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"$1F", 31},
    {"$ff", 255},
    {"x10", 16},
    {"X10", 16},
    {"0x10", 16},
    {"0XaB", 171},
    {"-$10", -16},
    {"+0x10", 16},
    {"$7FFFFFFF", 2147483647},
    {"$80000000", -2147483647 - 1},
    {"$FFFFFFFF", -1},
    {"$00000000FF", 255},
    {"-$FFFFFFFF", 1},
    {"$100000000", std::nullopt},
    {"", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"x", std::nullopt},
    {" 1", std::nullopt},
    {"1 ", std::nullopt},
    {"1a", std::nullopt},
    {"$1G", std::nullopt},
    {"--1", std::nullopt},
    {"+-1", std::nullopt},
    {"$-1", std::nullopt},
    {"0x-1", std::nullopt},
    {"1.0", std::nullopt},
    {"1e3", std::nullopt},
    {"0b1", std::nullopt},
    {"h10", std::nullopt},
    {"\xD9\xA3", std::nullopt},  // a non-ASCII digit
};

TEST(ConvertTest, Table) {
  for (const Row& row : Rows) {
    SCOPED_TRACE(std::string("text '") + row.Text + "'");
    EXPECT_EQ(TryStrToInt(row.Text), row.Value);
    // No valid row has the value -77, so a default returned by mistake shows up as a mismatch.
    EXPECT_EQ(StrToIntDef(row.Text, -77), row.Value.value_or(-77));
    if (row.Value) {
      EXPECT_EQ(StrToInt(row.Text), *row.Value);
    } else {
      try {
        StrToInt(row.Text);
        ADD_FAILURE() << "no exception";
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), std::string("'") + row.Text + "' is not a valid integer value");
      }
    }
  }
}

TEST(ConvertTest, EmbeddedNulIsNotADigit) {
  // The length-2 string keeps the NUL, so the converter must look past it and reject the text.
  EXPECT_EQ(TryStrToInt(std::string("1\0", 2)), std::nullopt);
}

}  // namespace
