// The text codec between the window and the component: code pages, '?' and U+FFFD, settings.
#include <QSettings>
#include <QTest>
#include <stdexcept>

#include "AppTests.h"
#include "Codec.h"

class CodecTest : public QObject {
  Q_OBJECT

 private slots:
  void encodesAndDecodes_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("utf-8 nick") << "UTF-8" << QStringLiteral("Пеллактест")
                                << QByteArray(
                                       "\xD0\x9F\xD0\xB5\xD0\xBB\xD0\xBB\xD0\xB0\xD0\xBA"
                                       "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82");
    QTest::newRow("cp1251 nick") << "windows-1251" << QStringLiteral("Пеллактест")
                                 << QByteArray("\xCF\xE5\xEB\xEB\xE0\xEA\xF2\xE5\xF1\xF2");
    QTest::newRow("cp1251 part reason")
        << "windows-1251" << QStringLiteral("нехуй") << QByteArray("\xED\xE5\xF5\xF3\xE9");
    QTest::newRow("cp1251 label dash")
        << "windows-1251" << QStringLiteral("— пока") << QByteArray("\x97 \xEF\xEE\xEA\xE0");
    QTest::newRow("cp1251 reply mark")
        << "windows-1251" << QStringLiteral("bob» ") << QByteArray("bob\xBB ");
    QTest::newRow("koi8-r") << "KOI8-R" << QStringLiteral("мир") << QByteArray("\xCD\xC9\xD2");
    QTest::newRow("ascii in any code page")
        << "windows-1251" << QStringLiteral("PRIVMSG #wc :hi") << QByteArray("PRIVMSG #wc :hi");
    QTest::newRow("empty") << "windows-1251" << QString() << QByteArray();
  }
  void encodesAndDecodes() {
    QFETCH(QString, codePage);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const TCodec codec(codePage.toStdString());
    QCOMPARE(QByteArray::fromStdString(codec.FromUnicode(text)), bytes);
    QCOMPARE(codec.ToUnicode(bytes.toStdString()), text);
  }

  // A letter the code page lacks is sent as '?', one per character (also outside the BMP);
  // bytes that do not decode show as U+FFFD, and the rest of the text survives.
  void replacesWhatItCannotConvert() {
    const TCodec cp1251("windows-1251");
    QCOMPARE(cp1251.FromUnicode(QStringLiteral("日本 ok 😀!")), std::string("?? ok ?!"));
    QCOMPARE(cp1251.ToUnicode(std::string("a\x98z")), QStringLiteral("a\uFFFDz"));
    const TCodec utf8("UTF-8");
    QCOMPARE(utf8.ToUnicode(std::string("a\xFFz")), QStringLiteral("a\uFFFDz"));
    QCOMPARE(utf8.ToUnicode(std::string("\xD0")), QStringLiteral("\uFFFD"));
    // Every byte of windows-1251 but its one hole decodes and encodes back to itself.
    for (int b = 1; b < 256; ++b) {
      if (b == 0x98) continue;
      const std::string byte(1, static_cast<char>(b));
      QCOMPARE(cp1251.FromUnicode(cp1251.ToUnicode(byte)), byte);
    }
    // A long text takes the growing path of the converter.
    const QString longText = QString(QStringLiteral("щ")).repeated(100000);
    QCOMPARE(cp1251.FromUnicode(longText), std::string(100000, '\xF9'));
  }

  void refusesCodePagesThatCannotCarryIrc() {
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TCodec("no-such-code-page"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TCodec("UTF-16"));
  }

  // QUORIN_CODEPAGE beats the setting text/codepage, which beats the locale's code page; a name
  // that iconv does not know falls back to the locale's with a warning.
  void configuredCodePage() {
    QSettings settings("Quorin", "Quorin");
    QString warning;
    QCOMPARE(TCodec::Configured(&warning).Name(), TCodec::SystemCodePage());
    QVERIFY(warning.isEmpty());

    settings.setValue("text/codepage", "windows-1251");
    settings.sync();
    QCOMPARE(TCodec::Configured(&warning).Name(), std::string("windows-1251"));

    qputenv("QUORIN_CODEPAGE", "KOI8-R");
    QCOMPARE(TCodec::Configured(&warning).Name(), std::string("KOI8-R"));

    qputenv("QUORIN_CODEPAGE", "no-such-code-page");
    QCOMPARE(TCodec::Configured(&warning).Name(), TCodec::SystemCodePage());
    QVERIFY2(warning.contains("no-such-code-page"), qPrintable(warning));

    qunsetenv("QUORIN_CODEPAGE");
    settings.remove("text/codepage");
    settings.sync();
  }

  // The locale's code page; the C locale's plain ASCII counts as UTF-8.
  void systemCodePage() {
    const std::string name = TCodec::SystemCodePage();
    QVERIFY(!name.empty());
    QVERIFY(name != "ANSI_X3.4-1968");
    QCOMPARE(TCodec(name).FromUnicode(QStringLiteral("abc")), std::string("abc"));
  }
};

QUORIN_APP_TEST(CodecTest);
#include "CodecTest.moc"
