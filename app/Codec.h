// The one text codec between the window (QString, UTF-16) and the component (8-bit bytes).
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <string_view>

// Converts between Qt's Unicode text and the bytes of one 8-bit code page (UTF-8, windows-1251,
// KOI8-R, ...), through glibc's iconv. A character the code page cannot represent becomes '?';
// a byte sequence that does not decode becomes U+FFFD. Neither direction ever fails or throws.
// Not thread-safe: one codec is used by the main thread only.
class TCodec {
 public:
  // The code page named ACodePage as iconv knows it ("UTF-8", "windows-1251", "CP1251"...).
  // Throws std::invalid_argument when iconv does not know it.
  explicit TCodec(const std::string& ACodePage);
  ~TCodec();
  TCodec(TCodec&&) noexcept;
  TCodec& operator=(TCodec&&) noexcept;

  // The name the codec was made with.
  const std::string& Name() const { return FName; }
  bool IsUtf8() const { return FUtf8; }

  std::string FromUnicode(const QString& AText) const;
  QString ToUnicode(const std::string& ABytes) const;

  // The code page of the user's locale (nl_langinfo(CODESET); call after setlocale, e.g. through
  // InitLocale). The plain-ASCII charset of the C locale counts as UTF-8: a client that could not
  // send a single non-ASCII letter would be of no use, and Qt itself treats that locale as UTF-8.
  static std::string SystemCodePage();

  // The configured code page: the environment variable QUORIN_CODEPAGE, else the setting
  // text/codepage (QSettings "Quorin"/"Quorin"), else the system's. A name that iconv does not
  // know falls back to the system's code page, and AWarning (when given) says so.
  static TCodec Configured(QString* AWarning = nullptr);

  // The 8-bit code page for server text that is not UTF-8 while the configured one is UTF-8: the
  // environment variable QUORIN_FALLBACK_CODEPAGE, else the setting text/fallbackcodepage, else
  // windows-1251. A name that iconv does not know, or UTF-8 itself, gives windows-1251.
  static TCodec ConfiguredFallback(QString* AWarning = nullptr);

 private:
  struct Tables;
  std::string FName;
  bool FUtf8 = false;
  std::unique_ptr<Tables> FTables;
};

// Whether ABytes is well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view ABytes);

// Server text, where one network carries both UTF-8 and an older 8-bit code page: bytes that are
// well-formed UTF-8 are read as UTF-8 (plain ASCII is the same either way), anything else through
// ALegacy.
QString DecodeMixed(const std::string& ABytes, const TCodec& ALegacy);
