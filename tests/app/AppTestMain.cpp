// Runs every registered Qt Test class of the window, with private settings and the Qt hand-over.
#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <vector>

#include "AppTests.h"
#include "Locale.h"
#include "QtHandOver.h"
#include "Thread.h"

namespace {
std::vector<TTestFactory>& Factories() {
  static std::vector<TTestFactory> factories;
  return factories;
}
}  // namespace

int RegisterAppTest(TTestFactory AFactory) {
  Factories().push_back(AFactory);
  return static_cast<int>(Factories().size());
}

int main(int argc, char** argv) {
  InitLocale();
  // The user's own settings and environment must not change what the tests see.
  qunsetenv("QUORIN_PASSWORD");
  qunsetenv("QUORIN_CODEPAGE");
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  QTemporaryDir settingsDir;
  if (!settingsDir.isValid()) return 1;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
  QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, settingsDir.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, settingsDir.path());

  int failed = 0;
  {
    TQtHandOver handOver;
    for (TTestFactory factory : Factories()) {
      QObject* test = factory();
      failed += QTest::qExec(test, argc, argv);
      delete test;
    }
    if (!WaitForThreads(5000)) {
      qWarning("reader threads still running after the tests");
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
