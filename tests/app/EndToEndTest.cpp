// The window and a second component talk in #wc through a real IRC server (ngircd).
#include <QTest>

#include "AppTests.h"
#include "NgircdServer.h"

class EndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void windowAndComponentTalk() {
    NgircdServer server;
    if (!server.Started())
      QSKIP(qPrintable("no ngircd: " + QString::fromStdString(server.Error())));

    // ann: a bare component on the same main thread, pumped by Qt's event loop like the window.
    TPeerClient peer(server.Port(), "ann");
    TIdIRC& ann = peer.Irc;
    QStringList annSawJoin;
    ann.OnJoin = [&](TObject*, TIdIRCUser* AUser, TIdIRCChannel*) {
      annSawJoin.append(QString::fromStdString(AUser->Nick()));
    };
    ann.Connect();
    QTRY_VERIFY_WITH_TIMEOUT(ann.State() == lsRegistered, 10000);
    ann.JoinChannel("#wc", "");
    QTRY_VERIFY_WITH_TIMEOUT(peer.Joined, 10000);

    // The test server has no password and refuses any PASS: an empty override sends none.
    qputenv("QUORIN_PASSWORD", "");
    TForm1 form;
    qunsetenv("QUORIN_PASSWORD");
    QStringList errors;
    form.ErrorReporter = [&](const QString& AMessage) { errors.append(AMessage); };
    form.Eserver->setText("127.0.0.1");
    form.Eport->setText(QString::number(server.Port()));
    form.Enick->setText("Pellak");
    form.show();
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    QTRY_VERIFY_WITH_TIMEOUT(annSawJoin.contains("Pellak"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(form.ListBox1->count(), 2, 10000);
    QCOMPARE(form.ListBox1->item(0)->text(), QStringLiteral("Pellak"));
    QCOMPARE(form.ListBox1->item(1)->text(), QStringLiteral("ann"));

    ann.SendPrivMsg("#wc", Utf8(QStringLiteral("привет, Pellak")));
    form.Edit5->setText("hi ann");
    QTest::keyClick(form.Edit5, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(peer.Heard.contains("Pellak@#wc> hi ann"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(LogLines(form).contains(QStringLiteral("ann> привет, Pellak")), 10000);
    ann.PartChannel("#wc", "bye");
    QTRY_VERIFY_WITH_TIMEOUT(LogLines(form).contains("ann has left #wc"), 10000);

    const QStringList log = LogLines(form);
    QCOMPARE(log.mid(0, 2), (QStringList{"Connected to server 127.0.0.1", "Joined to #wc"}));
    QVERIFY(log.contains("Pellak> hi ann"));
    QVERIFY(errors.isEmpty());
  }
};

QUORIN_APP_TEST(EndToEndTest);
#include "EndToEndTest.moc"
