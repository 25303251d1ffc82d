// The window over TLS through a real IRC server (ngircd) with a certificate made for the test: a
// "+PORT" connect that trusts the test's certificate authority through the window's setting,
// messages both ways with a plain client, and the error box when verification fails.
#include <QTest>

#include "AppTests.h"
#include "NgircdServer.h"
#include "TestCertificates.h"

namespace {

const TestCertificates& Certificates() {
  return TestCertificates::Shared();
}

NgircdTLS ServerWith(const TestKeyPair& APair) {
  return {APair.CertFile, APair.KeyFile, Certificates().DHFile()};
}

// A window made with QUORIN_TLS_CAFILE set to ACAFile (unset when empty) and no password (the
// test server refuses any PASS), connecting to "+PORT" of AServer on 127.0.0.1 as Pellak.
struct TTlsWindow {
  TForm1* Form = nullptr;
  QStringList Errors;

  TTlsWindow(const NgircdServer& AServer, const QString& ACAFile) {
    qputenv("QUORIN_PASSWORD", "");
    if (!ACAFile.isEmpty()) qputenv("QUORIN_TLS_CAFILE", ACAFile.toLocal8Bit());
    Form = new TForm1;
    qunsetenv("QUORIN_TLS_CAFILE");
    qunsetenv("QUORIN_PASSWORD");
    Form->ErrorReporter = [this](const QString& AMessage) { Errors.append(AMessage); };
    Form->Eserver->setText("127.0.0.1");
    Form->Eport->setText("+" + QString::number(AServer.TLSPort()));
    Form->Enick->setText("Pellak");
    Form->show();
  }
  ~TTlsWindow() { delete Form; }
  TTlsWindow(const TTlsWindow&) = delete;
  TTlsWindow& operator=(const TTlsWindow&) = delete;
};

}  // namespace

class TlsEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (!Certificates().Made())
      QSKIP(qPrintable("no test certificates: " + QString::fromStdString(Certificates().Error())));
  }

  // The window in #wc over TLS, ann in plain text on the same server: joins, parts and messages
  // both ways show in the log as they do without TLS.
  void talkOverTls() {
    NgircdServer server(ServerWith(Certificates().Server()));
    if (!server.Started())
      QSKIP(qPrintable("no ngircd: " + QString::fromStdString(server.Error())));

    TTlsWindow window(server, QString::fromStdString(Certificates().CAFile()));
    TForm1& form = *window.Form;
    QCOMPARE(form.irc.TLSCAFile(), Certificates().CAFile());
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QVERIFY2(window.Errors.isEmpty(), qPrintable(window.Errors.join('\n')));
    QVERIFY(form.irc.UseTLS());
    QTRY_VERIFY_WITH_TIMEOUT(LogLines(form).contains("Joined to #wc"), 10000);

    // ann: a bare component on the plain port, pumped by Qt's event loop like the window.
    TPeerClient peer(server.Port(), "ann");
    TIdIRC& ann = peer.Irc;
    ann.Connect();
    QTRY_VERIFY_WITH_TIMEOUT(ann.State() == lsRegistered, 10000);
    ann.JoinChannel("#wc", "");
    QTRY_VERIFY_WITH_TIMEOUT(peer.Joined, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(LogLines(form).contains("ann has joined #wc"), 10000);

    ann.SendPrivMsg("#wc", Utf8(QStringLiteral("привет через TLS")));
    QTRY_VERIFY_WITH_TIMEOUT(LogLines(form).contains(QStringLiteral("ann> привет через TLS")),
                             10000);
    form.Edit5->setText("sealed hello");
    QTest::keyClick(form.Edit5, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(peer.Heard.contains("Pellak@#wc> sealed hello"), 10000);
    ann.PartChannel("#wc", "bye");
    QTRY_VERIFY_WITH_TIMEOUT(LogLines(form).contains("ann has left #wc"), 10000);

    QCOMPARE(LogLines(form),
             (QStringList{"Connected to server 127.0.0.1", "Joined to #wc", "ann has joined #wc",
                          QStringLiteral("ann> привет через TLS"), "Pellak> sealed hello",
                          "ann has left #wc"}));
    QVERIFY(window.Errors.isEmpty());
    ann.Disconnect(true);
  }

  // A certificate the window cannot accept fails the connect with an error box that says that
  // verification failed and why; nothing is logged and nothing stays connected.
  void verificationFailureShowsTheErrorBox_data() {
    QTest::addColumn<bool>("otherHost");  // the certificate names another host, else ours
    QTest::addColumn<bool>("trustCA");    // the window trusts the test's authority
    QTest::addColumn<QString>("error");
    QTest::newRow("another host's certificate")
        << true << true << "TLS: certificate verify failed (IP address mismatch)";
    QTest::newRow("an untrusted authority")
        << false << false << "TLS: certificate verify failed (unknown issuer)";
  }
  void verificationFailureShowsTheErrorBox() {
    QFETCH(bool, otherHost);
    QFETCH(bool, trustCA);
    QFETCH(QString, error);
    NgircdServer ircd(ServerWith(otherHost ? Certificates().WrongHost() : Certificates().Server()));
    if (!ircd.Started()) QSKIP(qPrintable("no ngircd: " + QString::fromStdString(ircd.Error())));

    TTlsWindow window(ircd, trustCA ? QString::fromStdString(Certificates().CAFile()) : QString());
    QTest::mouseClick(window.Form->Button1, Qt::LeftButton);
    QCOMPARE(window.Errors, QStringList{error});
    QVERIFY(!window.Form->irc.Connected());
    QVERIFY(!window.Form->ConnectPending());
    QVERIFY(LogLines(*window.Form).isEmpty());
  }
};

QUORIN_APP_TEST(TlsEndToEndTest);
#include "TlsEndToEndTest.moc"
