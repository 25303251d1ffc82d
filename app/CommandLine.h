// The program's arguments: an irc:// address, a nick, and the options the screenshot script uses.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct TStartOptions {
  // Texts for the boxes; an unset one keeps the stored default.
  std::optional<QString> Host;
  std::optional<QString> Port;
  std::optional<QString> Channel;
  std::optional<QString> Nick;
  bool Connect = false;    // click "Connect" once the window shows
  QString ScreenshotFile;  // grab the window into this file, then quit
  int ScreenshotAfterMs = 3000;
  bool Help = false;
  bool Version = false;  // print the version and quit
};

// Reads the arguments after the program name:
//   irc://HOST[:PORT][/CHANNEL]   CHANNEL without a prefix gets "#" (irc://host/wc is #wc);
//                                  "%23wc" and "#wc" (the URL fragment) both give #wc
//   ircs://HOST[:PORT][/CHANNEL]  the same over TLS: the port text is "+PORT", "+6697" when
//                                  no port is given
//   --nick NICK   --connect   --screenshot FILE   --after MS   --help   --version
// Throws std::invalid_argument with a message for the user on anything else.
TStartOptions ParseCommandLine(const QStringList& AArgs);

// The usage text printed for --help and after an error.
QString Usage();

// The line printed for --version: "quorin " and the version of the build.
QString VersionText();
