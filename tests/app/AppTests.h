// Shared pieces of the window's tests: the test class registry and a window wired to a fake server.
#pragma once

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <string>

#include "FakeServer.h"
#include "Unit1.h"

// Each test file registers its Qt Test class; main() runs them all.
using TTestFactory = QObject* (*)();
int RegisterAppTest(TTestFactory AFactory);
#define QUORIN_APP_TEST(Class) \
  static const int Class##Registered = RegisterAppTest([]() -> QObject* { return new Class; })

// The bytes of a QString in UTF-8, for comparing with what the fake server received.
inline std::string Utf8(const QString& AText) {
  return AText.toUtf8().toStdString();
}

// The log's lines; none for an empty log.
inline QStringList LogLines(const TForm1& AForm) {
  const QString text = AForm.Memo1->toPlainText();
  return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// A bare component on 127.0.0.1:APort, pumped by Qt's event loop like the window, that records
// whether it joined a channel and every message it heard as "nick@target> text".
struct TPeerClient {
  TIdIRC Irc;
  QStringList Heard;
  bool Joined = false;

  TPeerClient(int APort, const std::string& ANick) {
    Irc.SetHost("127.0.0.1");
    Irc.SetPort(APort);
    Irc.SetNick(ANick);
    Irc.OnJoined = [this](TObject*, TIdIRCChannel*) { Joined = true; };
    Irc.OnMessage = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                           const std::string& AContent) {
      Heard.append(QString::fromStdString(AUser->Nick() + "@" +
                                          (AChannel ? AChannel->Name() : "-") + "> " + AContent));
    };
  }
};

// A shown window pointed at a fake server on 127.0.0.1, with an error reporter that records.
struct TWindowRig {
  FakeServer Server;
  TForm1 Form;
  QStringList Errors;

  explicit TWindowRig(const QString& ANick = QString()) {
    Form.ErrorReporter = [this](const QString& AMessage) { Errors.append(AMessage); };
    Form.Eserver->setText(QStringLiteral("127.0.0.1"));
    Form.Eport->setText(QString::number(Server.Port()));
    if (!ANick.isEmpty()) Form.Enick->setText(ANick);
    Form.show();
  }

  // Clicks "Connect" and waits until the server has accepted the new connection and the JOIN
  // of the channel box has arrived on it.
  bool Connect() {
    const int before = Server.ClientCount();
    QTest::mouseClick(Form.Button1, Qt::LeftButton);
    return Errors.isEmpty() && PumpUntil([&] { return Server.ClientCount() > before; }) &&
           Server.WaitForLine(Utf8("JOIN " + Form.Echan->text()));
  }

  // Types AText into the input line and presses AKey there.
  void Type(const QString& AText, Qt::Key AKey = Qt::Key_Return,
            Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
    // keyClicks knows ASCII only: other letters arrive as key events carrying their text.
    for (const QChar c : AText) {
      QTest::sendKeyEvent(QTest::Press, Form.Edit5, Qt::Key_unknown, QString(c), Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, Form.Edit5, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    QTest::keyClick(Form.Edit5, AKey, AModifiers);
  }

  // Sends server lines, then waits until the component has handled them.
  bool Feed(std::initializer_list<std::string> ALines) {
    for (const std::string& line : ALines) Server.Send(line);
    return Server.Barrier();
  }
};
