// Locale-aware case folding and the locale's date and time formats.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Locale.h"

namespace {

// Switches the process to ALocale for one test through the environment, as a user would, and
// back to "C" afterwards.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* ALocale) {
    ::setenv("LC_ALL", ALocale, 1);
    InitLocale();
    const char* current = std::setlocale(LC_ALL, nullptr);
    FActive = current && std::string(current) == ALocale;
  }
  ~ScopedLocale() {
    ::setenv("LC_ALL", "C", 1);
    InitLocale();
  }
  bool Active() const { return FActive; }

 private:
  bool FActive = false;
};

struct SameRow {
  const char* Name;
  std::string A;
  std::string B;
  bool Same;
};

void CheckRows(const std::vector<SameRow>& ARows) {
  for (const SameRow& row : ARows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(AnsiSameText(row.A, row.B), row.Same);
    EXPECT_EQ(AnsiFoldKey(row.A) == AnsiFoldKey(row.B), row.Same);
    EXPECT_EQ(AnsiFoldKeyIs(row.A, AnsiFoldKey(row.B)), row.Same);
    EXPECT_EQ(AnsiFoldKeyIs(row.B, AnsiFoldKey(row.A)), row.Same);
    EXPECT_EQ(AnsiCompareText(row.A, row.B) == 0, row.Same);
    EXPECT_EQ(AnsiCompareText(row.A, row.B), -AnsiCompareText(row.B, row.A));
  }
}

// Names that IRC's own case mapping would join stay apart: this is the locale's comparison.
const std::vector<SameRow> AsciiRows = {
    {"letters ignore case", "Alice", "aLICE", true},
    {"digits and signs", "#Chan-1_", "#chan-1_", true},
    {"different letters", "alice", "alicf", false},
    {"different lengths", "bob", "bobb", false},
    {"empty texts", "", "", true},
    {"square brackets are not braces", "[foo]", "{foo}", false},
    {"backslash is not a vertical bar", "a\\b", "a|b", false},
    {"tilde is not a caret", "a~", "a^", false},
    {"NUL is a byte like any other", std::string("a\0b", 3), std::string("A\0B", 3), true},
};

TEST(LocaleTest, AsciiInTheCLocale) {
  ScopedLocale locale("C");
  CheckRows(AsciiRows);
  CheckRows({{"other bytes compare exactly", "\xC0", "\xE0", false}});
  EXPECT_LT(AnsiCompareText("apple", "BANANA"), 0);
  EXPECT_GT(AnsiCompareText("Cherry", "banana"), 0);
}

// Long texts fold several bytes at a time: every ASCII byte, at every place in a word and in the
// tail after the last whole word, must fold as it does alone, and a byte beyond ASCII anywhere
// must leave the rest of the text folded all the same.
TEST(LocaleTest, LongTextsFoldEveryByteAsAlone) {
  for (const char* name : {"C", "C.UTF-8"}) {
    ScopedLocale locale(name);
    ASSERT_TRUE(locale.Active()) << name;
    SCOPED_TRACE(name);
    for (int byte = 1; byte < 128; ++byte) {
      const char c = static_cast<char>(byte);
      const char folded = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
      for (std::size_t at = 0; at < 19; ++at) {
        std::string text = "Nick_With[Upper]Z@";  // 18 bytes: two words and a tail
        std::string expected = "nick_with[upper]z@";
        text.insert(at, 1, c);
        expected.insert(at, 1, folded);
        ASSERT_EQ(AnsiFoldKey(text), expected) << "byte " << byte << " at " << at;
        EXPECT_TRUE(AnsiFoldKeyIs(text, expected));
        std::string other = expected;
        other[at == 0 ? 1 : at - 1] ^= 0x01;  // one byte off next to it
        EXPECT_FALSE(AnsiFoldKeyIs(text, other)) << "byte " << byte << " at " << at;
      }
    }
  }
  ScopedLocale locale("C.UTF-8");
  CheckRows({
      {"letter beyond ASCII after a word", "ABCDEFGHÄIJKLMNOPQ", "abcdefghäijklmnopq", true},
      {"key shorter than a word", "ABCDEFGHIJ", "abc", false},
      {"texts differ in the second word", "ABCDEFGHIJKLMNOP", "abcdefghijklmnoq", false},
  });
}

TEST(LocaleTest, Utf8FoldsLettersBeyondAscii) {
  ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.Active()) << "C.UTF-8 exists on every Debian system";
  CheckRows(AsciiRows);
  CheckRows({
      {"Cyrillic", "Привет", "пРИВЕТ", true},
      {"Cyrillic yo", "Ёлка", "ёЛКА", true},
      {"Cyrillic differs", "Привет", "Привёт", false},
      {"Greek", "ΣΟΦΙΑ", "σοφια", true},
      {"Latin with marks", "ÄÖÜÉ", "äöüé", true},
      {"mixed with ASCII", "Ann-Мария", "ANN-мАРИЯ", true},
      {"no full case folding", "straße", "STRASSE", false},
      {"four-byte letters (Deseret)", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},
  });
}

// A byte that does not decode stands for itself: it never matches a decoded character or a
// different byte, and the text around it still folds.
TEST(LocaleTest, Utf8InvalidBytesStandForThemselves) {
  ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.Active());
  CheckRows({
      {"same invalid byte", "a\xC0z", "A\xC0Z", true},
      {"different invalid bytes", "\xC0", "\xE0", false},
      {"lone lead byte vs the whole letter", "\xD0", "\xD0\x9F", false},
      {"truncated letter at the end", "Прив\xD0", "пРИВ\xD0", true},
      {"invalid byte vs the marker byte", "\xFE", "\xFF\xFE", false},
      {"marker byte itself", "\xFF", "\xFF", true},
      {"two invalid bytes vs marker pair", "\xFF\xFF", "\xFF", false},
      {"stray continuation byte vs letter", "\x9F", "\xD0\x9F", false},
      {"Latin-1 byte vs its UTF-8 letter", "\xC4", "Ä", false},
      {"overlong NUL is not NUL", "\xC0\x80", std::string(1, '\0'), false},
      {"overlong slash is not a slash", "\xC0\xAF", "/", false},
      {"encoded surrogate stays bytes", "a\xED\xA0\x80", "A\xED\xA0\x80", true},
      {"beyond U+10FFFF stays bytes", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80", true},
  });
}

TEST(LocaleTest, FoldKeyReusesTheGivenStorage) {
  ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.Active());
  std::string key;
  key.reserve(64);
  const char* storage = key.data();
  AnsiFoldKey("SomeNick[away]", key);
  EXPECT_EQ(key, "somenick[away]");
  AnsiFoldKey("#Channel", key);
  EXPECT_EQ(key, "#channel");
  EXPECT_EQ(key.data(), storage) << "an ASCII key must not reallocate a big enough string";
}

TEST(LocaleTest, TurkishDottedCapitalI) {
  ScopedLocale locale("tr_TR.UTF-8");
  if (!locale.Active()) GTEST_SKIP() << "tr_TR.UTF-8 not generated here";
  // In Turkish the capital I folds to the dotless small i, and the dotted capital to "i".
  CheckRows({
      {"I is dotless", "I", "ı", true},
      {"I is not i", "I", "i", false},
      {"dotted capital is i", "İ", "i", true},
      {"other letters stay on the fast path", "KEMAL", "kemal", true},
      {"I in a long nick", "ISTANBUL_IZMIR", "ıstanbul_ızmır", true},
      {"I is not i in a long nick", "ISTANBUL_IZMIR", "istanbul_izmir", false},
  });
}

TEST(LocaleTest, SingleByteCyrillicCodePage) {
  ScopedLocale locale("ru_RU.CP1251");
  if (!locale.Active()) GTEST_SKIP() << "ru_RU.CP1251 not generated here";
  // "Привет" and "пРИВЕТ" in windows-1251.
  CheckRows({
      {"Cyrillic", "\xCF\xF0\xE8\xE2\xE5\xF2", "\xEF\xD0\xC8\xC2\xC5\xD2", true},
      {"yo", "\xA8", "\xB8", true},
      {"different letters", "\xC0", "\xC1", false},
  });
  CheckRows(AsciiRows);
}

// A multibyte charset other than UTF-8 goes through the C library's conversion.
TEST(LocaleTest, OtherMultibyteCharset) {
  ScopedLocale locale("ja_JP.EUC-JP");
  if (!locale.Active()) GTEST_SKIP() << "ja_JP.EUC-JP not generated here";
  // Full-width capital and small A; a lead byte whose trail byte is missing.
  CheckRows({
      {"full-width letters", "x\xA3\xC1", "X\xA3\xE1", true},
      {"full-width letters differ", "\xA3\xC1", "\xA3\xC2", false},
      {"cut-off character", "\xA3", "\xA3", true},
      {"cut-off character vs a whole one", "\xA3", "\xA3\xC1", false},
  });
  CheckRows(AsciiRows);
}

TEST(LocaleTest, DateAndTimeFormats) {
  std::tm time{};
  time.tm_year = 2024 - 1900;
  time.tm_mon = 2;
  time.tm_mday = 7;
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 1;
  {
    ScopedLocale locale("C");
    EXPECT_EQ(FormatShortDate(time), "03/07/24");
    EXPECT_EQ(FormatLongTime(time), "09:05:01");
  }
  {
    ScopedLocale locale("ru_RU.UTF-8");
    if (!locale.Active()) GTEST_SKIP() << "ru_RU.UTF-8 not generated here";
    EXPECT_EQ(FormatShortDate(time), "07.03.2024");
    EXPECT_EQ(FormatLongTime(time), "09:05:01");
  }
}

}  // namespace
