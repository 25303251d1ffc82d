// The program's arguments: irc:// addresses, --nick, --version and the screenshot options.
#include <QTest>
#include <stdexcept>

#include "AppTests.h"
#include "CommandLine.h"
#include "Exceptions.h"
#include "PortText.h"

// Table-driven checks of ParseCommandLine, VersionText and ReadPortText; each *_data slot supplies
// rows and its partner runs once per row.
class CommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row is the argument list without the program name, plus the expected text of each option.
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
    // With no port and no path, Port and Channel stay unset rather than taking defaults.
    QTest::newRow("host only") << QStringList{"irc://irc.libera.chat"} << "irc.libera.chat"
                               << "-"
                               << "-"
                               << "-";
    // A channel name without a prefix gets "#" put in front.
    QTest::newRow("channel gets #") << QStringList{"irc://host/wc"} << "host"
                                    << "-"
                                    << "#wc"
                                    << "-";
    QTest::newRow("%23 decoded") << QStringList{"irc://host:6697/%23wc"} << "host"
                                 << "6697"
                                 << "#wc"
                                 << "-";
    // An unescaped "#" would start a URL fragment, yet it still yields the same channel as "%23".
    QTest::newRow("# as fragment") << QStringList{"irc://127.0.0.1:7000/#wc"} << "127.0.0.1"
                                   << "7000"
                                   << "#wc"
                                   << "-";
    // "&" already marks a channel, so no "#" is added.
    QTest::newRow("& channel kept") << QStringList{"irc://host/%26local"} << "host"
                                    << "-"
                                    << "&local"
                                    << "-";
    // Everything from the first comma on is dropped from the channel.
    QTest::newRow("flags after comma dropped") << QStringList{"irc://host/wc,needkey"} << "host"
                                               << "-"
                                               << "#wc"
                                               << "-";
    // The percent escapes are decoded as UTF-8 bytes before the channel is built.
    QTest::newRow("utf-8 channel") << QStringList{"irc://host/%D0%BC%D0%B8%D1%80"} << "host"
                                   << "-" << QStringLiteral("#мир") << "-";
    // The brackets around an IPv6 literal are removed from Host.
    QTest::newRow("ipv6 host") << QStringList{"irc://[::1]:6667/wc"} << "::1"
                               << "6667"
                               << "#wc"
                               << "-";
    // The ircs scheme gives the port in the port box's TLS form, "+" and a number, and 6697 when
    // the address names none.
    QTest::newRow("ircs default port")
        << QStringList{"ircs://irc.libera.chat/wc"} << "irc.libera.chat"
        << "+6697"
        << "#wc"
        << "-";
    QTest::newRow("ircs with port") << QStringList{"ircs://127.0.0.1:7000/%23wc"} << "127.0.0.1"
                                    << "+7000"
                                    << "#wc"
                                    << "-";
    // The scheme is matched regardless of letter case.
    QTest::newRow("ircs upper case") << QStringList{"IRCS://host"} << "host"
                                     << "+6697"
                                     << "-"
                                     << "-";
    QTest::newRow("nick") << QStringList{"--nick", QStringLiteral("Пелл")} << "-"
                          << "-"
                          << "-" << QStringLiteral("Пелл");
    // Options and the address may come in any order in one list.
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
    // Shows an unset optional as "-", so one comparison covers both the set and the unset case.
    const auto shown = [](const std::optional<QString>& AValue) {
      return AValue ? *AValue : QStringLiteral("-");
    };
    QCOMPARE(shown(options.Host), host);
    QCOMPARE(shown(options.Port), port);
    QCOMPARE(shown(options.Channel), channel);
    QCOMPARE(shown(options.Nick), nick);
    // Connect is expected to be true exactly when the row's arguments contain "--connect".
    QCOMPARE(options.Connect, args.contains("--connect"));
  }

  // The value of --after is a delay in milliseconds, read as an int.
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
    // --help sets Help only, never Version.
    QVERIFY(!ParseCommandLine({"--help"}).Version);
    // The version comes from the build's project() line, passed in by the test's CMakeLists.
    QCOMPARE(VersionText(), QStringLiteral("quorin " QUORIN_TEST_PROJECT_VERSION "\n"));
  }

  // Every row must make ParseCommandLine throw std::invalid_argument.
  void refusesBadArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown option") << QStringList{"--bogus"};
    QTest::newRow("nick without value") << QStringList{"--nick"};
    QTest::newRow("empty nick") << QStringList{"--nick", ""};
    QTest::newRow("other scheme") << QStringList{"https://host/wc"};
    QTest::newRow("ircs without host") << QStringList{"ircs:///wc"};
    QTest::newRow("ircs port 0") << QStringList{"ircs://host:0/wc"};
    // Inside an address the port must be plain digits; the "+" form belongs to the port box alone.
    QTest::newRow("ircs bad port") << QStringList{"ircs://host:+6697/wc"};
    QTest::newRow("no host") << QStringList{"irc:///wc"};
    QTest::newRow("bad port") << QStringList{"irc://host:66a7/wc"};
    QTest::newRow("port 0") << QStringList{"irc://host:0/wc"};
    QTest::newRow("two addresses") << QStringList{"irc://a/x", "irc://b/y"};
    QTest::newRow("negative delay") << QStringList{"--after", "-5"};
    // A bare host name without a scheme is not taken as an address.
    QTest::newRow("plain word") << QStringList{"irc.libera.chat"};
  }
  void refusesBadArguments() {
    QFETCH(QStringList, args);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ParseCommandLine(args));
  }

  // The port box: a number, or "+" and a number for TLS; anything else is the platform's
  // conversion error about the whole text.
  void portText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");  // -1: refused
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << "6667" << 6667 << false;
    QTest::newRow("tls") << "+6697" << 6697 << true;
    QTest::newRow("tls other port") << "+7000" << 7000 << true;
    // A leading "$" reads hexadecimal: 0x1A0B is 1·4096 + 10·256 + 11 = 6667, and TLS stays off.
    QTest::newRow("plain hex as before") << "$1A0B" << 6667 << false;
    // The "+" must be followed directly by a plain number, so a second sign, a letter or nothing
    // at all is refused.
    QTest::newRow("plus alone") << "+" << -1 << false;
    QTest::newRow("two pluses") << "++6697" << -1 << false;
    QTest::newRow("plus minus") << "+-6697" << -1 << false;
    QTest::newRow("tls not a number") << "+66a7" << -1 << false;
    // A blank before the "+" is not skipped.
    QTest::newRow("blank before plus") << " +6697" << -1 << false;
    QTest::newRow("plain not a number") << "66a7" << -1 << false;
    QTest::newRow("empty") << "" << -1 << false;
  }
  // A refused row must throw EConvertError whose message quotes the whole text, "+" included; for
  // "+66a7" that is "'+66a7' is not a valid integer value".
  void portText() {
    QFETCH(QString, text);
    QFETCH(int, port);
    QFETCH(bool, tls);
    const std::string bytes = text.toStdString();
    if (port < 0) {
      try {
        ReadPortText(bytes);
        // Reached only if ReadPortText returned for a text the row expects it to refuse.
        QFAIL("accepted");
      } catch (const EConvertError& e) {
        QCOMPARE(QString::fromStdString(e.Message()),
                 "'" + text + "' is not a valid integer value");
      }
      // Refused rows stop here, so the accepted-value checks below run only for rows with a port.
      return;
    }
    const TPortChoice choice = ReadPortText(bytes);
    QCOMPARE(choice.Port, port);
    QCOMPARE(choice.TLS, tls);
  }
};

// Defines a static int whose initializer adds this class's factory to the registry before main
// runs.
QUORIN_APP_TEST(CommandLineTest);
#include "CommandLineTest.moc"
