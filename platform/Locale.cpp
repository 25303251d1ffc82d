// Case folding under the user's locale, and the locale's date and time formats.
#include "Locale.h"

#include <langinfo.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

// Prefixes a byte that does not decode in the locale's charset. No valid multibyte sequence of
// the charsets glibc offers as locales contains it, so such a byte can never be confused with
// (part of) a decoded character.
constexpr char InvalidMarker = '\xFF';

constexpr unsigned char AsciiLower(int AByte) {
  return static_cast<unsigned char>(AByte >= 'A' && AByte <= 'Z' ? AByte - 'A' + 'a' : AByte);
}

// Starts out as the "C" locale's tables (every program starts in that locale), so folding works
// even before InitLocale and during static initialisation.
struct TFoldTables {
  bool SingleByte = true;        // MB_CUR_MAX == 1: every byte is one character
  bool Utf8 = false;             // the charset is UTF-8: decoded here, not through mbrtowc
  unsigned char Fold[256] = {};  // the folded byte; in multibyte charsets ASCII entries only
  bool FastAscii[128] = {};      // multibyte charsets: this ASCII byte folds to Fold[byte]
  // Every ASCII byte folds to itself but A-Z, which fold to a-z, each on its own: eight ASCII
  // bytes then fold at once (FoldAsciiWord).
  bool PlainAscii = true;

  constexpr TFoldTables() {
    for (int b = 0; b < 256; ++b) {
      Fold[b] = AsciiLower(b);
    }
  }
};

constinit TFoldTables GTables;

// The ASCII bytes of a multibyte charset that fold on the fast path.
void BuildMultibyteAscii() {
  for (int b = 0; b < 128; ++b) {
    GTables.FastAscii[b] = false;
    const wint_t wide = std::btowc(b);
    if (wide == WEOF) continue;
    // An ASCII letter that folds outside ASCII (the Turkish dotted capital I) takes the slow
    // path, where the folded character is written out in the charset.
    const int folded = std::wctob(std::towlower(wide));
    if (folded == EOF || folded < 0 || folded >= 128) continue;
    GTables.Fold[b] = static_cast<unsigned char>(folded);
    GTables.FastAscii[b] = true;
  }
}

bool FoldsAsPlainAscii() {
  for (int b = 0; b < 128; ++b) {
    if (GTables.Fold[b] != AsciiLower(b)) return false;
    if (!GTables.SingleByte && !GTables.FastAscii[b]) return false;
  }
  return true;
}

void BuildTables() {
  GTables.SingleByte = MB_CUR_MAX == 1;
  const char* codeset = nl_langinfo(CODESET);
  GTables.Utf8 = !GTables.SingleByte && codeset && std::strcmp(codeset, "UTF-8") == 0;
  for (int b = 0; b < 256; ++b) {
    GTables.Fold[b] = static_cast<unsigned char>(GTables.SingleByte ? std::tolower(b) : b);
  }
  if (!GTables.SingleByte) BuildMultibyteAscii();
  GTables.PlainAscii = FoldsAsPlainAscii();
}

// Folds eight ASCII bytes (none with its high bit set) at once when PlainAscii holds: a byte
// gains 0x20 exactly when it lies in A-Z. Neither sum carries into the next byte.
std::uint64_t FoldAsciiWord(std::uint64_t AWord) {
  constexpr std::uint64_t Ones = 0x0101010101010101ull;
  const std::uint64_t fromA = AWord + Ones * (0x80 - 'A');      // high bit: at least 'A'
  const std::uint64_t pastZ = AWord + Ones * (0x80 - 'Z' - 1);  // high bit: beyond 'Z'
  return AWord | ((fromA & ~pastZ & (Ones * 0x80)) >> 2);
}

constexpr std::uint64_t HighBits = 0x8080808080808080ull;

std::uint64_t LoadWord(const unsigned char* AAt) {
  std::uint64_t word;
  std::memcpy(&word, AAt, sizeof word);
  return word;
}

// Decodes one UTF-8 character at AText[AAt..AEnd) strictly (no overlong forms, no surrogates,
// nothing above U+10FFFF) and returns its length, or 0 when the bytes there are not one.
std::size_t DecodeUtf8(const unsigned char* AText, std::size_t AAt, std::size_t AEnd,
                       char32_t& ACode) {
  const unsigned char c = AText[AAt];
  std::size_t length;
  unsigned char low = 0x80;  // the range allowed for the second byte
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    ACode = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    ACode = c & 0x0Fu;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    ACode = c & 0x07u;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (AEnd - AAt < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = AText[AAt + k];
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
    ACode = (ACode << 6) | (next & 0x3Fu);
  }
  return length;
}

void AppendUtf8(char32_t ACode, std::string& AOut) {
  if (ACode < 0x80) {
    AOut.push_back(static_cast<char>(ACode));
  } else if (ACode < 0x800) {
    AOut.push_back(static_cast<char>(0xC0 | (ACode >> 6)));
    AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
  } else if (ACode < 0x10000) {
    AOut.push_back(static_cast<char>(0xE0 | (ACode >> 12)));
    AOut.push_back(static_cast<char>(0x80 | ((ACode >> 6) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
  } else {
    AOut.push_back(static_cast<char>(0xF0 | (ACode >> 18)));
    AOut.push_back(static_cast<char>(0x80 | ((ACode >> 12) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | ((ACode >> 6) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
  }
}

// The UTF-8 case of FoldMultibyte, without the charset conversion machinery of mbrtowc.
void FoldUtf8(const std::string& AText, std::size_t AFrom, std::string& AKey) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(AText.data());
  const std::size_t n = AText.size();
  std::size_t i = AFrom;
  while (i < n) {
    const unsigned char c = data[i];
    if (c < 128) {
      if (GTables.FastAscii[c]) {
        AKey.push_back(static_cast<char>(GTables.Fold[c]));
      } else {
        AppendUtf8(static_cast<char32_t>(std::towlower(c)), AKey);
      }
      ++i;
      continue;
    }
    char32_t code = 0;
    const std::size_t used = DecodeUtf8(data, i, n, code);
    if (used == 0) {
      AKey.push_back(InvalidMarker);
      AKey.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const wint_t folded = std::towlower(static_cast<wint_t>(code));
    AppendUtf8(folded <= 0x10FFFF ? static_cast<char32_t>(folded) : code, AKey);
    i += used;
  }
}

// Appends the fold of the characters of AText from AFrom on (multibyte charsets).
void FoldMultibyte(const std::string& AText, std::size_t AFrom, std::string& AKey) {
  if (GTables.Utf8) {
    FoldUtf8(AText, AFrom, AKey);
    return;
  }
  const char* data = AText.data();
  const std::size_t n = AText.size();
  char encoded[MB_LEN_MAX];
  std::size_t i = AFrom;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 128 && GTables.FastAscii[c]) {
      AKey.push_back(static_cast<char>(GTables.Fold[c]));
      ++i;
      continue;
    }
    std::mbstate_t state{};
    wchar_t wide = 0;
    const std::size_t used = std::mbrtowc(&wide, data + i, n - i, &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2) || used == 0) {
      // Invalid, or cut off at the end of the text: the byte stands for itself.
      AKey.push_back(InvalidMarker);
      AKey.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::mbstate_t out{};
    const std::size_t written =
        std::wcrtomb(encoded, static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wide))), &out);
    if (written == static_cast<std::size_t>(-1)) {
      AKey.append(data + i, used);  // the fold has no spelling here: keep the character
    } else {
      AKey.append(encoded, written);
    }
    i += used;
  }
}

}  // namespace

void InitLocale() {
  std::setlocale(LC_ALL, "");
  BuildTables();
}

std::string AnsiFoldKey(const std::string& AText) {
  std::string key;
  AnsiFoldKey(AText, key);
  return key;
}

void AnsiFoldKey(const std::string& AText, std::string& AKey) {
  const std::size_t n = AText.size();
  AKey.resize(n);  // a key is as long as its text unless a character folds to another length
  const unsigned char* in = reinterpret_cast<const unsigned char*>(AText.data());
  char* out = AKey.data();
  std::size_t i = 0;
  if (GTables.PlainAscii) {
    for (; i + 8 <= n; i += 8) {
      const std::uint64_t word = LoadWord(in + i);
      if ((word & HighBits) != 0) break;
      const std::uint64_t folded = FoldAsciiWord(word);
      std::memcpy(out + i, &folded, sizeof folded);
    }
  }
  if (GTables.SingleByte) {
    for (; i < n; ++i) out[i] = static_cast<char>(GTables.Fold[in[i]]);
    return;
  }
  while (i < n && in[i] < 128 && GTables.FastAscii[in[i]]) {
    out[i] = static_cast<char>(GTables.Fold[in[i]]);
    ++i;
  }
  if (i == n) return;
  AKey.resize(i);
  FoldMultibyte(AText, i, AKey);
}

bool AnsiFoldKeyIs(const std::string& AText, const std::string& AKey) {
  const std::size_t n = AText.size();
  const unsigned char* in = reinterpret_cast<const unsigned char*>(AText.data());
  const unsigned char* key = reinterpret_cast<const unsigned char*>(AKey.data());
  // One byte folds to one byte in a single-byte charset, and an ASCII byte to one ASCII byte.
  if (GTables.SingleByte && AKey.size() != n) return false;
  std::size_t i = 0;
  if (GTables.PlainAscii) {
    for (; i + 8 <= n && i + 8 <= AKey.size(); i += 8) {
      const std::uint64_t word = LoadWord(in + i);
      if ((word & HighBits) != 0) break;
      if (FoldAsciiWord(word) != LoadWord(key + i)) return false;
    }
  }
  if (GTables.SingleByte) {
    for (; i < n; ++i)
      if (GTables.Fold[in[i]] != key[i]) return false;
    return true;
  }
  while (i < n && in[i] < 128 && GTables.FastAscii[in[i]]) {
    if (i == AKey.size() || GTables.Fold[in[i]] != key[i]) return false;
    ++i;
  }
  if (i == n) return AKey.size() == n;
  thread_local std::string folded;  // the rest needs decoding: fold it out after all
  folded.assign(AKey.data(), i);    // the prefix folded so far, as checked
  FoldMultibyte(AText, i, folded);
  return folded == AKey;
}

int AnsiCompareText(const std::string& A, const std::string& B) {
  // Per-thread scratch keys: comparing allocates nothing once they have grown.
  thread_local std::string keyA;
  thread_local std::string keyB;
  AnsiFoldKey(A, keyA);
  AnsiFoldKey(B, keyB);
  const int order = keyA.compare(keyB);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool AnsiSameText(const std::string& A, const std::string& B) {
  return AnsiCompareText(A, B) == 0;
}

namespace {

std::string FormatTime(const char* AFormat, const std::tm& ATime) {
  if (!AFormat || !*AFormat) return {};
  // strftime gives 0 both for "too small" and for an empty result; grow a few times, then take
  // the empty result as the answer.
  std::vector<char> buffer(64);
  for (int attempt = 0; attempt < 6; ++attempt) {
    const std::size_t length = std::strftime(buffer.data(), buffer.size(), AFormat, &ATime);
    if (length > 0) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 4);
  }
  return {};
}

}  // namespace

std::string FormatShortDate(const std::tm& ATime) {
  return FormatTime(nl_langinfo(D_FMT), ATime);
}

std::string FormatLongTime(const std::tm& ATime) {
  return FormatTime(nl_langinfo(T_FMT), ATime);
}
