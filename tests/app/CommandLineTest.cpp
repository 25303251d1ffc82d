// The program's arguments: irc:// addresses, --nick, --version and the screenshot options.
#include <QTest>
#include <stdexcept>

#include "AppTests.h"
#include "CommandLine.h"

class CommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  void readsArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("host");  // "-" for not given
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("nick");
    QTest::newRow("nothing") << QStringList() << "-"
                             << "-"
                             << "-"
                             << "-";
    QTest::newRow("host only") << QStringList{"irc://irc.libera.chat"} << "irc.libera.chat"
                               << "-"
                               << "-"
                               << "-";
    QTest::newRow("channel gets #") << QStringList{"irc://host/wc"} << "host"
                                    << "-"
                                    << "#wc"
                                    << "-";
    QTest::newRow("%23 decoded") << QStringList{"irc://host:6697/%23wc"} << "host"
                                 << "6697"
                                 << "#wc"
                                 << "-";
    QTest::newRow("# as fragment") << QStringList{"irc://127.0.0.1:7000/#wc"} << "127.0.0.1"
                                   << "7000"
                                   << "#wc"
                                   << "-";
    QTest::newRow("& channel kept") << QStringList{"irc://host/%26local"} << "host"
                                    << "-"
                                    << "&local"
                                    << "-";
    QTest::newRow("flags after comma dropped") << QStringList{"irc://host/wc,needkey"} << "host"
                                               << "-"
                                               << "#wc"
                                               << "-";
    QTest::newRow("utf-8 channel") << QStringList{"irc://host/%D0%BC%D0%B8%D1%80"} << "host"
                                   << "-" << QStringLiteral("#мир") << "-";
    QTest::newRow("ipv6 host") << QStringList{"irc://[::1]:6667/wc"} << "::1"
                               << "6667"
                               << "#wc"
                               << "-";
    QTest::newRow("nick") << QStringList{"--nick", QStringLiteral("Пелл")} << "-"
                          << "-"
                          << "-" << QStringLiteral("Пелл");
    QTest::newRow("all") << QStringList{"--nick", "ann", "irc://h:1/x", "--connect"} << "h"
                         << "1"
                         << "#x"
                         << "ann";
  }
  void readsArguments() {
    QFETCH(QStringList, args);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, channel);
    QFETCH(QString, nick);
    const TStartOptions options = ParseCommandLine(args);
    const auto shown = [](const std::optional<QString>& AValue) {
      return AValue ? *AValue : QStringLiteral("-");
    };
    QCOMPARE(shown(options.Host), host);
    QCOMPARE(shown(options.Port), port);
    QCOMPARE(shown(options.Channel), channel);
    QCOMPARE(shown(options.Nick), nick);
    QCOMPARE(options.Connect, args.contains("--connect"));
  }

  void screenshotOptions() {
    const TStartOptions options =
        ParseCommandLine({"--connect", "--screenshot", "/tmp/x.png", "--after", "2500"});
    QVERIFY(options.Connect);
    QCOMPARE(options.ScreenshotFile, QStringLiteral("/tmp/x.png"));
    QCOMPARE(options.ScreenshotAfterMs, 2500);
    QVERIFY(ParseCommandLine({"--help"}).Help);
  }

  void versionOption() {
    QVERIFY(ParseCommandLine({"--version"}).Version);
    QVERIFY(!ParseCommandLine({"--help"}).Version);
    // The version comes from the build's project() line, passed in by the test's CMakeLists.
    QCOMPARE(VersionText(), QStringLiteral("quorin " QUORIN_TEST_PROJECT_VERSION "\n"));
  }

  void refusesBadArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown option") << QStringList{"--bogus"};
    QTest::newRow("nick without value") << QStringList{"--nick"};
    QTest::newRow("empty nick") << QStringList{"--nick", ""};
    QTest::newRow("other scheme") << QStringList{"ircs://host/wc"};
    QTest::newRow("no host") << QStringList{"irc:///wc"};
    QTest::newRow("bad port") << QStringList{"irc://host:66a7/wc"};
    QTest::newRow("port 0") << QStringList{"irc://host:0/wc"};
    QTest::newRow("two addresses") << QStringList{"irc://a/x", "irc://b/y"};
    QTest::newRow("negative delay") << QStringList{"--after", "-5"};
    QTest::newRow("plain word") << QStringList{"irc.libera.chat"};
  }
  void refusesBadArguments() {
    QFETCH(QStringList, args);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ParseCommandLine(args));
  }
};

QUORIN_APP_TEST(CommandLineTest);
#include "CommandLineTest.moc"
