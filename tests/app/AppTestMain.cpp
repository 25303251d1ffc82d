// Runs the registered Qt Test classes of the window, with private settings and the Qt hand-over.
//
//   app_tests                          every class, every test function
//   app_tests ClassName [qtest args]   that class alone; "WindowTest" or "window" (the class name
//                                      without its "Test" ending, any letter case) both select it
//   app_tests [qtest args]             every class, with Qt Test's own arguments
#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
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

// Whether AArgument names the test class AClassName: whole, or without its "Test" ending,
// letter case ignored.
bool NamesClass(const QString& AArgument, const QString& AClassName) {
  if (AArgument.isEmpty()) return false;
  if (AArgument.compare(AClassName, Qt::CaseInsensitive) == 0) return true;
  return (AArgument + QStringLiteral("Test")).compare(AClassName, Qt::CaseInsensitive) == 0;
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
  qunsetenv("QUORIN_FALLBACK_CODEPAGE");
  qunsetenv("QUORIN_TLS_CAFILE");
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  QTemporaryDir settingsDir;
  if (!settingsDir.isValid()) return 1;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
  QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, settingsDir.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, settingsDir.path());

  // A first argument that names a class selects it; Qt Test gets the arguments after it.
  const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  std::vector<std::unique_ptr<QObject>> selected;
  for (TTestFactory factory : Factories()) {
    std::unique_ptr<QObject> test(factory());
    if (NamesClass(first, QString::fromLatin1(test->metaObject()->className())))
      selected.push_back(std::move(test));
  }
  std::vector<char*> arguments(argv, argv + argc);
  if (!selected.empty()) {
    arguments.erase(arguments.begin() + 1);
  } else {
    for (TTestFactory factory : Factories()) selected.emplace_back(factory());
  }

  int failed = 0;
  {
    TQtHandOver handOver;
    for (std::unique_ptr<QObject>& test : selected) {
      failed += QTest::qExec(test.get(), static_cast<int>(arguments.size()), arguments.data());
      test.reset();
    }
    if (!WaitForThreads(5000)) {
      qWarning("reader threads still running after the tests");
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
