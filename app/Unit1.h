// The chat window TForm1: the stored form's controls, the component irc and their handlers.
#pragma once

#include <QTextCharFormat>
#include <QWidget>
#include <functional>

#include "Codec.h"
#include "IdIRC.h"
#include "InputHistory.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

// The one window of the program. Everything here runs on the main thread: the button and key
// handlers from Qt's event loop, the irc handlers from the component's hand-over (which Qt's
// event loop pumps, see QtHandOver.h). No handler blocks on the reader thread.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Client area, fixed: the 778 x 557 outer size of the stored form less the frame it had
  // (8-pixel borders, a 31-pixel caption).
  static constexpr int kClientWidth = 762;
  static constexpr int kClientHeight = 518;
  // The log keeps at most this many lines; older ones go first.
  static constexpr int kLogLimit = 100000;
  // A connect (name lookup, TCP connect and TLS handshake together) that takes longer fails with
  // the error box.
  static constexpr int kConnectTimeoutMs = 20000;

  // Builds the stored form: controls, texts, tab order, irc with its stored settings (the
  // password from ServerPassword(), the trusted CA file from TLSCAFile(), the text codec from
  // TCodec::Configured()) and its bindings.
  explicit TForm1(QWidget* AParent = nullptr);
  ~TForm1() override;

  // Controls and the component, in the stored form's order.
  QPlainTextEdit* Memo1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* Button4 = nullptr;
  QLineEdit* Eserver = nullptr;
  QLineEdit* Echan = nullptr;
  QLineEdit* Enick = nullptr;
  QLineEdit* Eport = nullptr;
  TIdIRC irc;
  QLineEdit* Edit5 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QListWidget* ListBox1 = nullptr;
  QLabel* Label4 = nullptr;

  // Handlers. The click and key handlers report an exception through ReportError and go on.
  void Button1Click();  // Connect: host, port, nick, Connect, then Join
  void Button2Click();  // Join the channel in the channel box
  void ircMessage(TObject* Sender, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                  const std::string& Content);
  void Button4Click();  // Unjoin: PART with the reason text
  // Enter (Return or the keypad's Enter, any modifiers) sends the input line to the channel:
  // a line too long for one relayed IRC line goes as several PRIVMSGs, each logged.
  void Edit5KeyDown(int AKey, Qt::KeyboardModifiers AShift);
  void ircConnected(TObject* Sender);
  // Unbound: closes the socket through the platform's own disconnect.
  void Button6Click();
  void ircJoined(TObject* Sender, TIdIRCChannel* AChannel);
  void ircNotice(TObject* Sender, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                 const std::string& Content);
  void Button3Click();  // Change nick
  void ircJoin(TObject* Sender, TIdIRCUser* AUser, TIdIRCChannel* AChannel);
  void ircNames(TObject* Sender, TIdIRCUsers* AUsers, TIdIRCChannel* AChannel);
  void ircAction(TObject* Sender, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                 const std::string& Content);
  void ircPart(TObject* Sender, TIdIRCUser* AUser, TIdIRCChannel* AChannel);
  void ircQuit(TObject* Sender, TIdIRCUser* AUser);
  void ListBox1Click();
  void ircUserMode(TObject* Sender, const std::string& AModes);
  // Shows "Not connected to server." (a send while closed); error replies show nothing.
  void ircError(TObject* Sender, TIdIRCUser* AUser, const std::string& ANumeric,
                const std::string& AError);
  // The connection closed: "Disconnected from server." (with ": " and the reason when the
  // connection ended on its own), once per connection. Any thread.
  void ircDisconnected(TObject* Sender);

  // The time limit of Connect, in milliseconds (tests shorten it).
  int ConnectTimeoutMs = kConnectTimeoutMs;
  // True while Connect waits for the server; the window keeps handling its events meanwhile.
  bool ConnectPending() const { return FConnectPending; }

  // Receives the message of every exception that a handler lets out. The default shows a
  // standard error box; tests replace it to read the message without a modal box.
  std::function<void(const QString& AMessage)> ErrorReporter;

  // The codec between the boxes and the component's bytes: what we send is in its code page.
  const TCodec& Codec() const { return FCodec; }
  void SetCodec(TCodec ACodec) { FCodec = std::move(ACodec); }
  // The code page of server text that is not UTF-8 while the codec is UTF-8.
  const TCodec& FallbackCodec() const { return FFallback; }

  // The server password: the environment variable QUORIN_PASSWORD, else the setting
  // server/password (QSettings "Quorin"/"Quorin"), else "pardex482".
  static QString ServerPassword();
  // A PEM file of certificate authorities to trust over TLS besides the system's (a private
  // network's own CA): the environment variable QUORIN_TLS_CAFILE, else the setting tls/cafile,
  // else none (empty).
  static QString TLSCAFile();

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  // Closing the window while a connect waits ends that connect.
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  void CreateControls();
  void SetStoredSettings();
  void BindEvents();
  void UnbindEvents();
  // Raised by irc while Connect waits: runs the window's pending events, and ends the connect
  // when the window was closed meanwhile.
  void ircConnectWait();
  // Adds one line at the end of the log, its mIRC formatting codes shown as formatting.
  void Log(const QString& ALine);
  // Up and Down in the input line walk through the lines entered; true when AKey was one.
  bool Edit5History(int AKey);
  // Our "user@host" as the server last showed it; empty while not known.
  std::string OwnAddress();
  // Text from the server: UTF-8 where it is well-formed UTF-8, else the 8-bit code page.
  QString Text(const std::string& ABytes) const {
    return DecodeMixed(ABytes, FCodec.IsUtf8() ? FFallback : FCodec);
  }
  // Text we send, as the server gets it.
  QString OwnText(const std::string& ABytes) const { return FCodec.ToUnicode(ABytes); }
  std::string Bytes(const QString& AText) const { return FCodec.FromUnicode(AText); }
  // Runs one click or key handler: an exception it lets out goes to ErrorReporter.
  void Guarded(const std::function<void()>& AHandler);
  void ShowErrorBox(const QString& AMessage);

  TCodec FCodec;
  TCodec FFallback;
  TInputHistory FHistory;
  QTextCharFormat FPlainFormat;  // the format of a plain log line
  bool FSendRefused = false;     // set by ircError while a send of Edit5KeyDown runs
  bool FOnline = false;          // "Connected to server" logged, "Disconnected" not yet
  // Main thread: writes the disconnect line for AReason ("" after our own Disconnect).
  void LogDisconnected(const std::string& AReason);
  bool FConnectPending = false;  // Button1Click is inside irc.Connect
  bool FCloseRequested = false;  // the window was closed while a connect waited
};
