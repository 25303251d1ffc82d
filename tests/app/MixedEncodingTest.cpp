// Server text in two encodings at once: well-formed UTF-8 as UTF-8, the rest in the code page.
#include <QSettings>
#include <QTest>

#include "AppTests.h"
#include "Codec.h"

// Each slot runs against a reset settings store and environment, so a code page set by one test
// cannot change another test's decoding.
class MixedEncodingTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // The settings are cleared as well as the variables because the fallback code page can come
    // from either; fallbackCodePage relies on starting with neither.
    QSettings("Quorin", "Quorin").clear();
    qunsetenv("QUORIN_CODEPAGE");
    qunsetenv("QUORIN_FALLBACK_CODEPAGE");
  }
  // Resetting again after each test keeps the values that fallbackCodePage and
  // windowShowsBothEncodings set from reaching later tests.
  void cleanup() { init(); }

  // Valid rows run from empty input through one- to four-byte sequences up to U+10FFFF; invalid
  // rows cover stray and missing continuation bytes, overlong forms, a surrogate, code points past
  // U+10FFFF and lead bytes UTF-8 never uses.
  void validUtf8_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("ascii") << QByteArray("hello, world") << true;
    QTest::newRow("cyrillic") << QByteArray("\xD0\xBF\xD1\x80\xD0\xB8") << true;
    QTest::newRow("three bytes") << QByteArray("\xE2\x82\xAC") << true;     // €
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << true;  // 😀
    QTest::newRow("highest") << QByteArray("\xF4\x8F\xBF\xBF") << true;     // U+10FFFF
    QTest::newRow("windows-1251 word") << QByteArray("\xEF\xF0\xE8\xE2\xE5\xF2") << false;
    QTest::newRow("stray continuation") << QByteArray("a\x80z") << false;
    // The string ends just after a byte that starts a two-byte sequence, so it is rejected even
    // though the rest is plain ASCII.
    QTest::newRow("cut short at the end") << QByteArray("ok\xD0") << false;
    QTest::newRow("cut short inside") << QByteArray("\xE2\x82z") << false;
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << false;
    QTest::newRow("overlong four bytes") << QByteArray("\xF0\x80\x80\xAF") << false;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    QTest::newRow("F5 lead") << QByteArray("\xF5\x80\x80\x80") << false;
    QTest::newRow("FF byte") << QByteArray("\xFF") << false;
  }
  void validUtf8() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    // The view takes its length from size(), so an embedded zero byte would still be checked
    // rather than ending the input.
    QCOMPARE(IsValidUtf8(std::string_view(bytes.constData(), std::size_t(bytes.size()))), valid);
  }

  // The legacy column is the code page a row falls back to when its bytes are not valid UTF-8.
  void decodesEachTextByItsForm_data() {
    QTest::addColumn<QString>("legacy");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // With windows-1251 as the fallback, this row and the next give the same text from different
    // bytes; the byte form alone picks the decoding.
    QTest::newRow("utf-8 read as utf-8")
        << "windows-1251" << QByteArray("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82")
        << QStringLiteral("Привет");
    QTest::newRow("windows-1251 read as windows-1251")
        << "windows-1251" << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2") << QStringLiteral("Привет");
    QTest::newRow("koi8-r read as koi8-r")
        << "KOI8-R" << QByteArray("\xCD\xC9\xD2") << QStringLiteral("мир");
    QTest::newRow("ascii") << "windows-1251" << QByteArray("hi") << QStringLiteral("hi");
    // With UTF-8 as the fallback there is no second decoding, so the invalid byte becomes U+FFFD
    // while the letters around it survive.
    QTest::newRow("utf-8 legacy: not utf-8 shows replacement")
        << "UTF-8" << QByteArray("a\xFFz") << QStringLiteral("a\uFFFDz");
  }
  void decodesEachTextByItsForm() {
    QFETCH(QString, legacy);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(DecodeMixed(bytes.toStdString(), TCodec(legacy.toStdString())), text);
  }

  // The fallback code page: windows-1251 unless set; never UTF-8, never an unknown name.
  void fallbackCodePage() {
    // With nothing configured, the default is windows-1251.
    QCOMPARE(TCodec::ConfiguredFallback().Name(), std::string("windows-1251"));
    QSettings settings("Quorin", "Quorin");
    settings.setValue("text/fallbackcodepage", "KOI8-R");
    settings.sync();
    QCOMPARE(TCodec::ConfiguredFallback().Name(), std::string("KOI8-R"));
    // The environment variable wins over the stored setting.
    qputenv("QUORIN_FALLBACK_CODEPAGE", "ISO-8859-5");
    QCOMPARE(TCodec::ConfiguredFallback().Name(), std::string("ISO-8859-5"));
    for (const char* bad : {"UTF-8", "no-such-code-page"}) {
      qputenv("QUORIN_FALLBACK_CODEPAGE", bad);
      QString warning;
      // A rejected value falls back to windows-1251, not to the KOI8-R still in the settings, and
      // must leave a warning.
      QCOMPARE(TCodec::ConfiguredFallback(&warning).Name(), std::string("windows-1251"));
      QVERIFY2(!warning.isEmpty(), bad);
    }
  }

  // The window reads both kinds of text in either mode, and still sends in its code page.
  void windowShowsBothEncodings_data() {
    QTest::addColumn<QByteArray>("codePage");
    // Only outgoing text follows the window's code page, so each row expects different bytes for
    // the same typed word.
    QTest::addColumn<QByteArray>("sent");  // "мир" as the window writes it
    QTest::newRow("utf-8") << QByteArray("UTF-8") << QByteArray("\xD0\xBC\xD0\xB8\xD1\x80");
    QTest::newRow("windows-1251") << QByteArray("windows-1251") << QByteArray("\xEC\xE8\xF0");
  }
  void windowShowsBothEncodings() {
    QFETCH(QByteArray, codePage);
    QFETCH(QByteArray, sent);
    // The variable is set before the rig is built, and init clears it again before the next row.
    qputenv("QUORIN_CODEPAGE", codePage);
    TWindowRig rig("me");
    QVERIFY(rig.Connect());
    // Message bodies and nicks in both encodings arrive in one session to show that each line is
    // decoded on its own.
    QVERIFY(rig.Feed({
        ":me!u@h JOIN #wc",
        ":ann!a@h PRIVMSG #wc :\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",  // UTF-8
        ":bob!b@h PRIVMSG #wc :\xCF\xF0\xE8\xE2\xE5\xF2",                          // windows-1251
        ":\xD0\xB6\xD0\xB5\xD0\xBD\xD1\x8F!j@h JOIN #wc",                          // a UTF-8 nick
        ":\xC2\xE0\xED\xFF!v@h JOIN #wc",  // a windows-1251 nick
    }));
    rig.Type(QStringLiteral("мир"));
    QVERIFY(rig.Server.WaitForLine("PRIVMSG #wc :" + sent.toStdString()));
    // mid(2) drops the first two log lines, the connect and our own join, leaving only the lines
    // these rows produce.
    QCOMPARE(LogLines(rig.Form).mid(2),
             (QStringList{QStringLiteral("ann> Привет"), QStringLiteral("bob> Привет"),
                          QStringLiteral("женя has joined #wc"),
                          QStringLiteral("Ваня has joined #wc"), QStringLiteral("me> мир")}));
    QVERIFY(rig.Errors.isEmpty());
  }
};

// The macro supplies the test entry point for this class.
QUORIN_APP_TEST(MixedEncodingTest);
#include "MixedEncodingTest.moc"
