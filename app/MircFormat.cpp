// mIRC text formatting: reading the control codes of a line, and the colour table.
#include "MircFormat.h"

#include <QFontDatabase>
#include <QPalette>
#include <array>

namespace {

// Each code is one C0 control character; ParseMirc drops it from the visible text and changes the
// running style.
constexpr char16_t kBold = 0x02;
constexpr char16_t kColour = 0x03;
constexpr char16_t kHexColour = 0x04;
constexpr char16_t kReset = 0x0F;
constexpr char16_t kMonospace = 0x11;
constexpr char16_t kReverse = 0x16;
constexpr char16_t kItalic = 0x1D;
constexpr char16_t kStrikeout = 0x1E;
constexpr char16_t kUnderline = 0x1F;

// The same set ParseMirc treats as codes, so HasMircCodes agrees with what parsing would remove.
bool IsCode(char16_t AChar) {
  switch (AChar) {
    case kBold:
    case kColour:
    case kHexColour:
    case kReset:
    case kMonospace:
    case kReverse:
    case kItalic:
    case kStrikeout:
    case kUnderline:
      return true;
    default:
      return false;
  }
}

// The sixteen colours every client knows, then the 83 of the extended palette (16 to 98).
constexpr std::array<unsigned, 99> kPalette = {
    0xffffff, 0x000000, 0x00007f, 0x009300, 0xff0000, 0x7f0000, 0x9c009c, 0xfc7f00, 0xffff00,
    0x00fc00, 0x009393, 0x00ffff, 0x0000fc, 0xff00ff, 0x7f7f7f, 0xd2d2d2,
    // 16 to 27
    0x470000, 0x472100, 0x474700, 0x324700, 0x004700, 0x00472c, 0x004747, 0x002747, 0x000047,
    0x2e0047, 0x470047, 0x47002a,
    // 28 to 39
    0x740000, 0x743a00, 0x747400, 0x517400, 0x007400, 0x007449, 0x007474, 0x004074, 0x000074,
    0x4b0074, 0x740074, 0x740045,
    // 40 to 51
    0xb50000, 0xb56300, 0xb5b500, 0x7db500, 0x00b500, 0x00b571, 0x00b5b5, 0x0063b5, 0x0000b5,
    0x7500b5, 0xb500b5, 0xb5006b,
    // 52 to 63
    0xff0000, 0xff8c00, 0xffff00, 0xb2ff00, 0x00ff00, 0x00ffa0, 0x00ffff, 0x008cff, 0x0000ff,
    0xa500ff, 0xff00ff, 0xff0098,
    // 64 to 75
    0xff5959, 0xffb459, 0xffff71, 0xcfff60, 0x6fff6f, 0x65ffc9, 0x6dffff, 0x59b4ff, 0x5959ff,
    0xc459ff, 0xff66ff, 0xff59bc,
    // 76 to 87
    0xff9c9c, 0xffd39c, 0xffff9c, 0xe2ff9c, 0x9cff9c, 0x9cffdb, 0x9cffff, 0x9cd3ff, 0x9c9cff,
    0xdc9cff, 0xff9cff, 0xff94d3,
    // 88 to 98, greys
    0x000000, 0x131313, 0x282828, 0x363636, 0x4d4d4d, 0x656565, 0x818181, 0x9f9f9f, 0xbcbcbc,
    0xe2e2e2, 0xffffff};

// The bounds test lets callers probe one past the text without checking first.
bool IsDigit(const QString& AText, qsizetype AAt) {
  return AAt < AText.size() && AText[AAt] >= u'0' && AText[AAt] <= u'9';
}

// Reads one or two digits at AAt (which must be a digit) and moves AAt past them.
int ReadNumber(const QString& AText, qsizetype& AAt) {
  // At most two digits are taken: after 0x03, "123" gives colour 12, and the "3" stays visible
  // text.
  int value = AText[AAt++].unicode() - u'0';
  if (IsDigit(AText, AAt)) value = value * 10 + (AText[AAt++].unicode() - u'0');
  return value;
}

// Reads six hex digits at AAt into AColour and moves past them; false (AAt kept) when there are
// not six.
bool ReadHex(const QString& AText, qsizetype& AAt, QColor& AColour) {
  // With fewer than six characters left, nothing is read and AAt is unchanged.
  if (AText.size() - AAt < 6) return false;
  unsigned value = 0;
  // Any non-hex character returns before AAt moves, so a partial hex code stays as visible text.
  for (qsizetype i = AAt; i < AAt + 6; ++i) {
    const char16_t c = AText[i].unicode();
    unsigned digit = 0;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return false;
    value = value * 16 + digit;
  }
  AColour = QColor::fromRgb(static_cast<QRgb>(value));
  AAt += 6;
  return true;
}

// The colour codes after 0x03 at AAt (just past the code).
void ReadIndexedColours(const QString& AText, qsizetype& AAt, TMircStyle& AStyle) {
  // 0x03 with no digit clears both colours.
  if (!IsDigit(AText, AAt)) {
    AStyle.Foreground = QColor();
    AStyle.Background = QColor();
    return;
  }
  // Colour 99 maps to an invalid colour, which means the log's own colour: "4,99" gives red text
  // on the default background.
  AStyle.Foreground = MircColour(ReadNumber(AText, AAt));
  // The comma is consumed only when a digit follows, so in "4,x" the ",x" stays text; without a
  // background number, the earlier background is kept.
  if (AAt < AText.size() && AText[AAt] == u',' && IsDigit(AText, AAt + 1)) {
    ++AAt;
    AStyle.Background = MircColour(ReadNumber(AText, AAt));
  }
}

// The colour codes after 0x04 at AAt (just past the code).
void ReadHexColours(const QString& AText, qsizetype& AAt, TMircStyle& AStyle) {
  QColor foreground;
  if (!ReadHex(AText, AAt, foreground)) {
    AStyle.Foreground = QColor();
    AStyle.Background = QColor();
    return;
  }
  AStyle.Foreground = foreground;
  if (AAt < AText.size() && AText[AAt] == u',') {
    // The background is read through a copy of the position, so a comma followed by fewer than six
    // hex digits remains visible.
    qsizetype at = AAt + 1;
    QColor background;
    if (ReadHex(AText, at, background)) {
      AStyle.Background = background;
      AAt = at;
    }
  }
}

}  // namespace

// The < 0x20 test skips the switch for ordinary characters.
bool HasMircCodes(const QString& AText) {
  for (const QChar c : AText)
    if (c.unicode() < 0x20 && IsCode(c.unicode())) return true;
  return false;
}

// One pass: code characters update the style and are dropped, and every other UTF-16 unit goes to
// Visible; styled units extend the last run or start a new one.
TMircText ParseMirc(const QString& ALine) {
  TMircText result;
  result.Visible.reserve(ALine.size());
  TMircStyle style;
  qsizetype at = 0;
  while (at < ALine.size()) {
    const char16_t c = ALine[at].unicode();
    // The position moves past the code first, since the colour readers expect to start just after
    // it.
    ++at;
    switch (c) {
      case kBold:
        style.Bold = !style.Bold;
        continue;
      case kItalic:
        style.Italic = !style.Italic;
        continue;
      case kUnderline:
        style.Underline = !style.Underline;
        continue;
      case kStrikeout:
        style.Strikeout = !style.Strikeout;
        continue;
      case kMonospace:
        style.Monospace = !style.Monospace;
        continue;
      case kReverse:
        style.Reverse = !style.Reverse;
        continue;
      case kReset:
        // Reset clears the colours as well as the toggles.
        style = TMircStyle();
        continue;
      case kColour:
        ReadIndexedColours(ALine, at, style);
        continue;
      case kHexColour:
        ReadHexColours(ALine, at, style);
        continue;
      default:
        break;
    }
    const qsizetype position = result.Visible.size();
    result.Visible.append(QChar(c));
    // Plain characters get no run, which leaves the gaps between runs.
    if (style.IsPlain()) continue;
    if (!result.Runs.empty()) {
      TMircRun& last = result.Runs.back();
      // A run grows only when it is adjacent and in the same style. For "\x02ab\x02c\x02d" the
      // runs are {0,2} and {3,1}, because the plain "c" at position 2 breaks adjacency.
      if (last.Start + last.Length == position && last.Style == style) {
        ++last.Length;
        continue;
      }
    }
    result.Runs.push_back({position, 1, style});
  }
  return result;
}

QColor MircColour(int AIndex) {
  // Negative numbers, 99 and anything beyond the palette give an invalid colour.
  if (AIndex < 0 || AIndex >= static_cast<int>(kPalette.size())) return QColor();
  return QColor::fromRgb(static_cast<QRgb>(kPalette[static_cast<std::size_t>(AIndex)]));
}

QTextCharFormat CharFormatOf(const TMircStyle& AStyle, const QPalette& APalette) {
  // Only the properties the style uses are set; every other property of the format is left unset.
  QTextCharFormat format;
  if (AStyle.Bold) format.setFontWeight(QFont::Bold);
  if (AStyle.Italic) format.setFontItalic(true);
  if (AStyle.Underline) format.setFontUnderline(true);
  if (AStyle.Strikeout) format.setFontStrikeOut(true);
  if (AStyle.Monospace)
    format.setFontFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
  QColor foreground = AStyle.Foreground;
  QColor background = AStyle.Background;
  // A missing colour is taken from the palette, so reversed plain text shows the Base colour on a
  // Text-coloured background.
  if (AStyle.Reverse) {
    foreground = AStyle.Background.isValid() ? AStyle.Background : APalette.color(QPalette::Base);
    background = AStyle.Foreground.isValid() ? AStyle.Foreground : APalette.color(QPalette::Text);
  }
  // Invalid colours are left unset, not applied.
  if (foreground.isValid()) format.setForeground(foreground);
  if (background.isValid()) format.setBackground(background);
  return format;
}
