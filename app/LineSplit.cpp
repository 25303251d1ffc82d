// Cutting a typed line into PRIVMSG texts: byte budget of the relayed line, and the cut itself.
#include "LineSplit.h"

#include <QTextBoundaryFinder>

namespace {

constexpr std::size_t kLineBytes = 512;  // with the CR LF
// Unknown address: the longest user name ("~" included) and host name that servers commonly keep.
constexpr std::size_t kUnknownUserBytes = 10;
constexpr std::size_t kUnknownHostBytes = 63;
constexpr std::size_t kLeastText = 1;

// One unit the cut may not split: a user-perceived character, or one code point of such a
// character when the whole character does not fit in a piece.
struct TUnit {
  qsizetype Start;  // in the QString
  qsizetype Length;
  std::size_t Bytes;  // in the code page
  bool Blank;
};

std::size_t EncodedSize(const QString& AText, const TCodec& ACodec) {
  if (ACodec.IsUtf8()) return static_cast<std::size_t>(AText.toUtf8().size());
  return ACodec.FromUnicode(AText).size();
}

// Appends the code points of AText[AStart, AStart + ALength) as units.
void AppendCodePoints(const QString& AText, qsizetype AStart, qsizetype ALength,
                      const TCodec& ACodec, std::vector<TUnit>& AUnits) {
  qsizetype i = AStart;
  const qsizetype end = AStart + ALength;
  while (i < end) {
    const qsizetype length =
        (AText[i].isHighSurrogate() && i + 1 < end && AText[i + 1].isLowSurrogate()) ? 2 : 1;
    const QString piece = AText.mid(i, length);
    AUnits.push_back({i, length, EncodedSize(piece, ACodec), length == 1 && AText[i].isSpace()});
    i += length;
  }
}

std::vector<TUnit> Units(const QString& AText, std::size_t AMaxBytes, const TCodec& ACodec) {
  std::vector<TUnit> units;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, AText);
  qsizetype start = 0;
  while (start < AText.size()) {
    qsizetype next = graphemes.toNextBoundary();
    if (next <= start) next = AText.size();  // -1: no boundary left
    const qsizetype length = next - start;
    const std::size_t bytes = EncodedSize(AText.mid(start, length), ACodec);
    if (bytes > AMaxBytes && length > 1)
      AppendCodePoints(AText, start, length, ACodec, units);
    else
      units.push_back({start, length, bytes, length == 1 && AText[start].isSpace()});
    start = next;
  }
  return units;
}

}  // namespace

std::size_t PrivMsgTextBudget(const std::string& ANick, const std::string& AOwnAddress,
                              const std::string& ATarget) {
  const std::size_t address =
      AOwnAddress.empty() ? kUnknownUserBytes + 1 + kUnknownHostBytes : AOwnAddress.size();
  // ":" nick "!" address " PRIVMSG " target " :" text CR LF
  const std::size_t overhead = 1 + ANick.size() + 1 + address + 9 + ATarget.size() + 2 + 2;
  return overhead + kLeastText < kLineBytes ? kLineBytes - overhead : kLeastText;
}

std::vector<std::string> SplitForSending(const QString& AText, std::size_t AMaxBytes,
                                         const TCodec& ACodec) {
  if (AMaxBytes == 0) AMaxBytes = kLeastText;
  const std::size_t whole = EncodedSize(AText, ACodec);
  if (whole <= AMaxBytes) return {ACodec.FromUnicode(AText)};

  const std::vector<TUnit> units = Units(AText, AMaxBytes, ACodec);
  // A blank this far into a piece is near enough to its end to cut after it.
  const std::size_t blankFrom = AMaxBytes - AMaxBytes / 5;
  std::vector<std::string> pieces;
  std::size_t first = 0;
  while (first < units.size()) {
    std::size_t bytes = 0;
    std::size_t end = first;     // one past the last unit of the piece
    std::size_t afterBlank = 0;  // one past the last blank that is near the end, or 0
    while (end < units.size() && (end == first || bytes + units[end].Bytes <= AMaxBytes)) {
      bytes += units[end].Bytes;
      ++end;
      if (units[end - 1].Blank && bytes >= blankFrom) afterBlank = end;
    }
    if (end < units.size() && afterBlank > first) end = afterBlank;
    const qsizetype start = units[first].Start;
    const qsizetype stop = units[end - 1].Start + units[end - 1].Length;
    pieces.push_back(ACodec.FromUnicode(AText.mid(start, stop - start)));
    first = end;
  }
  return pieces;
}
