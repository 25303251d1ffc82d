// Program start: the application object, the window, the event loop.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <stdexcept>

#include "CommandLine.h"
#include "Locale.h"
#include "QtHandOver.h"
#include "Thread.h"
#include "Unit1.h"

namespace {

// --help and --version answer before the application object exists, so that they work without
// a display. Arguments that only Qt understands (-platform ...) leave this to the full parse.
bool AnsweredWithoutWindow(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  TStartOptions options;
  try {
    options = ParseCommandLine(args);
  } catch (const std::invalid_argument&) {
    return false;
  }
  if (options.Help) {
    std::fputs(qPrintable(Usage()), stdout);
    return true;
  }
  if (options.Version) {
    std::fputs(qPrintable(VersionText()), stdout);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnsweredWithoutWindow(argc, argv)) return 0;
  InitLocale();  // before any thread exists
  QApplication app(argc, argv);

  TStartOptions options;
  try {
    options = ParseCommandLine(QApplication::arguments().mid(1));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "quorin: %s\n\n%s", e.what(), qPrintable(Usage()));
    return 2;
  }
  if (options.Help) {
    std::fputs(qPrintable(Usage()), stdout);
    return 0;
  }
  if (options.Version) {
    std::fputs(qPrintable(VersionText()), stdout);
    return 0;
  }

  int result = 0;
  {
    TQtHandOver handOver;
    {
      TForm1 form;
      if (options.Host) form.Eserver->setText(*options.Host);
      if (options.Port) form.Eport->setText(*options.Port);
      if (options.Channel) form.Echan->setText(*options.Channel);
      if (options.Nick) form.Enick->setText(*options.Nick);
      form.show();
      if (options.Connect) QTimer::singleShot(0, form.Button1, &QPushButton::click);
      if (!options.ScreenshotFile.isEmpty()) {
        QTimer::singleShot(options.ScreenshotAfterMs, &form, [&] {
          const bool saved = form.grab().save(options.ScreenshotFile);
          if (!saved)
            std::fprintf(stderr, "quorin: cannot write %s\n", qPrintable(options.ScreenshotFile));
          QApplication::exit(saved ? 0 : 1);
        });
      }
      result = QApplication::exec();
    }  // the window and its component go: an open connection is closed
    // Let the reader of the closed connection end before the hand-over hook goes.
    WaitForThreads(2000);
  }
  return result;
}
