// The window's text codec: QString <-> 8-bit code page bytes through glibc iconv.
#include "Codec.h"

#include <iconv.h>
#include <langinfo.h>

#include <QByteArray>
#include <QSettings>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsUtf8Name(const std::string& AName) {
  std::string s;
  for (char c : AName)
    if (c != '-' && c != '_') s += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s == "UTF8";
}

// Length of the UTF-8 sequence that starts with ALead (1 for a stray byte).
std::size_t Utf8Length(unsigned char ALead) {
  if (ALead >= 0xF0 && ALead < 0xF8) return 4;
  if (ALead >= 0xE0) return ALead < 0xF0 ? 3 : 1;
  if (ALead >= 0xC0) return 2;
  return 1;
}

// Runs one conversion direction over the whole input. Where the input holds something the other
// side cannot take, AEncoding (UTF-8 -> code page) gives up one UTF-8 character and writes '?';
// decoding gives up one byte and writes U+FFFD.
std::string Convert(iconv_t ACd, const std::string& AIn, bool AEncoding) {
  std::string out;
  out.resize(AIn.size() + 16);
  std::size_t used = 0;
  iconv(ACd, nullptr, nullptr, nullptr, nullptr);  // initial shift state
  char* in = const_cast<char*>(AIn.data());
  std::size_t inLeft = AIn.size();
  const auto grow = [&out, &used](std::size_t AAtLeast) {
    if (out.size() - used < AAtLeast) out.resize(out.size() * 2 + AAtLeast);
  };
  const auto append = [&](const char* ABytes, std::size_t ACount) {
    grow(ACount);
    out.replace(used, ACount, ABytes, ACount);
    used += ACount;
  };
  bool flushed = false;
  while (!flushed) {
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    // A null input flushes the shift state once all input is taken.
    const std::size_t r = inLeft > 0 ? iconv(ACd, &in, &inLeft, &outPtr, &outLeft)
                                     : iconv(ACd, nullptr, nullptr, &outPtr, &outLeft);
    const int error = errno;
    used = static_cast<std::size_t>(outPtr - out.data());
    if (r != static_cast<std::size_t>(-1)) {
      if (inLeft == 0) flushed = true;
      continue;
    }
    if (error == E2BIG) {
      grow(out.size() + 16);
    } else if (error == EILSEQ || error == EINVAL) {
      // EINVAL: an incomplete sequence at the very end of the input.
      std::size_t skip = 1;
      if (AEncoding) skip = Utf8Length(static_cast<unsigned char>(*in));
      if (error == EINVAL || skip > inLeft) skip = inLeft;
      if (AEncoding)
        append("?", 1);
      else
        append(kReplacementUtf8, 3);
      in += skip;
      inLeft -= skip;
    } else {
      // Not expected from iconv; keep what was converted rather than loop.
      break;
    }
  }
  out.resize(used);
  return out;
}

}  // namespace

struct TCodec::Tables {
  iconv_t Encode = reinterpret_cast<iconv_t>(-1);  // UTF-8 -> code page
  iconv_t Decode = reinterpret_cast<iconv_t>(-1);  // code page -> UTF-8
  ~Tables() {
    if (Encode != reinterpret_cast<iconv_t>(-1)) iconv_close(Encode);
    if (Decode != reinterpret_cast<iconv_t>(-1)) iconv_close(Decode);
  }
};

TCodec::TCodec(const std::string& ACodePage) : FName(ACodePage), FUtf8(IsUtf8Name(ACodePage)) {
  if (FUtf8) return;
  auto tables = std::make_unique<Tables>();
  tables->Encode = iconv_open(ACodePage.c_str(), "UTF-8");
  tables->Decode = iconv_open("UTF-8", ACodePage.c_str());
  if (tables->Encode == reinterpret_cast<iconv_t>(-1) ||
      tables->Decode == reinterpret_cast<iconv_t>(-1))
    throw std::invalid_argument("Unknown code page: " + ACodePage);
  // IRC command words, numbers and separators are ASCII: a code page that writes printable ASCII
  // as other bytes (UTF-16, EBCDIC...) would garble every line.
  std::string ascii;
  for (char c = 0x20; c < 0x7F; ++c) ascii += c;
  if (Convert(tables->Encode, ascii, true) != ascii ||
      Convert(tables->Decode, ascii, false) != ascii)
    throw std::invalid_argument("Not an 8-bit ASCII-based code page: " + ACodePage);
  FTables = std::move(tables);
}

TCodec::~TCodec() = default;
TCodec::TCodec(TCodec&&) noexcept = default;
TCodec& TCodec::operator=(TCodec&&) noexcept = default;

std::string TCodec::FromUnicode(const QString& AText) const {
  const QByteArray utf8 = AText.toUtf8();
  std::string bytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  if (FUtf8) return bytes;
  return Convert(FTables->Encode, bytes, true);
}

QString TCodec::ToUnicode(const std::string& ABytes) const {
  if (FUtf8) return QString::fromUtf8(ABytes.data(), static_cast<qsizetype>(ABytes.size()));
  const std::string utf8 = Convert(FTables->Decode, ABytes, false);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string TCodec::SystemCodePage() {
  const char* codeset = nl_langinfo(CODESET);
  const std::string name = codeset != nullptr ? codeset : "";
  if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII")
    return "UTF-8";
  return name;
}

TCodec TCodec::Configured(QString* AWarning) {
  QString wanted = qEnvironmentVariable("QUORIN_CODEPAGE");
  if (wanted.isEmpty()) {
    QSettings settings("Quorin", "Quorin");
    wanted = settings.value("text/codepage").toString();
  }
  if (!wanted.isEmpty()) {
    try {
      return TCodec(wanted.toStdString());
    } catch (const std::invalid_argument& e) {
      if (AWarning != nullptr)
        *AWarning = QString::fromStdString(e.what()) + ", using " +
                    QString::fromStdString(SystemCodePage());
    }
  }
  try {
    return TCodec(SystemCodePage());
  } catch (const std::invalid_argument&) {
    return TCodec("UTF-8");  // a locale charset that iconv cannot convert (or not 8-bit)
  }
}

TCodec TCodec::ConfiguredFallback(QString* AWarning) {
  static const char kDefault[] = "windows-1251";
  QString wanted = qEnvironmentVariable("QUORIN_FALLBACK_CODEPAGE");
  if (wanted.isEmpty()) {
    QSettings settings("Quorin", "Quorin");
    wanted = settings.value("text/fallbackcodepage").toString();
  }
  if (!wanted.isEmpty()) {
    try {
      TCodec codec(wanted.toStdString());
      if (!codec.IsUtf8()) return codec;
      if (AWarning != nullptr) *AWarning = "The fallback code page cannot be UTF-8";
    } catch (const std::invalid_argument& e) {
      if (AWarning != nullptr) *AWarning = QString::fromStdString(e.what());
    }
    if (AWarning != nullptr) *AWarning += QStringLiteral(", using ") + kDefault;
  }
  try {
    return TCodec(kDefault);
  } catch (const std::invalid_argument&) {
    return TCodec("ISO-8859-1");  // built into glibc's iconv, needs no conversion module
  }
}

bool IsValidUtf8(std::string_view ABytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(ABytes.data());
  const unsigned char* const end = p + ABytes.size();
  const auto continuation = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;   // the range of the second byte, narrowed for the lead bytes
    unsigned char high = 0xBF;  // that would allow overlong forms, surrogates or > U+10FFFF
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i)
      if (!continuation(p[i])) return false;
    p += length;
  }
  return true;
}

QString DecodeMixed(const std::string& ABytes, const TCodec& ALegacy) {
  if (ALegacy.IsUtf8() || IsValidUtf8(ABytes))
    return QString::fromUtf8(ABytes.data(), static_cast<qsizetype>(ABytes.size()));
  return ALegacy.ToUnicode(ABytes);
}
