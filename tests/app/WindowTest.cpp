// The chat window against the fake server: the stored form, every handler, and the mended faults.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "AppTests.h"

namespace {

// The names of the form's focusable controls in the order Tab visits them.
QStringList TabChain(TForm1& AForm) {
  const QList<QWidget*> controls = {AForm.Memo1,   AForm.Button1, AForm.Button2, AForm.Button3,
                                    AForm.Button4, AForm.Eserver, AForm.Echan,   AForm.Enick,
                                    AForm.Eport,   AForm.Edit5,   AForm.ListBox1};
  QStringList names;
  QWidget* w = AForm.Memo1;
  do {
    if (controls.contains(w)) names.append(w->objectName());
    w = w->nextInFocusChain();
  } while (w != AForm.Memo1 && names.size() <= controls.size());
  return names;
}

QStringList Items(const QListWidget* AList) {
  QStringList items;
  for (int i = 0; i < AList->count(); ++i) items.append(AList->item(i)->text());
  return items;
}

void ClickItem(QListWidget* AList, int ARow) {
  const QRect rect = AList->visualItemRect(AList->item(ARow));
  QTest::mouseClick(AList->viewport(), Qt::LeftButton, {}, rect.center());
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QSettings settings("Quorin", "Quorin");
    settings.clear();
    qunsetenv("QUORIN_PASSWORD");
    qunsetenv("QUORIN_CODEPAGE");
  }

  void storedForm() {
    TForm1 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Quorin 0.3 Alpha"));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(form.minimumSize(), QSize(762, 518));
    QCOMPARE(form.maximumSize(), QSize(762, 518));
    QCOMPARE(form.pos(), QPoint(281, 250));
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pixelSize(), 11);

    struct Row {
      QWidget* Control;
      QRect Geometry;
      QString Text;
    };
    const Row rows[] = {
        {form.Label1, {16, 16, 31, 13}, "Server"},
        {form.Label2, {16, 48, 39, 13}, "Channel"},
        {form.Label3, {24, 80, 22, 13}, "Nick"},
        {form.Label4, {400, 40, 142, 13}, QStringLiteral("— пока без них обойдемся...")},
        {form.Memo1, {8, 112, 617, 377}, ""},
        {form.Button1, {232, 8, 75, 25}, "Connect"},
        {form.Button2, {232, 40, 75, 25}, "Join"},
        {form.Button3, {232, 72, 75, 25}, "Change nick"},
        {form.Button4, {312, 40, 75, 25}, "Unjoin"},
        {form.Eserver, {80, 8, 89, 21}, "irc.libera.chat"},
        {form.Echan, {80, 40, 137, 21}, "#wc"},
        {form.Enick, {80, 72, 137, 21}, QStringLiteral("Пеллактест")},
        {form.Eport, {176, 8, 41, 21}, "6667"},
        {form.Edit5, {8, 496, 617, 21}, ""},
        {form.ListBox1, {640, 112, 121, 409}, ""},
    };
    for (const Row& row : rows) {
      QVERIFY(row.Control != nullptr);
      QVERIFY(row.Control->parentWidget() == &form);
      if (qobject_cast<QLabel*>(row.Control) != nullptr) {
        // A label sizes itself to its text: stored place and height, at least the stored width,
        // and never clipped.
        const QRect g = row.Control->geometry();
        QCOMPARE(g.topLeft(), row.Geometry.topLeft());
        QCOMPARE(g.height(), row.Geometry.height());
        QVERIFY(g.width() >= row.Geometry.width());
        QVERIFY(g.width() >= row.Control->sizeHint().width());
      } else {
        QCOMPARE(row.Control->geometry(), row.Geometry);
      }
      QString text;
      if (auto* l = qobject_cast<QLabel*>(row.Control)) text = l->text();
      if (auto* b = qobject_cast<QPushButton*>(row.Control)) text = b->text();
      if (auto* e = qobject_cast<QLineEdit*>(row.Control)) text = e->text();
      if (auto* m = qobject_cast<QPlainTextEdit*>(row.Control)) text = m->toPlainText();
      if (auto* lb = qobject_cast<QListWidget*>(row.Control)) text = Items(lb).join(',');
      QCOMPARE(text, row.Text);
    }
    QVERIFY(form.Memo1->isReadOnly());

    for (auto [w, name] : {std::pair<QWidget*, const char*>{form.Memo1, "Memo1"},
                           {form.Button1, "Button1"},
                           {form.Button2, "Button2"},
                           {form.Button3, "Button3"},
                           {form.Button4, "Button4"},
                           {form.Eserver, "Eserver"},
                           {form.Echan, "Echan"},
                           {form.Enick, "Enick"},
                           {form.Eport, "Eport"},
                           {form.Edit5, "Edit5"},
                           {form.ListBox1, "ListBox1"}})
      w->setObjectName(name);
    QCOMPARE(TabChain(form),
             (QStringList{"Memo1", "Button1", "Button2", "Button3", "Button4", "Eserver", "Echan",
                          "Enick", "Eport", "Edit5", "ListBox1"}));

    // The component's stored settings.
    QCOMPARE(form.irc.MaxLineAction(), maException);
    QCOMPARE(form.irc.ReadTimeout(), 0);
    QCOMPARE(form.irc.Nick(), std::string("Nick"));
    QCOMPARE(form.irc.AltNick(), std::string("OtherNick"));
    QCOMPARE(form.irc.Username(), std::string("Pellak"));
    QCOMPARE(form.irc.RealName(), std::string("Pellak"));
    QCOMPARE(form.irc.Password(), std::string("pardex482"));
    QCOMPARE(form.irc.Port(), 6667);
    QCOMPARE(form.irc.Replies().Version(), std::string("TIdIRC 1.061 by Velmora"));
    QCOMPARE(form.irc.Replies().ClientInfo(),
             std::string("TIdIRC 1.061 by Velmora Non-visual component for 32-bit Wevra."));
    QVERIFY(form.irc.UserMode().Empty());

    // Bound: the ten events of the form, OnError and OnDisconnected. Nothing that would show
    // the lines the client sends (the PASS line among them).
    QVERIFY(form.irc.OnConnected && form.irc.OnMessage && form.irc.OnNotice && form.irc.OnAction);
    QVERIFY(form.irc.OnJoin && form.irc.OnJoined && form.irc.OnPart && form.irc.OnQuit);
    QVERIFY(form.irc.OnNames && form.irc.OnUserMode && form.irc.OnError && form.irc.OnDisconnected);
    QVERIFY(!form.irc.OnSend && !form.irc.OnReceive && !form.irc.OnRaw && !form.irc.OnParted);
    QVERIFY(!form.irc.OnConnect && !form.irc.OnDisconnect && !form.irc.OnSystem);
  }

  // Connect writes PASS, NICK (the nick box in the chosen code page), USER and JOIN, and logs
  // the host; our own lines and the server's lines cross the same codec both ways.
  void textCrossesInCodePage_data() {
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("greeting");  // "привет"
    QTest::newRow("utf-8") << QByteArray("UTF-8") << QByteArray(Utf8("Пеллактест").c_str())
                           << QByteArray(Utf8("нехуй").c_str())
                           << QByteArray(Utf8("привет").c_str());
    QTest::newRow("windows-1251") << QByteArray("windows-1251")
                                  << QByteArray("\xCF\xE5\xEB\xEB\xE0\xEA\xF2\xE5\xF1\xF2")
                                  << QByteArray("\xED\xE5\xF5\xF3\xE9")
                                  << QByteArray("\xEF\xF0\xE8\xE2\xE5\xF2");
  }
  void textCrossesInCodePage() {
    QFETCH(QByteArray, codePage);
    QFETCH(QByteArray, nick);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, greeting);
    qputenv("QUORIN_CODEPAGE", codePage);
    TWindowRig rig;  // the stored nick "Пеллактест"
    QCOMPARE(rig.Form.Codec().Name(), codePage.toStdString());

    QVERIFY(rig.Connect());
    const std::vector<std::string> lines = rig.Server.ReceivedLines();
    QCOMPARE(lines.size(), std::size_t{4});
    QCOMPARE(lines[0], std::string("PASS pardex482"));
    QCOMPARE(lines[1], "NICK " + nick.toStdString());
    QVERIFY2(lines[2].rfind("USER Pellak ", 0) == 0, lines[2].c_str());
    QVERIFY2(lines[2].size() > 8 && lines[2].substr(lines[2].size() - 8) == " :Pellak",
             lines[2].c_str());
    QCOMPARE(lines[3], std::string("JOIN #wc"));
    QCOMPARE(LogLines(rig.Form), QStringList{"Connected to server 127.0.0.1"});

    rig.Server.ClearReceived();
    rig.Type(QStringLiteral("привет"));
    QVERIFY(rig.Server.WaitForLine("PRIVMSG #wc :" + greeting.toStdString()));
    QTest::mouseClick(rig.Form.Button4, Qt::LeftButton);
    QVERIFY(rig.Server.WaitForLine("PART #wc :" + reason.toStdString()));

    QVERIFY(
        rig.Feed({":ann!a@h PRIVMSG #wc :" + greeting.toStdString() + " " + nick.toStdString()}));
    QCOMPARE(LogLines(rig.Form),
             (QStringList{"Connected to server 127.0.0.1", QStringLiteral("Пеллактест> привет"),
                          QStringLiteral("ann> привет Пеллактест")}));
    QVERIFY(rig.Errors.isEmpty());
    qunsetenv("QUORIN_CODEPAGE");
  }

  // Each bound event's log line, and nothing for the events the window leaves alone.
  void eventsLog() {
    TWindowRig rig("me");
    QVERIFY(rig.Connect());
    QVERIFY(rig.Feed({
        ":srv 001 me :Welcome",
        ":me!u@h JOIN #wc",
        ":bob!b@h JOIN #wc",
        ":ann!a@h PRIVMSG #wc :hi",
        ":ann!a@h PRIVMSG me :psst",
        ":ann!a@h NOTICE #wc :note",
        ":ann!a@h PRIVMSG #wc :\x01"
        "ACTION waves\x01",
        ":srv 401 me nobody :No such nick/channel",
        ":bob!b@h NICK bobby",
        ":ann!a@h TOPIC #wc :new topic",
        ":bobby!b@h PART #wc :bye",
        ":ann!a@h QUIT :gone",
        ":me MODE me :+i",
        ":ann!a@h KICK #wc carl :out",
    }));
    QCOMPARE(LogLines(rig.Form), (QStringList{
                                     "Connected to server 127.0.0.1",
                                     "Joined to #wc",
                                     "bob has joined #wc",
                                     "ann> hi",
                                     "ann> psst",
                                     "note",
                                     "* ann waves",
                                     "bobby has left #wc",
                                     "ann has quit",
                                     "+i",
                                 }));
    QVERIFY(rig.Errors.isEmpty());
  }

  // Enter sends the input line to the channel box's channel and echoes it under the current
  // nick, whatever modifier is held; other keys only type.
  void enterSends_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
  }
  void enterSends() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    TWindowRig rig("me");
    QVERIFY(rig.Connect());
    rig.Form.Echan->setText("#other");
    rig.Type("hello world", Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(rig.Server.WaitForLine("PRIVMSG #other :hello world"));
    QCOMPARE(LogLines(rig.Form).last(), QStringLiteral("me> hello world"));
    QCOMPARE(rig.Form.Edit5->text(), QString());

    // An empty line is sent too.
    rig.Type("", Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(rig.Server.WaitForLine("PRIVMSG #other :"));
    QCOMPARE(LogLines(rig.Form).last(), QStringLiteral("me> "));
    QVERIFY(rig.Errors.isEmpty());
  }

  void otherKeysDoNotSend() {
    TWindowRig rig("me");
    QVERIFY(rig.Connect());
    rig.Server.ClearReceived();
    rig.Type("abc", Qt::Key_Tab);
    QTest::keyClick(rig.Form.Edit5, Qt::Key_Escape);
    QVERIFY(rig.Server.Barrier());
    for (const std::string& line : rig.Server.ReceivedLines())
      QVERIFY2(line.rfind("PRIVMSG", 0) != 0, line.c_str());
    QCOMPARE(rig.Form.Edit5->text(), QStringLiteral("abc"));
    QCOMPARE(LogLines(rig.Form).size(), 1);
  }

  // Join, Change nick and Unjoin send their lines with the boxes' current texts and add nothing
  // to the log themselves.
  void buttonsSendTheirLines() {
    TWindowRig rig("me");
    QVERIFY(rig.Connect());
    rig.Server.ClearReceived();
    rig.Form.Echan->setText("#two");
    QTest::mouseClick(rig.Form.Button2, Qt::LeftButton);
    QVERIFY(rig.Server.WaitForLine("JOIN #two"));
    rig.Form.Enick->setText("newme");
    QTest::mouseClick(rig.Form.Button3, Qt::LeftButton);
    QVERIFY(rig.Server.WaitForLine("NICK newme"));
    QCOMPARE(rig.Form.irc.Nick(), std::string("me"));  // until the server confirms it
    QTest::mouseClick(rig.Form.Button4, Qt::LeftButton);
    QVERIFY(rig.Server.WaitForLine(Utf8(QStringLiteral("PART #two :нехуй"))));
    QVERIFY(rig.Server.Barrier());
    QCOMPARE(LogLines(rig.Form), QStringList{"Connected to server 127.0.0.1"});
    QVERIFY(rig.Errors.isEmpty());
  }

  // Change nick while closed only sets the nick for the next connect.
  void changeNickWhileClosed() {
    TWindowRig rig("later");
    QTest::mouseClick(rig.Form.Button3, Qt::LeftButton);
    QCOMPARE(rig.Form.irc.Nick(), std::string("later"));
    QVERIFY(LogLines(rig.Form).isEmpty());
    QVERIFY(rig.Errors.isEmpty());
  }

  // The nick list holds exactly the non-empty nicks of the user collection, in its order: no
  // empty entry for the server, nothing left over from a longer earlier list.
  void nickListFollowsNames() {
    TWindowRig rig("me");
    QVERIFY(rig.Connect());
    QVERIFY(rig.Feed({":me!u@h JOIN #wc", ":srv 353 me = #wc :me @ann +bob carl",
                      ":srv 366 me #wc :End of /NAMES list."}));
    QCOMPARE(Items(rig.Form.ListBox1), (QStringList{"me", "ann", "bob", "carl"}));

    // Records of members stay until the next connect; after it the collection is shorter.
    rig.Form.ListBox1->setCurrentRow(1);  // ann
    QVERIFY(rig.Connect());
    QVERIFY(rig.Feed({":me!u@h JOIN #wc", ":srv 353 me = #wc :me @ann",
                      ":srv 366 me #wc :End of /NAMES list."}));
    QCOMPARE(Items(rig.Form.ListBox1), (QStringList{"me", "ann"}));
    QCOMPARE(rig.Form.ListBox1->selectedItems().size(), 1);
    QCOMPARE(rig.Form.ListBox1->selectedItems().front()->text(), QStringLiteral("ann"));

    // A longer list again: entries are renamed in place and the rest appended.
    QVERIFY(rig.Feed({":srv 353 me = #wc :me @ann dan", ":srv 366 me #wc :End of /NAMES list."}));
    QCOMPARE(Items(rig.Form.ListBox1), (QStringList{"me", "ann", "dan"}));
    QVERIFY(rig.Errors.isEmpty());
  }

  // A click on a nick prepares a reply: nick, » and a blank, caret at the end, focus in the
  // input line. A click where no entry is selected does nothing.
  void nickListClick() {
    TWindowRig rig("me");
    QVERIFY(QTest::qWaitForWindowActive(&rig.Form));
    rig.Type("draft", Qt::Key_Tab);
    ClickItem(rig.Form.ListBox1, 0);  // nothing there yet: a click on the empty list
    QCOMPARE(rig.Form.Edit5->text(), QStringLiteral("draft"));
    QVERIFY(rig.Errors.isEmpty());

    QVERIFY(rig.Connect());
    QVERIFY(rig.Feed({":me!u@h JOIN #wc", ":srv 353 me = #wc :me ann bob",
                      ":srv 366 me #wc :End of /NAMES list."}));
    rig.Form.Memo1->setFocus();
    ClickItem(rig.Form.ListBox1, 2);
    QCOMPARE(rig.Form.Edit5->text(), QStringLiteral("bob» "));
    QCOMPARE(rig.Form.Edit5->cursorPosition(), 5);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(rig.Form.Edit5));

    // The prepared line goes out with » in the code page (UTF-8 here).
    rig.Type("hi");
    QVERIFY(rig.Server.WaitForLine(Utf8(QStringLiteral("PRIVMSG #wc :bob» hi"))));

    // Nothing selected, a click below the entries: the input line keeps its text.
    rig.Form.Edit5->setText("keep me");
    rig.Form.ListBox1->clearSelection();
    rig.Form.ListBox1->setCurrentItem(nullptr);
    const QRect last = rig.Form.ListBox1->visualItemRect(rig.Form.ListBox1->item(2));
    QTest::mouseClick(rig.Form.ListBox1->viewport(), Qt::LeftButton, {},
                      QPoint(last.center().x(), last.bottom() + 40));
    QCOMPARE(rig.Form.Edit5->text(), QStringLiteral("keep me"));
    QVERIFY(rig.Errors.isEmpty());
  }

  // While closed, a typed line is not echoed as sent: the log gets the component's message and
  // the input line keeps the text; Join and Unjoin report the same.
  void sendingWhileClosed() {
    TWindowRig rig("me");
    rig.Type("hello");
    QCOMPARE(LogLines(rig.Form), QStringList{"Not connected to server."});
    QCOMPARE(rig.Form.Edit5->text(), QStringLiteral("hello"));
    QTest::mouseClick(rig.Form.Button2, Qt::LeftButton);
    QTest::mouseClick(rig.Form.Button4, Qt::LeftButton);
    QCOMPARE(LogLines(rig.Form),
             (QStringList{"Not connected to server.", "Not connected to server.",
                          "Not connected to server."}));
    QVERIFY(rig.Errors.isEmpty());
    QCOMPARE(rig.Server.ClientCount(), 0);
  }

  // The server closes the connection: one "Disconnected from server: " line with the reason;
  // later lines are refused and kept; a new Connect starts over.
  void connectionLost() {
    TWindowRig rig("me");
    QVERIFY(rig.Connect());
    rig.Server.CloseClient();
    QTRY_VERIFY_WITH_TIMEOUT(
        LogLines(rig.Form).contains("Disconnected from server: Connection closed by the server."),
        5000);
    QVERIFY(!rig.Form.irc.Connected());
    rig.Type("anyone?");
    QCOMPARE(rig.Form.Edit5->text(), QStringLiteral("anyone?"));
    rig.Form.Button6Click();  // the platform's disconnect on a closed connection: nothing more
    QCOMPARE(LogLines(rig.Form),
             (QStringList{"Connected to server 127.0.0.1",
                          "Disconnected from server: Connection closed by the server.",
                          "Not connected to server."}));

    QVERIFY(rig.Connect());
    QCOMPARE(rig.Server.ClientCount(), 2);
    QCOMPARE(LogLines(rig.Form).last(), QStringLiteral("Connected to server 127.0.0.1"));
    QVERIFY(rig.Errors.isEmpty());
  }

  // The unbound Button6Click closes the socket with the platform's own disconnect.
  void button6Disconnects() {
    TWindowRig rig("me");
    QVERIFY(rig.Connect());
    rig.Form.Button6Click();
    QVERIFY(rig.Server.WaitForClientClose());
    QVERIFY(!rig.Form.irc.Connected());
    QCOMPARE(LogLines(rig.Form),
             (QStringList{"Connected to server 127.0.0.1", "Disconnected from server."}));
  }

  // Connect while connected: NICK on the open connection, then the component closes it (one
  // "Disconnected from server.") and registers anew under the nick configured before.
  void connectWhileConnected() {
    TWindowRig rig("me");
    QVERIFY(rig.Connect());
    rig.Form.Enick->setText("again");
    QVERIFY(rig.Connect());
    QCOMPARE(rig.Server.ClientCount(), 2);
    const std::vector<std::string> lines = rig.Server.ReceivedLines();
    QVERIFY(std::find(lines.begin(), lines.end(), "NICK me") != lines.end());
    QVERIFY(std::find(lines.begin(), lines.end(), "NICK again") == lines.end());
    QCOMPARE(LogLines(rig.Form),
             (QStringList{"Connected to server 127.0.0.1", "Disconnected from server.",
                          "Connected to server 127.0.0.1"}));
    QVERIFY(rig.Errors.isEmpty());
  }

  // A port box text that is not a number: the conversion error, nothing connected, and the
  // Join step skipped. A refused connection: the platform's message, no Join either.
  void connectErrors() {
    TWindowRig rig("me");
    rig.Form.Eport->setText("66a7");
    QTest::mouseClick(rig.Form.Button1, Qt::LeftButton);
    QCOMPARE(rig.Errors, QStringList{"'66a7' is not a valid integer value"});
    QCOMPARE(rig.Server.ClientCount(), 0);
    QVERIFY(LogLines(rig.Form).isEmpty());

    int closedPort = 0;
    {
      FakeServer gone;
      closedPort = gone.Port();
    }
    rig.Errors.clear();
    rig.Form.Eport->setText(QString::number(closedPort));
    QTest::mouseClick(rig.Form.Button1, Qt::LeftButton);
    QCOMPARE(rig.Errors.size(), 1);
    QVERIFY(!rig.Errors.front().isEmpty());
    QVERIFY(LogLines(rig.Form).isEmpty());  // no "Not connected to server." from a Join
  }

  // The window answers CTCP queries through the component's guard and paces its sending.
  void safeDefaults() {
    TForm1 form;
    QVERIFY(form.irc.CTCPGuard());
    QVERIFY(form.irc.FloodControl());
  }

  // "+PORT" connects with TLS: a server that answers the handshake with nothing fails Connect with
  // a TLS error box; no IRC line is ever written in plain text. A plain port stays plain.
  void tlsPortTextNeverGoesPlain() {
    TWindowRig rig("me");
    rig.Form.irc.SetTLSHandshakeTimeout(300);
    rig.Form.Eport->setText("+" + QString::number(rig.Server.Port()));
    QTest::mouseClick(rig.Form.Button1, Qt::LeftButton);
    QCOMPARE(rig.Errors, QStringList{"TLS: handshake timed out"});
    QVERIFY(rig.Form.irc.UseTLS());
    QVERIFY(!rig.Form.irc.Connected());
    QVERIFY(PumpUntil([&] { return rig.Server.ClientCount() == 1; }));
    QVERIFY(PumpUntil([&] { return !rig.Server.Received().empty(); }));
    const std::string hello = rig.Server.Received();
    QCOMPARE(hello[0], '\x16');  // a TLS handshake record, not an IRC line
    QVERIFY(hello.find("NICK") == std::string::npos);
    QVERIFY(!LogLines(rig.Form).contains("Connected to server 127.0.0.1"));

    rig.Errors.clear();
    rig.Form.Eport->setText("+66a7");
    QTest::mouseClick(rig.Form.Button1, Qt::LeftButton);
    QCOMPARE(rig.Errors.last(), QStringLiteral("'+66a7' is not a valid integer value"));
    QCOMPARE(rig.Server.ClientCount(), 1);

    rig.Errors.clear();
    rig.Form.Eport->setText(QString::number(rig.Server.Port()));
    QVERIFY(rig.Connect());
    QVERIFY(!rig.Form.irc.UseTLS());
  }

  // The default reporter shows a standard error box with the message, and the program goes on.
  void defaultErrorBox() {
    TForm1 form;
    form.show();
    form.Eport->setText("66a7");
    QString shown;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        shown = box->text();
        box->accept();
      }
    });
    closer.start(10);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    closer.stop();
    QCOMPARE(shown, QStringLiteral("'66a7' is not a valid integer value"));
    QVERIFY(form.isVisible());
  }

  // The password: QUORIN_PASSWORD, else the setting, else "pardex482"; sent with PASS and never
  // shown in the log.
  void password() {
    QCOMPARE(TForm1::ServerPassword(), QStringLiteral("pardex482"));
    QSettings settings("Quorin", "Quorin");
    settings.setValue("server/password", "from-settings");
    settings.sync();
    QCOMPARE(TForm1::ServerPassword(), QStringLiteral("from-settings"));
    qputenv("QUORIN_PASSWORD", "from-env");
    QCOMPARE(TForm1::ServerPassword(), QStringLiteral("from-env"));

    {
      TWindowRig rig("me");
      QVERIFY(rig.Connect());
      QCOMPARE(rig.Server.ReceivedLines().front(), std::string("PASS from-env"));
      QVERIFY(rig.Feed(
          {":srv 001 me :Welcome", ":srv 464 me :Password incorrect", ":me!u@h JOIN #wc"}));
      rig.Type("the password is not from-env");
      QVERIFY(rig.Server.WaitForLine("PRIVMSG #wc :the password is not from-env"));
      QCOMPARE(rig.Form.Memo1->toPlainText().count("from-env"), 1);  // the typed line only
    }
    // An empty override sends no PASS at all.
    qputenv("QUORIN_PASSWORD", "");
    TWindowRig rig("me");
    QVERIFY(rig.Connect());
    QCOMPARE(rig.Server.ReceivedLines().front(), std::string("NICK me"));
    qunsetenv("QUORIN_PASSWORD");
  }

  // The extra certificate authorities: QUORIN_TLS_CAFILE, else the setting tls/cafile, else
  // none; the component gets them as its TLSCAFile.
  void tlsCAFileSetting() {
    const auto componentGets = [] { return TForm1().irc.TLSCAFile(); };
    QCOMPARE(TForm1::TLSCAFile(), QString());
    QCOMPARE(componentGets(), std::string());
    QSettings settings("Quorin", "Quorin");
    settings.setValue("tls/cafile", QStringLiteral("/srv/Сеть/ca.pem"));
    settings.sync();
    QCOMPARE(TForm1::TLSCAFile(), QStringLiteral("/srv/Сеть/ca.pem"));
    QCOMPARE(componentGets(), Utf8(QStringLiteral("/srv/Сеть/ca.pem")));
    qputenv("QUORIN_TLS_CAFILE", "/tmp/from-env.pem");
    QCOMPARE(TForm1::TLSCAFile(), QStringLiteral("/tmp/from-env.pem"));
    QCOMPARE(componentGets(), std::string("/tmp/from-env.pem"));
    qputenv("QUORIN_TLS_CAFILE", "");  // an empty override trusts no extra file
    QCOMPARE(componentGets(), std::string());
    qunsetenv("QUORIN_TLS_CAFILE");
    settings.remove("tls/cafile");
    settings.sync();
    QCOMPARE(componentGets(), std::string());
  }

  // Closing the window destroys the component, which closes the connection.
  void closingClosesConnection() {
    FakeServer server;
    {
      TForm1 form;
      form.Eserver->setText("127.0.0.1");
      form.Eport->setText(QString::number(server.Port()));
      form.Enick->setText("me");
      form.show();
      QTest::mouseClick(form.Button1, Qt::LeftButton);
      QVERIFY(server.WaitForLine("JOIN #wc"));
      form.close();
    }
    QVERIFY(server.WaitForClientClose());
  }
};

QUORIN_APP_TEST(WindowTest);
#include "WindowTest.moc"
