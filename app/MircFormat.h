// mIRC text formatting: the control codes that colour and style chat text, read into runs.
#pragma once

#include <QColor>
#include <QString>
#include <QTextCharFormat>
#include <vector>

class QPalette;

// The style a stretch of text is in. An invalid colour is the log's own.
struct TMircStyle {
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool Strikeout = false;
  bool Monospace = false;
  bool Reverse = false;
  QColor Foreground;
  QColor Background;

  bool IsPlain() const { return *this == TMircStyle(); }
  bool operator==(const TMircStyle&) const = default;
};

// A stretch of the visible text in one style other than plain.
struct TMircRun {
  qsizetype Start = 0;
  qsizetype Length = 0;
  TMircStyle Style;
};

struct TMircText {
  QString Visible;             // the text with every formatting code taken out
  std::vector<TMircRun> Runs;  // in order; plain text between them has no run
};

// The formatting codes: 0x02 bold, 0x03 colour, 0x04 colour as hex RGB, 0x0F reset, 0x11
// monospace, 0x16 reverse, 0x1D italic, 0x1E strikeout, 0x1F underline.
bool HasMircCodes(const QString& AText);

// Reads the codes of one line; every line starts plain. Colour 0x03 takes one or two digits for
// the text colour (0 to 98; 99 is the default colour) and optionally a comma and one or two
// digits for the background; 0x03 without a digit ends both colours, and a comma not followed by
// a digit is text. 0x04 takes six hex digits the same way.
TMircText ParseMirc(const QString& ALine);

// The colour of mIRC colour number AIndex (0 to 98); invalid for 99 and anything else.
QColor MircColour(int AIndex);

// The character format that shows AStyle in a text view with the colours of APalette (reverse
// swaps the text and background colours, the view's own where the style has none).
QTextCharFormat CharFormatOf(const TMircStyle& AStyle, const QPalette& APalette);
