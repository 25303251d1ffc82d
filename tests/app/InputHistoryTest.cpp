// The input line's history: Up and Down walk the lines entered in this run, as in a shell.
#include <QTest>

#include "AppTests.h"
#include "InputHistory.h"

class InputHistoryTest : public QObject {
  Q_OBJECT

 private slots:
  // A walk as a string of steps: "^" Up, "v" Down; each step's shown text, "-" for no change.
  void walk_data() {
    QTest::addColumn<QStringList>("entered");
    QTest::addColumn<QString>("typing");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("nothing entered") << QStringList() << "draft"
                                     << "^v" << QStringList{"-", "-"};
    QTest::newRow("back to the oldest and no further")
        << QStringList{"one", "two", "three"} << ""
        << "^^^^" << QStringList{"three", "two", "one", "-"};
    QTest::newRow("forth past the newest gives the empty line")
        << QStringList{"one", "two"} << ""
        << "^^vvv" << QStringList{"two", "one", "two", "", "-"};
    QTest::newRow("forth past the newest gives what was being typed")
        << QStringList{"one", "two"} << "half a li"
        << "^v" << QStringList{"two", "half a li"};
    QTest::newRow("empty lines and repeats of the newest are not kept")
        << QStringList{"a", "", "b", "b", "a"} << ""
        << "^^^^" << QStringList{"a", "b", "a", "-"};
  }
  void walk() {
    QFETCH(QStringList, entered);
    QFETCH(QString, typing);
    QFETCH(QString, steps);
    QFETCH(QStringList, shown);
    TInputHistory history;
    for (const QString& line : entered) history.Add(line);
    QString box = typing;
    QStringList got;
    for (const QChar step : steps) {
      const std::optional<QString> line =
          step == QLatin1Char('^') ? history.Older(box) : history.Newer();
      got.append(line ? *line : QStringLiteral("-"));
      if (line) box = *line;
    }
    QCOMPARE(got, shown);
  }

  // Entering a line starts the walk again after it.
  void enterRestartsTheWalk() {
    TInputHistory history;
    history.Add("one");
    history.Add("two");
    QCOMPARE(history.Older(""), std::optional<QString>("two"));
    QCOMPARE(history.Older("two"), std::optional<QString>("one"));
    history.Add("one");  // sent again from the history
    QCOMPARE(history.Older(""), std::optional<QString>("one"));
    QCOMPARE(history.Older("one"), std::optional<QString>("two"));
  }

  // The oldest lines go beyond the limit.
  void bounded() {
    TInputHistory history;
    const int total = int(TInputHistory::kLimit) + 5;
    for (int i = 0; i < total; ++i) history.Add(QString::number(i));
    QCOMPARE(history.Count(), TInputHistory::kLimit);
    std::optional<QString> oldest;
    for (std::optional<QString> line = history.Older(""); line; line = history.Older(*line))
      oldest = line;
    QCOMPARE(oldest, std::optional<QString>(QString::number(total - int(TInputHistory::kLimit))));
  }

  // In the window: the keys recall lines sent, Enter sends the recalled line as it stands, and
  // Down brings back what was being typed.
  void windowKeys() {
    TWindowRig rig("me");
    QVERIFY(rig.Connect());
    rig.Type("first");
    rig.Type("second");
    QVERIFY(rig.Server.WaitForLine("PRIVMSG #wc :second"));
    QLineEdit* input = rig.Form.Edit5;
    rig.Type("unfinished", Qt::Key_Up);
    QCOMPARE(input->text(), QStringLiteral("second"));
    QCOMPARE(input->cursorPosition(), 6);
    QTest::keyClick(input, Qt::Key_Up);
    QCOMPARE(input->text(), QStringLiteral("first"));
    QTest::keyClick(input, Qt::Key_Up);  // nothing older
    QCOMPARE(input->text(), QStringLiteral("first"));
    QTest::keyClick(input, Qt::Key_Down);
    QCOMPARE(input->text(), QStringLiteral("second"));
    QTest::keyClick(input, Qt::Key_Down);
    QCOMPARE(input->text(), QStringLiteral("unfinished"));

    QTest::keyClick(input, Qt::Key_Up);
    QTest::keyClick(input, Qt::Key_Up);
    rig.Type(" again");  // edit the recalled line, then Enter sends it
    QVERIFY(rig.Server.WaitForLine("PRIVMSG #wc :first again"));
    QCOMPARE(input->text(), QString());
    QCOMPARE(LogLines(rig.Form).mid(1),
             (QStringList{"me> first", "me> second", "me> first again"}));
    QTest::keyClick(input, Qt::Key_Up);
    QCOMPARE(input->text(), QStringLiteral("first again"));
    QTest::keyClick(input, Qt::Key_Down);
    QCOMPARE(input->text(), QString());
    QVERIFY(rig.Errors.isEmpty());
  }
};

QUORIN_APP_TEST(InputHistoryTest);
#include "InputHistoryTest.moc"
