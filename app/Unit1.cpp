// The chat window TForm1: builds the stored form and handles its clicks, keys and irc events.
#include "Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <exception>

#include "Exceptions.h"
#include "LineSplit.h"
#include "MircFormat.h"
#include "PortText.h"
#include "Thread.h"

namespace {

// The nick list's entries are 13 pixels high, as stored.
class TItemHeight13 : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(AOption, AIndex);
    size.setHeight(13);
    return size;
  }
};

// The stored form's font: "MS Sans Serif" at height -11 (11 pixels). Where that family is
// missing, the font system substitutes its default sans serif face.
QFont FormFont() {
  // Faces close to its narrow metrics, tried in turn where it is missing.
  QFont::insertSubstitutions(
      QStringLiteral("MS Sans Serif"),
      {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("DejaVu Sans Condensed"),
       QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  return font;
}

}  // namespace

TForm1::TForm1(QWidget* AParent)
    : QWidget(AParent), FCodec(TCodec("UTF-8")), FFallback(TCodec("ISO-8859-1")) {
  QString warning;
  FCodec = TCodec::Configured(&warning);
  if (!warning.isEmpty()) qWarning("%s", qPrintable(warning));
  warning.clear();
  FFallback = TCodec::ConfiguredFallback(&warning);
  if (!warning.isEmpty()) qWarning("%s", qPrintable(warning));
  ErrorReporter = [this](const QString& AMessage) { ShowErrorBox(AMessage); };

  setWindowTitle(QStringLiteral("Quorin 0.3 Alpha"));
  // System menu and minimize: no maximize button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  move(281, 250);
  setFont(FormFont());

  CreateControls();
  SetStoredSettings();
  BindEvents();
}

// The component goes with the window and closes an open connection; the window's handlers are
// unbound first, so that closing it adds nothing to a log that is going away.
TForm1::~TForm1() {
  UnbindEvents();
}

void TForm1::CreateControls() {
  const auto place = [](QWidget* AControl, int ALeft, int ATop, int AWidth, int AHeight) {
    AControl->setGeometry(ALeft, ATop, AWidth, AHeight);
  };
  Memo1 = new QPlainTextEdit(this);
  place(Memo1, 8, 112, 617, 377);
  Memo1->setReadOnly(true);
  Memo1->setFocusPolicy(Qt::StrongFocus);  // a tab stop, as the stored memo
  Memo1->setTabChangesFocus(true);
  Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Memo1->setMaximumBlockCount(kLogLimit);
  Memo1->setFont(FormFont());
  FPlainFormat = Memo1->textCursor().charFormat();

  const auto button = [&](const char* ACaption, int ALeft, int ATop, void (TForm1::*AClick)()) {
    auto* b = new QPushButton(QString::fromLatin1(ACaption), this);
    place(b, ALeft, ATop, 75, 25);
    connect(b, &QPushButton::clicked, this, [this, AClick] {
      // While a connect waits, its own click and those that use its outcome are not taken.
      if (FConnectPending && AClick != &TForm1::Button4Click) return;
      Guarded([this, AClick] { (this->*AClick)(); });
    });
    return b;
  };
  Button1 = button("Connect", 232, 8, &TForm1::Button1Click);
  Button2 = button("Join", 232, 40, &TForm1::Button2Click);
  Button3 = button("Change nick", 232, 72, &TForm1::Button3Click);
  Button4 = button("Unjoin", 312, 40, &TForm1::Button4Click);

  const auto edit = [&](const QString& AText, int ALeft, int ATop, int AWidth) {
    auto* e = new QLineEdit(AText, this);
    place(e, ALeft, ATop, AWidth, 21);
    return e;
  };
  Eserver = edit(QStringLiteral("irc.libera.chat"), 80, 8, 89);
  Echan = edit(QStringLiteral("#wc"), 80, 40, 137);
  Enick = edit(QStringLiteral("Пеллактест"), 80, 72, 137);
  Eport = edit(QStringLiteral("6667"), 176, 8, 41);
  Edit5 = edit(QString(), 8, 496, 617);
  Edit5->installEventFilter(this);

  // Labels size themselves to their text (the stored form's labels do): at least the stored
  // width, wider where the substitute font is wider than the stored one.
  const auto label = [&](const QString& AText, int ALeft, int ATop, int AWidth) {
    auto* l = new QLabel(AText, this);
    place(l, ALeft, ATop, std::max(AWidth, l->sizeHint().width()), 13);
    return l;
  };
  Label1 = label(QStringLiteral("Server"), 16, 16, 31);
  Label2 = label(QStringLiteral("Channel"), 16, 48, 39);
  Label3 = label(QStringLiteral("Nick"), 24, 80, 22);

  ListBox1 = new QListWidget(this);
  place(ListBox1, 640, 112, 121, 409);
  ListBox1->setItemDelegate(new TItemHeight13(ListBox1));
  ListBox1->setUniformItemSizes(true);
  ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBox1->viewport()->installEventFilter(this);

  Label4 = label(QStringLiteral("— пока без них обойдемся..."), 400, 40, 142);

  // Tab order 0 to 10.
  QWidget* const order[] = {Memo1, Button1, Button2, Button3, Button4, Eserver,
                            Echan, Enick,   Eport,   Edit5,   ListBox1};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  Memo1->setFocus();
}

void TForm1::SetStoredSettings() {
  irc.SetMaxLineAction(maException);
  irc.SetReadTimeout(0);
  irc.SetNick("Nick");
  irc.SetAltNick("OtherNick");
  irc.SetUsername("Pellak");
  irc.SetRealName("Pellak");
  irc.SetPassword(Bytes(ServerPassword()));
  irc.SetTLSCAFile(QFile::encodeName(TLSCAFile()).toStdString());
  irc.Replies().SetVersion("TIdIRC 1.061 by Velmora");
  irc.Replies().SetClientInfo("TIdIRC 1.061 by Velmora Non-visual component for 32-bit Wevra.");
  irc.SetUserMode({});
  // On a shared network anyone can send us CTCP queries: answer only a few at a time.
  irc.SetCTCPGuard(true);
  // Pace what we send so a burst of commands does not get us flooded off the server.
  irc.SetFloodControl(true);
}

void TForm1::BindEvents() {
  using namespace std::placeholders;
  irc.OnConnected = [this](TObject* ASender) { ircConnected(ASender); };
  irc.OnMessage = std::bind(&TForm1::ircMessage, this, _1, _2, _3, _4);
  irc.OnNotice = std::bind(&TForm1::ircNotice, this, _1, _2, _3, _4);
  irc.OnAction = std::bind(&TForm1::ircAction, this, _1, _2, _3, _4);
  irc.OnJoin = std::bind(&TForm1::ircJoin, this, _1, _2, _3);
  irc.OnJoined = std::bind(&TForm1::ircJoined, this, _1, _2);
  irc.OnPart = std::bind(&TForm1::ircPart, this, _1, _2, _3);
  irc.OnQuit = std::bind(&TForm1::ircQuit, this, _1, _2);
  irc.OnNames = std::bind(&TForm1::ircNames, this, _1, _2, _3);
  irc.OnUserMode = std::bind(&TForm1::ircUserMode, this, _1, _2);
  irc.OnError = std::bind(&TForm1::ircError, this, _1, _2, _3, _4);
  irc.OnDisconnected = [this](TObject* ASender) { ircDisconnected(ASender); };
  irc.OnConnectWait = [this](TObject*) { ircConnectWait(); };
}

void TForm1::UnbindEvents() {
  irc.OnConnected = nullptr;
  irc.OnMessage = nullptr;
  irc.OnNotice = nullptr;
  irc.OnAction = nullptr;
  irc.OnJoin = nullptr;
  irc.OnJoined = nullptr;
  irc.OnPart = nullptr;
  irc.OnQuit = nullptr;
  irc.OnNames = nullptr;
  irc.OnUserMode = nullptr;
  irc.OnError = nullptr;
  irc.OnDisconnected = nullptr;
  irc.OnConnectWait = nullptr;
}

QString TForm1::ServerPassword() {
  if (qEnvironmentVariableIsSet("QUORIN_PASSWORD")) return qEnvironmentVariable("QUORIN_PASSWORD");
  const QSettings settings(QStringLiteral("Quorin"), QStringLiteral("Quorin"));
  return settings.value(QStringLiteral("server/password"), QStringLiteral("pardex482")).toString();
}

QString TForm1::TLSCAFile() {
  if (qEnvironmentVariableIsSet("QUORIN_TLS_CAFILE"))
    return qEnvironmentVariable("QUORIN_TLS_CAFILE");
  const QSettings settings(QStringLiteral("Quorin"), QStringLiteral("Quorin"));
  return settings.value(QStringLiteral("tls/cafile")).toString();
}

// ---------------------------------------------------------------------------------------------
// Buttons and keys

namespace {

// Thrown from the wait of a connect whose window was closed: ends that connect.
struct TConnectAbandoned : std::exception {
  const char* what() const noexcept override { return "The window was closed."; }
};

}  // namespace

void TForm1::Button1Click() {
  irc.SetHost(Bytes(Eserver->text()));
  const TPortChoice port = ReadPortText(Bytes(Eport->text()));
  // "+PORT" asks for TLS, with the server's certificate verified (the component's default); a
  // server that does not speak TLS fails the handshake, never falls back to plain text.
  irc.SetUseTLS(port.TLS);
  irc.SetPort(port.Port);
  irc.SetNick(Bytes(Enick->text()));
  {
    FConnectPending = true;
    FCloseRequested = false;
    const struct TPendingEnd {
      bool& FFlag;
      ~TPendingEnd() { FFlag = false; }
    } pendingEnd{FConnectPending};
    try {
      irc.Connect(ConnectTimeoutMs);
    } catch (const TConnectAbandoned&) {
      return;  // the window was closed: nobody is left to tell
    }
  }
  Button2Click();
}

void TForm1::Button2Click() {
  irc.JoinChannel(Bytes(Echan->text()), "");
}

void TForm1::Button3Click() {
  irc.SetNick(Bytes(Enick->text()));
}

void TForm1::Button4Click() {
  irc.PartChannel(Bytes(Echan->text()), Bytes(QStringLiteral("нехуй")));
}

void TForm1::Button6Click() {
  irc.TIdTCPConnection::Disconnect();
}

void TForm1::Edit5KeyDown(int AKey, Qt::KeyboardModifiers AShift) {
  Q_UNUSED(AShift);  // Enter counts whatever modifier keys are held
  if (AKey != Qt::Key_Return && AKey != Qt::Key_Enter) return;
  const QString typed = Edit5->text();
  FHistory.Add(typed);
  const std::string target = Bytes(Echan->text());
  const std::vector<std::string> pieces =
      SplitForSending(typed, PrivMsgTextBudget(irc.Nick(), OwnAddress(), target), FCodec);
  for (const std::string& piece : pieces) {
    FSendRefused = false;
    irc.SendPrivMsg(target, piece);
    // While closed the component wrote nothing and said so through OnError: the line stays in
    // the input so that it can be sent again. The echo shows the text as the server got it.
    if (FSendRefused) return;
    Log(Text(irc.Nick()) + "> " + OwnText(piece));
  }
  Edit5->clear();
}

bool TForm1::Edit5History(int AKey) {
  std::optional<QString> line;
  if (AKey == Qt::Key_Up)
    line = FHistory.Older(Edit5->text());
  else if (AKey == Qt::Key_Down)
    line = FHistory.Newer();
  else
    return false;
  if (line) Edit5->setText(*line);  // the caret goes to the end
  return true;
}

std::string TForm1::OwnAddress() {
  const TIdIRCUser* own = irc.Users().Lookup(irc.Nick());
  return own != nullptr ? own->Address() : std::string();
}

void TForm1::ListBox1Click() {
  const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
  if (selected.isEmpty()) return;  // a click beside the entries
  Edit5->setFocus();
  Edit5->setText(selected.front()->text() + QChar(0xBB) + QLatin1Char(' '));
  Edit5->setCursorPosition(static_cast<int>(Edit5->text().size()));
}

bool TForm1::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == Edit5 && AEvent->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(AEvent);
    Guarded([&] { Edit5KeyDown(key->key(), key->modifiers()); });
    if (Edit5History(key->key())) return true;  // the line edit has no use for Up and Down
  } else if (ListBox1 != nullptr && AWatched == ListBox1->viewport() &&
             AEvent->type() == QEvent::MouseButtonRelease &&
             static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton) {
    Guarded([this] { ListBox1Click(); });
  }
  return QWidget::eventFilter(AWatched, AEvent);  // the key or click itself goes on as usual
}

void TForm1::closeEvent(QCloseEvent* AEvent) {
  if (FConnectPending) FCloseRequested = true;
  QWidget::closeEvent(AEvent);
}

// ---------------------------------------------------------------------------------------------
// Events of irc

namespace {

std::string NickOf(const TIdIRCUser* AUser) {
  return AUser != nullptr ? AUser->Nick() : std::string();
}
std::string NameOf(const TIdIRCChannel* AChannel) {
  return AChannel != nullptr ? AChannel->Name() : std::string();
}

}  // namespace

// Main thread, inside irc.Connect, every few milliseconds while it waits. Repaints, typing into
// the boxes, timers and the window's closing go on; the clicks that must not re-enter Connect
// are turned away by the buttons' handler (FConnectPending).
void TForm1::ircConnectWait() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (FCloseRequested) throw TConnectAbandoned();
}

void TForm1::ircConnected(TObject*) {
  FOnline = true;
  Log("Connected to server " + Eserver->text());
}

void TForm1::ircMessage(TObject*, TIdIRCUser* AUser, TIdIRCChannel*, const std::string& Content) {
  Log(Text(NickOf(AUser)) + "> " + Text(Content));
}

void TForm1::ircNotice(TObject*, TIdIRCUser*, TIdIRCChannel*, const std::string& Content) {
  Log(Text(Content));
}

void TForm1::ircAction(TObject*, TIdIRCUser* AUser, TIdIRCChannel*, const std::string& Content) {
  Log("* " + Text(NickOf(AUser)) + " " + Text(Content));
}

void TForm1::ircJoin(TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
  Log(Text(NickOf(AUser)) + " has joined " + Text(NameOf(AChannel)));
}

void TForm1::ircJoined(TObject*, TIdIRCChannel* AChannel) {
  Log("Joined to " + Text(NameOf(AChannel)));
}

void TForm1::ircPart(TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
  Log(Text(NickOf(AUser)) + " has left " + Text(NameOf(AChannel)));
}

void TForm1::ircQuit(TObject*, TIdIRCUser* AUser) {
  Log(Text(NickOf(AUser)) + " has quit");
}

void TForm1::ircUserMode(TObject*, const std::string& AModes) {
  Log(Text(AModes));
}

// AUsers is the component's whole user collection. The list shows its non-empty nicks in its
// order: an entry that stays is renamed in place (its selection kept), surplus entries go.
void TForm1::ircNames(TObject*, TIdIRCUsers* AUsers, TIdIRCChannel*) {
  QStringList nicks;
  if (AUsers != nullptr) {
    nicks.reserve(AUsers->Count());
    for (int i = 0; i < AUsers->Count(); ++i) {
      const TIdIRCUser* user = AUsers->Items(i);
      if (user != nullptr && !user->Nick().empty()) nicks.append(Text(user->Nick()));
    }
  }
  const int count = static_cast<int>(nicks.size());
  for (int i = 0; i < count; ++i) {
    if (i < ListBox1->count()) {
      QListWidgetItem* item = ListBox1->item(i);
      if (item->text() != nicks[i]) item->setText(nicks[i]);
    } else {
      ListBox1->addItem(nicks[i]);
    }
  }
  while (ListBox1->count() > count) delete ListBox1->takeItem(ListBox1->count() - 1);
}

void TForm1::ircError(TObject*, TIdIRCUser*, const std::string& ANumeric,
                      const std::string& AError) {
  if (!ANumeric.empty()) return;  // error replies of the server show nothing
  FSendRefused = true;
  Log(Text(AError));
}

// Raised by the platform's disconnect and when the server closed the connection or a read
// failed. Disconnect(true) raises it twice; FOnline keeps the log to one line per connection.
void TForm1::ircDisconnected(TObject*) {
  // The reason is read on the raising thread, where it was set for this ending; a later Connect
  // on the main thread clears it.
  std::string reason = irc.DisconnectReason();
  if (!IsMainThread()) {
    // Widgets belong to the main thread: go there, without waiting.
    QMetaObject::invokeMethod(
        this, [this, reason = std::move(reason)] { LogDisconnected(reason); },
        Qt::QueuedConnection);
    return;
  }
  LogDisconnected(reason);
}

void TForm1::LogDisconnected(const std::string& AReason) {
  if (!FOnline) return;
  FOnline = false;
  if (AReason.empty())
    Log(QStringLiteral("Disconnected from server."));
  else
    Log(QStringLiteral("Disconnected from server: ") + Text(AReason));
}

// ---------------------------------------------------------------------------------------------
// Log and errors

void TForm1::Log(const QString& ALine) {
  // One event, one line: a CR inside a server line, or a Unicode line break, would split it.
  QString line = ALine;
  for (QChar& c : line)
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      c = QLatin1Char(' ');
  // The log appends a line in the format at its own caret, which a click into formatted text
  // puts on that text's format: such a line is set plain again below.
  const bool inherits = Memo1->textCursor().charFormat() != FPlainFormat;
  if (!HasMircCodes(line) && !inherits) {
    Memo1->appendPlainText(line);
    return;
  }
  const TMircText text = ParseMirc(line);
  Memo1->appendPlainText(text.Visible);
  const QTextBlock block = Memo1->document()->lastBlock();
  QTextCursor cursor(block);
  if (inherits) {
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.setCharFormat(FPlainFormat);
  }
  const QPalette palette = Memo1->palette();
  for (const TMircRun& run : text.Runs) {
    cursor.setPosition(block.position() + static_cast<int>(run.Start));
    cursor.setPosition(block.position() + static_cast<int>(run.Start + run.Length),
                       QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(CharFormatOf(run.Style, palette));
  }
}

void TForm1::Guarded(const std::function<void()>& AHandler) {
  QString message;
  try {
    AHandler();
    return;
  } catch (const std::exception& e) {
    message = Text(e.what());
  } catch (...) {
    message = QStringLiteral("Unknown error.");
  }
  if (ErrorReporter)
    ErrorReporter(message);
  else
    ShowErrorBox(message);
}

void TForm1::ShowErrorBox(const QString& AMessage) {
  QMessageBox::critical(this, QStringLiteral("Quorin"), AMessage);
}
