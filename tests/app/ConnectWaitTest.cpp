// The window while a connect waits for a host that never answers, or for a TLS server that never
// answers the handshake: it goes on handling its events, turns away clicks that would re-enter
// the connect, ends the connect when closed, and shows the error box when the connect runs out
// of time.
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "AppTests.h"
#include "SilentPeer.h"
#include "UnansweredPort.h"

namespace {

// A shown window pointed at a loopback port whose connects hang, or (ATls) at the "+PORT" of a
// peer that takes the connection and never answers the TLS handshake.
struct TSilentRig {
  UnansweredPort Silent;
  SilentPeer TlsPeer;
  const bool Tls;
  TForm1 Form;
  QStringList Errors;
  int Connecting = 0;  // how many times the state went to lsConnecting
  int WaitDepth = 0;   // connect waits running inside each other now
  int MaxWaitDepth = 0;

  explicit TSilentRig(bool ATls) : Tls(ATls) {
    Form.ErrorReporter = [this](const QString& AMessage) { Errors.append(AMessage); };
    Form.Eserver->setText(QStringLiteral("127.0.0.1"));
    Form.Eport->setText(ATls ? "+" + QString::number(TlsPeer.Port())
                             : QString::number(Silent.Port()));
    Form.Enick->setText(QStringLiteral("me"));
    Form.irc.OnStateChange = [this](TObject*) {
      if (Form.irc.State() == lsConnecting) ++Connecting;
    };
    // Wraps the window's wait hook: a connect begun inside another one's wait shows as a depth
    // of two.
    Form.irc.OnConnectWait = [this, windowWait = Form.irc.OnConnectWait](TObject* ASender) {
      MaxWaitDepth = std::max(MaxWaitDepth, ++WaitDepth);
      const struct TLeave {
        int& FDepth;
        ~TLeave() { --FDepth; }
      } leave{WaitDepth};
      windowWait(ASender);
    };
    Form.show();
  }

  // Whether the wait has reached the TLS handshake: the peer has our first handshake record's
  // start. Always true for the plain connect. Main thread, between slices of the wait.
  bool HandshakeStarted() {
    if (!Tls) return true;
    if (!Accepted) Accepted = TlsPeer.Accept(0);
    if (Accepted && Hello.size() < 3) Hello += TlsPeer.Read(3 - Hello.size(), 20);
    return Hello.size() >= 3;
  }

  bool Accepted = false;
  std::string Hello;
};

// The two waits: the TCP connect to a host that never answers, the TLS handshake with a server
// that never answers.
void AddWaitRows() {
  QTest::addColumn<bool>("tls");
  QTest::newRow("tcp connect") << false;
  QTest::newRow("tls handshake") << true;
}

}  // namespace

class ConnectWaitTest : public QObject {
  Q_OBJECT

 private slots:
  // While the connect waits: a timer fires, keys typed into the boxes arrive, Connect and
  // Change nick are not taken, the window repaints; closing the window ends the connect with no
  // error box. The long time limit only bounds the test should the close not end it.
  void closingEndsAPendingConnect_data() { AddWaitRows(); }
  void closingEndsAPendingConnect() {
    QFETCH(bool, tls);
    TSilentRig rig(tls);
    rig.Form.ConnectTimeoutMs = 30000;
    int ticks = 0;
    int paints = 0;
    bool pendingSeen = false;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
      if (!rig.Form.ConnectPending()) return;
      pendingSeen = true;
      switch (++ticks) {
        case 1:
          QTest::keyClicks(rig.Form.Echan, QStringLiteral("2"));
          QTest::keyClicks(rig.Form.Enick, QStringLiteral("_x"));
          break;
        case 2:
          QTest::mouseClick(rig.Form.Button1, Qt::LeftButton);  // not taken
          QTest::mouseClick(rig.Form.Button3, Qt::LeftButton);  // not taken
          QTest::mouseClick(rig.Form.Button2, Qt::LeftButton);  // not taken
          break;
        case 3:
          paints = 0;
          rig.Form.Memo1->viewport()->installEventFilter(this);
          FPaints = &paints;
          rig.Form.Memo1->viewport()->update();
          break;
        default:
          if (paints > 0 && rig.HandshakeStarted()) rig.Form.close();
          break;
      }
    });
    ticker.start(10);
    QTest::mouseClick(rig.Form.Button1, Qt::LeftButton);
    ticker.stop();
    FPaints = nullptr;

    QVERIFY(pendingSeen);
    QVERIFY(ticks >= 4);
    QVERIFY(paints > 0);
    QVERIFY(!rig.Form.ConnectPending());
    QVERIFY(!rig.Form.isVisible());
    QCOMPARE(rig.Errors, QStringList());  // ended by the close, not by the time limit
    QCOMPARE(rig.Connecting, 1);
    QCOMPARE(rig.MaxWaitDepth, 1);  // Connect was not re-entered
    QVERIFY(!rig.Form.irc.Connected());
    QCOMPARE(rig.Form.irc.State(), lsConnecting);
    QCOMPARE(rig.Form.Echan->text(), QStringLiteral("#wc2"));
    QCOMPARE(rig.Form.Enick->text(), QStringLiteral("me_x"));
    QCOMPARE(rig.Form.irc.Nick(), std::string("me"));  // Change nick was not taken
    QVERIFY(LogLines(rig.Form).isEmpty());             // no Join ran after the connect
    if (tls) {
      QCOMPARE(rig.Hello.substr(0, 2), std::string("\x16\x03", 2));  // a TLS handshake record
      QVERIFY(rig.TlsPeer.WaitForClose());  // the connection was closed, not left open
    }
  }

  // Past the time limit the connect fails with the error box, and Join does not run; the
  // buttons work again afterwards. Over TLS the limit covers the handshake too, long before
  // the handshake's own limit.
  void connectTimesOut_data() {
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("error");
    QTest::newRow("tcp connect") << false << "Connection timed out";
    QTest::newRow("tls handshake") << true << "TLS: handshake timed out";
  }
  void connectTimesOut() {
    QFETCH(bool, tls);
    QFETCH(QString, error);
    TSilentRig rig(tls);
    rig.Form.irc.SetTLSHandshakeTimeout(30000);
    int waits = 0;
    // Fails a build whose limit misses the handshake well before the handshake's own limit: its
    // error differs from the one expected.
    const auto fallback = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    rig.Form.irc.OnConnectWait = [&, windowWait = rig.Form.irc.OnConnectWait](TObject* ASender) {
      if (rig.HandshakeStarted()) ++waits;
      if (std::chrono::steady_clock::now() > fallback) throw std::runtime_error("fallback");
      windowWait(ASender);
    };
    rig.Form.ConnectTimeoutMs = 300;
    QTest::mouseClick(rig.Form.Button1, Qt::LeftButton);
    QCOMPARE(rig.Errors, QStringList{error});
    QVERIFY(waits > 0);
    QVERIFY(!rig.Form.ConnectPending());
    QVERIFY(LogLines(rig.Form).isEmpty());

    FakeServer server;
    rig.Form.Eport->setText(QString::number(server.Port()));
    QTest::mouseClick(rig.Form.Button1, Qt::LeftButton);
    QVERIFY(server.WaitForLine("JOIN #wc"));
    QCOMPARE(rig.Errors.size(), 1);
    QCOMPARE(LogLines(rig.Form), QStringList{"Connected to server 127.0.0.1"});
  }

  // The stored time limit is the one the window uses.
  void storedTimeLimit() {
    TForm1 form;
    QCOMPARE(form.ConnectTimeoutMs, 20000);
  }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (FPaints != nullptr && AEvent->type() == QEvent::Paint) ++*FPaints;
    return QObject::eventFilter(AWatched, AEvent);
  }

 private:
  int* FPaints = nullptr;
};

QUORIN_APP_TEST(ConnectWaitTest);
#include "ConnectWaitTest.moc"
