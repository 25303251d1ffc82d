// mIRC formatting codes: read into runs, and shown as formatting in the log.
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "AppTests.h"
#include "MircFormat.h"

namespace {

// "start+length" and the style's parts, e.g. "0+4 b fg=#ff0000".
QString Describe(const TMircRun& ARun) {
  // Writes the start and length, then each set style part in a fixed order (b i u s m r fg bg),
  // because parse_data compares these strings exactly; a run at 2 of length 1 with italic and
  // underline reads "2+1 i u".
  QString d = QStringLiteral("%1+%2").arg(ARun.Start).arg(ARun.Length);
  const TMircStyle& s = ARun.Style;
  if (s.Bold) d += " b";
  if (s.Italic) d += " i";
  if (s.Underline) d += " u";
  if (s.Strikeout) d += " s";
  if (s.Monospace) d += " m";
  if (s.Reverse) d += " r";
  // A colour the parser left unset is an invalid QColor and prints nothing, which is how the rows
  // with colour 99 show no fg or bg.
  if (s.Foreground.isValid()) d += " fg=" + s.Foreground.name();
  if (s.Background.isValid()) d += " bg=" + s.Background.name();
  return d;
}

// The format of the character at AColumn of the log's line ALine.
QTextCharFormat FormatAt(const TForm1& AForm, int ALine, int AColumn) {
  const QTextBlock block = AForm.Memo1->document()->findBlockByNumber(ALine);
  QTextCursor cursor(block);
  cursor.setPosition(block.position() + AColumn + 1);  // the format of the character before
  return cursor.charFormat();
}

bool IsBold(const QTextCharFormat& AFormat) {
  // Any weight at or above Bold counts, so only normal-weight text reads as not bold.
  return AFormat.fontWeight() >= QFont::Bold;
}

}  // namespace

class MircFormatTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives a raw line, the text left after the codes are taken out, and the runs expected
  // from Describe; text with no style gets no run.
  void parse_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("visible");
    QTest::addColumn<QStringList>("runs");
    QTest::newRow("plain") << "plain text"
                           << "plain text" << QStringList();
    QTest::newRow("bold on and off") << "\x02"
                                        "bold\x02 not"
                                     << "bold not" << QStringList{"0+4 b"};
    // Traced: "a" is plain, 0x1D turns italic on for "i" at 1, 0x1F adds underline for "u" at 2,
    // and 0x0F resets so "z" gets no run.
    QTest::newRow("italic, underline, reset") << "a\x1Di\x1Fu\x0Fz"
                                              << "aiuz" << QStringList{"1+1 i", "2+1 i u"};
    QTest::newRow("reverse") << "\x16rev"
                             << "rev" << QStringList{"0+3 r"};
    QTest::newRow("strikeout, monospace") << "\x1Es\x11m"
                                          << "sm" << QStringList{"0+1 s", "1+1 s m"};
    QTest::newRow("colour, one digit") << "\x03"
                                          "4red"
                                       << "red" << QStringList{"0+3 fg=#ff0000"};
    QTest::newRow("colour and background, two digits")
        << "\x03"
           "04,01red on black"
        << "red on black" << QStringList{"0+12 fg=#ff0000 bg=#000000"};
    QTest::newRow("colour and background, one digit each")
        << "\x03"
           "3,5x"
        << "x" << QStringList{"0+1 fg=#009300 bg=#7f0000"};
    // A colour takes at most two digits, so "12" is the colour and "3" stays as the visible text.
    QTest::newRow("a third digit is text") << "\x03"
                                              "123"
                                           << "3" << QStringList{"0+1 fg=#0000fc"};
    QTest::newRow("a comma without a digit is text") << "\x03"
                                                        "4,x"
                                                     << ",x" << QStringList{"0+2 fg=#ff0000"};
    // Traced: 99 leaves x with no colour, so no run; for y, 12 sets the foreground while 99 leaves
    // the background unset, giving one run at 1.
    QTest::newRow("99 is the default colour") << "\x03"
                                                 "99x\x03"
                                                 "12,99y"
                                              << "xy" << QStringList{"1+1 fg=#0000fc"};
    QTest::newRow("extended palette") << "\x03"
                                         "40x"
                                      << "x" << QStringList{"0+1 fg=#b50000"};
    // The bare 0x03 clears both colours, so "n" gets no run.
    QTest::newRow("0x03 alone ends both colours")
        << "\x03"
           "4,1r\x03n"
        << "rn" << QStringList{"0+1 fg=#ff0000 bg=#000000"};
    QTest::newRow("a new colour keeps the background")
        << "\x03"
           "4,1a\x03"
           "5b"
        << "ab" << QStringList{"0+1 fg=#ff0000 bg=#000000", "1+1 fg=#7f0000 bg=#000000"};
    // 0x04 takes six hex digits for each colour, and a bare 0x04 ends them, so y is plain.
    QTest::newRow("hex colour") << "\x04"
                                   "FF8000,102030x\x04y"
                                << "xy" << QStringList{"0+1 fg=#ff8000 bg=#102030"};
    // Codes with no text after them style nothing, and no empty run is made.
    QTest::newRow("codes at the end") << "x\x02\x03"
                                      << "x" << QStringList();
    QTest::newRow("other control bytes stay") << "a\x07"
                                                 "b"
                                              << "a\x07"
                                                 "b"
                                              << QStringList();
  }
  void parse() {
    QFETCH(QString, line);
    QFETCH(QString, visible);
    QFETCH(QStringList, runs);
    // HasMircCodes must agree with whether stripping changed the line; the 0x07 row shows that
    // other control bytes do not count as codes.
    QCOMPARE(HasMircCodes(line), line != visible);
    const TMircText text = ParseMirc(line);
    QCOMPARE(text.Visible, visible);
    QStringList got;
    for (const TMircRun& run : text.Runs) got.append(Describe(run));
    QCOMPARE(got, runs);
  }

  // The log's line has the specified visible text; its formats are read back from the document.
  void logShowsFormatting() {
    TWindowRig rig("me");
    QVERIFY(rig.Connect());
    // The 0x0F after "red" clears both colours before the space, so column 13 has no colour at
    // all.
    QVERIFY(
        rig.Feed({":ann!a@h PRIVMSG #wc :\x02"
                  "bold\x02 \x03"
                  "04,01red\x0F \x1Ditalic\x1D "
                  "\x1Funder\x1F \x16rev",
                  ":ann!a@h NOTICE #wc :plain after"}));
    const QStringList lines = LogLines(rig.Form);
    QCOMPARE(lines.mid(1), (QStringList{"ann> bold red italic under rev", "plain after"}));
    const TForm1& form = rig.Form;
    //                    0123456789012345678901234567890
    //                    ann> bold red italic under rev
    QVERIFY(!IsBold(FormatAt(form, 1, 0)));  // the nick
    QVERIFY(IsBold(FormatAt(form, 1, 5)));
    QVERIFY(IsBold(FormatAt(form, 1, 8)));
    QVERIFY(!IsBold(FormatAt(form, 1, 9)));
    // Columns in "ann> bold red italic under rev": bold is 5 to 8, red 10 to 12, italic 14 to 19,
    // under 21 to 25, rev 27 to 29.
    const QTextCharFormat red = FormatAt(form, 1, 10);
    QCOMPARE(red.foreground().color(), QColor(0xff, 0, 0));
    QCOMPARE(red.background().color(), QColor(0, 0, 0));
    QVERIFY(!FormatAt(form, 1, 13).hasProperty(QTextFormat::ForegroundBrush));
    QVERIFY(FormatAt(form, 1, 14).fontItalic());
    QVERIFY(!FormatAt(form, 1, 20).fontItalic());
    QVERIFY(FormatAt(form, 1, 21).fontUnderline());
    QVERIFY(!FormatAt(form, 1, 26).fontUnderline());
    // Reverse swaps the log's own palette roles, text drawn in Base on a Text background, rather
    // than using an mIRC colour.
    const QPalette palette = form.Memo1->palette();
    const QTextCharFormat reversed = FormatAt(form, 1, 27);
    QCOMPARE(reversed.foreground().color(), palette.color(QPalette::Base));
    QCOMPARE(reversed.background().color(), palette.color(QPalette::Text));
    // The next line starts plain.
    for (int column = 0; column < 11; ++column) {
      const QTextCharFormat f = FormatAt(form, 2, column);
      QVERIFY(!IsBold(f) && !f.fontItalic() && !f.fontUnderline());
      QVERIFY(!f.hasProperty(QTextFormat::ForegroundBrush));
    }
  }

  // The log appends in the format at its caret: a caret put into bold text by a click must not
  // make the next lines bold.
  void caretInFormattedTextLeavesNewLinesPlain() {
    TWindowRig rig("me");
    QVERIFY(rig.Connect());
    QVERIFY(
        rig.Feed({":ann!a@h PRIVMSG #wc :\x02"
                  "all bold"}));
    QTextCursor caret = rig.Form.Memo1->textCursor();
    // Position 8 of that block is just after "ann> all", so the character before the caret is the
    // bold "l".
    caret.setPosition(rig.Form.Memo1->document()->findBlockByNumber(1).position() + 8);
    rig.Form.Memo1->setTextCursor(caret);
    // Checks that the caret really sits in bold text; without this the test could pass without
    // ever putting the caret there.
    QVERIFY(IsBold(rig.Form.Memo1->textCursor().charFormat()));
    QVERIFY(rig.Feed({":ann!a@h PRIVMSG #wc :plain", ":ann!a@h PRIVMSG #wc :\x1Dit"}));
    QCOMPARE(LogLines(rig.Form).mid(1), (QStringList{"ann> all bold", "ann> plain", "ann> it"}));
    // Columns 0 to 9 cover all of "ann> plain".
    for (int column = 0; column < 10; ++column) QVERIFY(!IsBold(FormatAt(rig.Form, 2, column)));
    // Column 5 is the "i" of "it": italic from its own code but not bold, while the nick at column
    // 0 takes no italic.
    QVERIFY(!IsBold(FormatAt(rig.Form, 3, 5)));
    QVERIFY(FormatAt(rig.Form, 3, 5).fontItalic());
    QVERIFY(!FormatAt(rig.Form, 3, 0).fontItalic());
  }
};

QUORIN_APP_TEST(MircFormatTest);
#include "MircFormatTest.moc"
