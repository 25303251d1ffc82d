// Long typed lines: the byte budget of a relayed PRIVMSG, the cut, and the window sending pieces.
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "AppTests.h"
#include "Codec.h"
#include "LineSplit.h"

Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

using TPieces = std::vector<std::string>;

std::string Cp1251(const QString& AText) {
  return TCodec("windows-1251").FromUnicode(AText);
}

std::string Joined(const TPieces& APieces) {
  std::string all;
  for (const std::string& piece : APieces) all += piece;
  return all;
}

// The PRIVMSG texts the client wrote, in order.
TPieces SentTexts(const FakeServer& AServer, const std::string& ATarget) {
  const std::string start = "PRIVMSG " + ATarget + " :";
  TPieces texts;
  for (const std::string& line : AServer.ReceivedLines())
    if (line.rfind(start, 0) == 0) texts.push_back(line.substr(start.size()));
  return texts;
}

}  // namespace

class LineSplitTest : public QObject {
  Q_OBJECT

 private slots:
  // The room for the text: 512 bytes less ":nick!user@host PRIVMSG target :" and CR LF.
  void budget_data() {
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("budget");
    QTest::newRow("address known") << QByteArray("me") << QByteArray("u@h") << QByteArray("#wc")
                                   << 512 - int(std::string(":me!u@h PRIVMSG #wc :\r\n").size());
    // Unknown: a 10-byte user name and a 63-byte host name.
    QTest::newRow("address unknown") << QByteArray("me") << QByteArray() << QByteArray("#wc")
                                     << 512 - int((":me!" + std::string(10, 'u') + "@" +
                                                   std::string(63, 'h') + " PRIVMSG #wc :\r\n")
                                                      .size());
    QTest::newRow("no room left: one byte a piece")
        << QByteArray("me") << QByteArray(600, 'a') << QByteArray("#wc") << 1;
  }
  void budget() {
    QFETCH(QByteArray, nick);
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, target);
    QFETCH(int, budget);
    QCOMPARE(PrivMsgTextBudget(nick.toStdString(), address.toStdString(), target.toStdString()),
             std::size_t(budget));
  }

  // The cut, in the code page's bytes.
  void split_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<TPieces>("pieces");
    QTest::newRow("fits whole") << "UTF-8"
                                << "hello world" << 11 << TPieces{"hello world"};
    QTest::newRow("empty line") << "UTF-8"
                                << "" << 10 << TPieces{""};
    QTest::newRow("ascii, no blank")
        << "UTF-8"
        << "abcdefghijklmnopqrstuvwxy" << 10 << TPieces{"abcdefghij", "klmnopqrst", "uvwxy"};
    QTest::newRow("ascii, blank near the end: cut after it")
        << "UTF-8"
        << "aaaaaaaa bbbbbbbb" << 10 << TPieces{"aaaaaaaa ", "bbbbbbbb"};
    QTest::newRow("ascii, blank far from the end: cut in the word")
        << "UTF-8"
        << "aa bbbbbbbbbbbb" << 10 << TPieces{"aa bbbbbbb", "bbbbb"};
    QTest::newRow("utf-8, two-byte letter across the boundary")
        << "UTF-8" << QStringLiteral("abcdefghiжz") << 10
        << TPieces{"abcdefghi", Utf8(QStringLiteral("жz"))};
    QTest::newRow("utf-8, Cyrillic counts two bytes a letter")
        << "UTF-8" << QStringLiteral("привет мир") << 8
        << TPieces{Utf8(QStringLiteral("прив")), Utf8(QStringLiteral("ет м")),
                   Utf8(QStringLiteral("ир"))};
    QTest::newRow("utf-8, four-byte emoji across the boundary")
        << "UTF-8" << QStringLiteral("abcdefg😀x") << 10
        << TPieces{"abcdefg", Utf8(QStringLiteral("😀x"))};
    QTest::newRow("utf-8, letter with a combining accent stays whole")
        << "UTF-8" << QStringLiteral("abcdefghe\u0301") << 10
        << TPieces{"abcdefgh", Utf8(QStringLiteral("e\u0301"))};
    QTest::newRow("utf-8, one character longer than a piece")
        << "UTF-8" << QStringLiteral("😀😀") << 3
        << TPieces{Utf8(QStringLiteral("😀")), Utf8(QStringLiteral("😀"))};
    QTest::newRow("windows-1251, one byte a letter, cut after the blank")
        << "windows-1251" << QStringLiteral("привет мир") << 8
        << TPieces{Cp1251(QStringLiteral("привет ")), Cp1251(QStringLiteral("мир"))};
    QTest::newRow("windows-1251, no blank")
        << "windows-1251" << QStringLiteral("ЖжЖжЖжЖжЖж") << 4
        << TPieces{Cp1251(QStringLiteral("ЖжЖж")), Cp1251(QStringLiteral("ЖжЖж")),
                   Cp1251(QStringLiteral("Жж"))};
  }
  void split() {
    QFETCH(QString, codePage);
    QFETCH(QString, text);
    QFETCH(int, maxBytes);
    QFETCH(TPieces, pieces);
    const TCodec codec(codePage.toStdString());
    const TPieces got = SplitForSending(text, std::size_t(maxBytes), codec);
    QCOMPARE(got, pieces);
    QCOMPARE(Joined(got), codec.FromUnicode(text));
    for (const std::string& piece : got) {
      // A piece is longer than the budget only when it is one character.
      QVERIFY(piece.size() <= std::size_t(maxBytes) || codec.ToUnicode(piece).size() <= 2);
      if (codec.IsUtf8()) QVERIFY(IsValidUtf8(piece));
    }
  }

  // A 640-character line goes out as several PRIVMSGs that each fit the line the server relays,
  // budgeted for an unknown address first and for the address the server showed later; each
  // piece is logged as its own line.
  void windowSendsLongLineInPieces() {
    TWindowRig rig("me");
    // The window paces its sending; here the pieces themselves are checked, all of them behind
    // one barrier, so they go out unpaced.
    rig.Form.irc.SetFloodControl(false);
    QVERIFY(rig.Connect());
    QString line;
    for (int i = 0; line.size() < 640; ++i) line += QStringLiteral("слово%1 ").arg(i);
    line.truncate(640);

    struct Case {
      std::string Address;  // what the relayed line will carry
      std::size_t Budget;   // the room assumed for it
    };
    const std::string longest = std::string(10, 'u') + "@" + std::string(63, 'h');
    const Case cases[] = {
        {longest, PrivMsgTextBudget("me", "", "#wc")},
        {"~me@client.example", PrivMsgTextBudget("me", "~me@client.example", "#wc")}};
    for (const Case& c : cases) {
      if (c.Address != longest) QVERIFY(rig.Feed({":me!" + c.Address + " JOIN #wc"}));
      rig.Server.ClearReceived();
      const int logged = int(LogLines(rig.Form).size());
      rig.Form.Edit5->setText(line);
      QTest::keyClick(rig.Form.Edit5, Qt::Key_Return);
      QVERIFY(rig.Server.Barrier());

      const TPieces texts = SentTexts(rig.Server, "#wc");
      QVERIFY(texts.size() >= 3);
      QCOMPARE(Joined(texts), Utf8(line));
      QStringList echoes;
      for (const std::string& text : texts) {
        const std::string relayed = ":me!" + c.Address + " PRIVMSG #wc :" + text + "\r\n";
        QVERIFY2(relayed.size() <= 512, relayed.c_str());
        QVERIFY(text.size() <= c.Budget);
        QVERIFY(IsValidUtf8(text));
        echoes.append("me> " + QString::fromStdString(text));
      }
      // Nearly full pieces: the budget is used, not halved.
      QVERIFY(texts.front().size() + 20 >= c.Budget);
      QCOMPARE(LogLines(rig.Form).mid(logged), echoes);
      QCOMPARE(rig.Form.Edit5->text(), QString());
    }
    QVERIFY(rig.Errors.isEmpty());
  }

  // While closed nothing is sent: one "Not connected to server." and the line stays.
  void longLineWhileClosed() {
    TWindowRig rig("me");
    const QString line(700, QLatin1Char('z'));
    rig.Form.Edit5->setText(line);
    QTest::keyClick(rig.Form.Edit5, Qt::Key_Return);
    QCOMPARE(LogLines(rig.Form), QStringList{"Not connected to server."});
    QCOMPARE(rig.Form.Edit5->text(), line);
  }
};

QUORIN_APP_TEST(LineSplitTest);
#include "LineSplitTest.moc"
