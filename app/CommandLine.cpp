// Parsing of the program's arguments.
#include "CommandLine.h"

#include <quorin/Version.h>

#include <QUrl>
#include <stdexcept>

namespace {

// Every parse error leaves through here as std::invalid_argument, whose what() is the message for
// the user.
[[noreturn]] void Fail(const QString& AMessage) {
  throw std::invalid_argument(AMessage.toStdString());
}

// irc://HOST[:PORT][/CHANNEL] and ircs://HOST[:PORT][/CHANNEL], as desktop IRC clients take
// them. An ircs address fills the port box in its TLS form, "+PORT" (6697 when not given).
void ReadIrcUrl(const QString& AText, TStartOptions& AOptions) {
  // StrictMode makes QUrl reject malformed input instead of repairing it, so a bad address fails
  // the isValid() check below.
  const QUrl url(AText, QUrl::StrictMode);
  // The scheme is compared in lower case, matching the case-insensitive prefix test in
  // ParseCommandLine.
  const QString scheme = url.scheme().toLower();
  const bool tls = scheme == QLatin1String("ircs");
  if (!url.isValid() || (scheme != QLatin1String("irc") && !tls) || url.host().isEmpty())
    Fail("Not an irc://HOST[:PORT]/CHANNEL or ircs://HOST[:PORT]/CHANNEL address: " + AText);
  AOptions.Host = url.host();
  // An explicit ":0" gives port() 0 and is refused here, before the default below can replace an
  // absent port.
  if (url.port() == 0) Fail("Port 0 in " + AText);
  const int port = url.port(tls ? 6697 : -1);
  if (port != -1) AOptions.Port = (tls ? QStringLiteral("+") : QString()) + QString::number(port);
  // "#" starts a URL fragment, so irc://host/#wc arrives as an empty path and the fragment "wc".
  QString channel = url.path(QUrl::FullyDecoded).mid(1);
  if (channel.isEmpty() && url.hasFragment()) channel = "#" + url.fragment(QUrl::FullyDecoded);
  // Flags after a comma (irc://host/wc,needkey) are not used.
  channel = channel.section(',', 0, 0);
  if (channel.isEmpty()) return;
  // Names already starting with a channel prefix are kept: "wc" becomes "#wc", while "&local"
  // stays as it is.
  if (!QString("#&+!").contains(channel.front())) channel.prepend('#');
  AOptions.Channel = channel;
}

}  // namespace

// Arguments are read once, left to right; a repeated option overwrites the earlier value.
TStartOptions ParseCommandLine(const QStringList& AArgs) {
  TStartOptions options;
  bool haveUrl = false;
  for (qsizetype i = 0; i < AArgs.size(); ++i) {
    const QString& arg = AArgs[i];
    // Advancing i past the value keeps the loop from reading that value as an argument; a missing
    // value fails, naming the option.
    const auto value = [&]() -> QString {
      if (i + 1 >= AArgs.size()) Fail(arg + " needs a value");
      return AArgs[++i];
    };
    if (arg == "--nick") {
      const QString nick = value();
      if (nick.isEmpty()) Fail("--nick needs a non-empty nick");
      options.Nick = nick;
    } else if (arg == "--connect") {
      options.Connect = true;
    } else if (arg == "--screenshot") {
      options.ScreenshotFile = value();
      if (options.ScreenshotFile.isEmpty()) Fail("--screenshot needs a file name");
    } else if (arg == "--after") {
      const QString text = value();
      bool ok = false;
      // A non-number such as "1.5" leaves ok false, and a negative number is refused as well.
      options.ScreenshotAfterMs = text.toInt(&ok);
      if (!ok || options.ScreenshotAfterMs < 0) Fail("--after needs milliseconds, not " + text);
    } else if (arg == "--help" || arg == "-h") {
      options.Help = true;
    } else if (arg == "--version") {
      options.Version = true;
    } else if ((arg.startsWith("irc://", Qt::CaseInsensitive) ||
                arg.startsWith("ircs://", Qt::CaseInsensitive)) &&
               !haveUrl) {
      haveUrl = true;
      ReadIrcUrl(arg, options);
    } else {
      Fail("Unknown argument: " + arg);
    }
  }
  return options;
}

QString Usage() {
  return "Usage: quorin [irc[s]://HOST[:PORT]/CHANNEL] [--nick NICK] [--connect]\n"
         "              [--screenshot FILE [--after MS]]\n"
         "       quorin --help | --version\n"
         "  irc://...        fill the server, port and channel boxes (irc://host/wc joins #wc)\n"
         "  ircs://...       the same over TLS, port 6697 unless given (port box \"+6697\")\n"
         "  --nick NICK      fill the nick box\n"
         "  --connect        click Connect as soon as the window shows\n"
         "  --screenshot F   save a picture of the window to F after MS milliseconds\n"
         "                   (default 3000), then quit\n"
         "  --help, -h       print this text and quit\n"
         "  --version        print the version and quit\n"
         "Settings (QSettings \"Quorin\"): server/password (QUORIN_PASSWORD overrides),\n"
         "text/codepage, e.g. windows-1251 (QUORIN_CODEPAGE overrides),\n"
         "tls/cafile, extra CA certificates to trust over TLS (QUORIN_TLS_CAFILE overrides).\n";
}

QString VersionText() {
  // QUORIN_VERSION is pasted into the literal, so it must expand to a string literal.
  return QStringLiteral("quorin " QUORIN_VERSION "\n");
}
