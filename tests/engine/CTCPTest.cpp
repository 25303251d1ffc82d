// CTCP queries and replies: the cut by position, the events, the built-in answers on the wire,
// the DCC offers and their words, the sender's reference.
#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "IRCPrivate.h"
#include "IdIRC.h"
#include "Locale.h"
#include "TestAccess.h"

namespace {

using Lines = std::vector<std::string>;

// Shows the delimiter as ^A so that a failure reads clearly.
std::string Show(const std::string& AText) {
  // Each 0x01 byte becomes the two characters "^A", so "\x01PING 1\x01" reads "^APING 1^A"; every
  // other byte is copied unchanged. The recorded events and the answer lines are passed through
  // this, which is why the expectations spell the delimiter as ^A.
  std::string out;
  for (const char c : AText) {
    if (c == '\x01')
      out += "^A";
    else
      out += c;
  }
  return out;
}

// A null user or channel is recorded as "-", so every event line keeps the same word positions.
// For example, an action sent to our own nick has no channel and records "OnAction ann - [waves]".
std::string NameOf(const TIdIRCUser* AUser) {
  return AUser ? AUser->Nick() : "-";
}
std::string NameOf(const TIdIRCChannel* AChannel) {
  return AChannel ? AChannel->Name() : "-";
}

// Binds every event that a CTCP text can lead to and appends one line per event.
struct CTCPRecorder {
  // The handlers capture this, so the recorder must stay at one address for as long as the
  // component can raise events. Copying or moving it would leave the handlers appending to the old
  // object.
  explicit CTCPRecorder(TIdIRC& AIrc) {
    AIrc.OnCTCPQuery = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                              const std::string& ACommand, const std::string& AArgs, bool&) {
      // The arguments go inside brackets so that an empty text or trailing blanks stay visible.
      // For example, "FOO bar  baz " records "FOO [bar  baz ]".
      Add("OnCTCPQuery " + NameOf(AUser) + " " + NameOf(AChannel) + " " + ACommand + " [" + AArgs +
          "]");
    };
    AIrc.OnCTCPReply = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                              const std::string& ACommand, const std::string& AArgs) {
      Add("OnCTCPReply " + NameOf(AUser) + " " + NameOf(AChannel) + " " + ACommand + " [" + AArgs +
          "]");
    };
    // Builds one handler per message event, tagged with AName. Only the pointer is captured, so
    // AName must outlive the recorder; the string literals passed here do.
    const auto message = [this](const char* AName) {
      return [this, AName](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                           const std::string& AContent) {
        Add(std::string(AName) + " " + NameOf(AUser) + " " + NameOf(AChannel) + " [" + AContent +
            "]");
      };
    };
    // OnAction, OnMessage and OnNotice share one line shape: sender, channel, bracketed content. A
    // CTCP text that is wrongly handled as a plain message would therefore show up under its own
    // event name.
    AIrc.OnAction = message("OnAction");
    AIrc.OnMessage = message("OnMessage");
    AIrc.OnNotice = message("OnNotice");
    // The fields are recorded in a fixed order: ip, port, file, size. On the wire the order is
    // "SEND file ip port size", so an expected line shows which word landed in which parameter.
    AIrc.OnDCCSend = [this](TObject*, const std::string& ANick, const std::string& AIp,
                            const std::string& APort, const std::string& AFileName,
                            const std::string& AFileSize) {
      Add("OnDCCSend " + ANick + " ip=" + AIp + " port=" + APort + " file=" + AFileName +
          " size=" + AFileSize);
    };
    AIrc.OnDCCChat = [this](TObject*, const std::string& ANick, const std::string& AIp,
                            const std::string& APort) {
      Add("OnDCCChat " + ANick + " ip=" + AIp + " port=" + APort);
    };
    // RESUME and ACCEPT carry the same three words, so one factory builds both handlers, each with
    // its own tag.
    const auto position = [this](const char* AName) {
      return [this, AName](TObject*, const std::string& ANick, const std::string& APort,
                           const std::string& AFileName, const std::string& APosition) {
        Add(std::string(AName) + " " + ANick + " port=" + APort + " file=" + AFileName +
            " pos=" + APosition);
      };
    };
    AIrc.OnDCCResume = position("OnDCCResume");
    AIrc.OnDCCAccept = position("OnDCCAccept");
    // Without a connection, an answer the component tries to send shows up here.
    AIrc.OnError = [this](TObject*, TIdIRCUser*, const std::string&, const std::string& AError) {
      Add("OnError " + AError);
    };
  }
  // Every event passes through Show before it is stored.
  void Add(const std::string& AEvent) { Events.push_back(Show(AEvent)); }
  Lines Events;
};

// Lines fed on the test's own thread to a component forced into the registered state, with the
// channel #c joined. No connection: every answer attempt is reported as "Not connected".
class CTCPEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The component is forced into the registered state with no socket, so Feed can handle lines
    // synchronously. Any attempt to send an answer then fails and reaches OnError.
    TIdIRCTestAccess::ForceState(irc, lsRegistered);
    // With the current nick set to "me", "PRIVMSG me" counts as a private query and the channel
    // comes out null. "PRIVMSG #c" finds the channel added on the next line.
    TIdIRCTestAccess::SetCurrentNick(irc, "me");
    irc.Channels().Add("#c");
  }
  Lines FeedAndRecord(const std::string& ALine) {
    // The events are cleared before each feed, so each row sees only the events of its own line.
    rec.Events.clear();
    TIdIRCTestAccess::Feed(irc, ALine);
    return rec.Events;
  }

  TIdIRC irc;
  // rec is declared after irc. Members are built in declaration order, so the component exists
  // before the recorder binds its handlers to it.
  CTCPRecorder rec{irc};
};

struct EventRow {
  const char* Name;
  std::string Line;
  Lines Expected;
};

TEST_F(CTCPEvents, QueriesAndRepliesRaiseTheirEvents) {
  const std::string from = ":ann!u@h ";
  const std::string answerTried = "OnError Not connected to server.";
  // answerTried marks the rows where the component tries to answer. For example, in "PING 12x" the
  // last byte is dropped as if it were the delimiter, which leaves "PING [12]", and the answer
  // attempt reports Not connected.
  const std::vector<EventRow> rows = {
      {"action to a channel",
       from + "PRIVMSG #c :\x01"
              "ACTION waves\x01",
       {"OnAction ann #c [waves]"}},
      {"channel found ignoring case",
       from + "PRIVMSG #C :\x01"
              "ACTION waves\x01",
       {"OnAction ann #c [waves]"}},
      {"action to our nick",
       from + "PRIVMSG me :\x01"
              "ACTION waves\x01",
       {"OnAction ann - [waves]"}},
      {"empty action",
       from + "PRIVMSG #c :\x01"
              "ACTION\x01",
       {"OnAction ann #c []"}},
      {"action without its closing byte loses its last letter",
       from + "PRIVMSG #c :\x01"
              "ACTION waves",
       {"OnAction ann #c [wave]"}},
      {"command words are case-sensitive",
       from + "PRIVMSG me :\x01version\x01",
       {"OnCTCPQuery ann - version []"}},
      {"no closing byte: VERSIO is no table word",
       from + "PRIVMSG me :\x01VERSION",
       {"OnCTCPQuery ann - VERSIO []"}},
      {"no second message in one text",
       from + "PRIVMSG me :\x01VERSION\x01\x01TIME\x01",
       {"OnCTCPQuery ann - VERSION^A^ATIME []"}},
      {"the delimiter alone", from + "PRIVMSG me :\x01", {"OnCTCPQuery ann -  []"}},
      {"arguments are not trimmed",
       from + "PRIVMSG #c :\x01"
              "FOO bar  baz \x01",
       {"OnCTCPQuery ann #c FOO [bar  baz ]"}},
      {"a blank right after the delimiter",
       from + "PRIVMSG me :\x01 x\x01",
       {"OnCTCPQuery ann -  [x]"}},
      {"a last byte that is no delimiter is dropped all the same",
       from + "PRIVMSG me :\x01PING 12x",
       {"OnCTCPQuery ann - PING [12]", answerTried}},
      {"SOUND has no answer",
       from + "PRIVMSG #c :\x01SOUND ding.wav\x01",
       {"OnCTCPQuery ann #c SOUND [ding.wav]"}},
      {"ERROR has no answer",
       from + "PRIVMSG me :\x01"
              "ERROR oops\x01",
       {"OnCTCPQuery ann - ERROR [oops]"}},
      {"VERSION is answered after the event",
       from + "PRIVMSG #c :\x01VERSION\x01",
       {"OnCTCPQuery ann #c VERSION []", answerTried}},
      {"a delimiter after a blank is an ordinary message",
       from + "PRIVMSG me : \x01VERSION\x01",
       {"OnMessage ann - [ ^AVERSION^A]"}},
      {"reply",
       from + "NOTICE me :\x01VERSION some client 1.0\x01",
       {"OnCTCPReply ann - VERSION [some client 1.0]"}},
      {"reply with an unknown word",
       from + "NOTICE me :\x01"
              "FOO bar\x01",
       {"OnCTCPReply ann - FOO [bar]"}},
      {"reply on a channel", from + "NOTICE #c :\x01PING 12\x01", {"OnCTCPReply ann #c PING [12]"}},
      {"a DCC reply is not reported",
       from + "NOTICE me :\x01"
              "DCC SEND x 1 2 3\x01",
       {}},
  };
  // SCOPED_TRACE adds the row's name to any failure, since all rows share one test.
  for (const EventRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(FeedAndRecord(row.Line), row.Expected);
  }
}

TEST_F(CTCPEvents, DCCOffersCarryTheirWords) {
  const std::string query =
      ":ann!u@h PRIVMSG me :\x01"
      "DCC ";
  // The words after the kind are split at single blanks. A double blank therefore gives an empty
  // word and shifts the rest: "SEND file.txt  321 50 64" gives file=file.txt, ip empty, port=321,
  // size=50, and 64 is dropped.
  const std::vector<EventRow> rows = {
      {"send",
       query + "SEND file.txt 321 50 64\x01",
       {"OnDCCSend ann ip=321 port=50 file=file.txt size=64"}},
      {"chat", query + "CHAT chat 321 51\x01", {"OnDCCChat ann ip=321 port=51"}},
      {"resume",
       query + "RESUME file.txt 50 32\x01",
       {"OnDCCResume ann port=50 file=file.txt pos=32"}},
      {"accept",
       query + "ACCEPT file.txt 50 32\x01",
       {"OnDCCAccept ann port=50 file=file.txt pos=32"}},
      {"two blanks give an empty word",
       query + "SEND file.txt  321 50 64\x01",
       {"OnDCCSend ann ip= port=321 file=file.txt size=50"}},
      {"words past the last one read are ignored",
       query + "CHAT chat 1 2 3 4 5\x01",
       {"OnDCCChat ann ip=1 port=2"}},
      {"a trailing blank gives an empty last word",
       query + "SEND f 1 2 \x01",
       {"OnDCCSend ann ip=1 port=2 file=f size="}},
      {"missing words are empty",
       query + "SEND file.txt\x01",
       {"OnDCCSend ann ip= port= file=file.txt size="}},
      {"a kind alone", query + "RESUME\x01", {"OnDCCResume ann port= file= pos="}},
      {"the kind is case-sensitive", query + "send file.txt 321 50 64\x01", {}},
      {"an unknown kind", query + "SSEND file.txt 321 50 64\x01", {}},
      {"a leading blank makes the kind empty", query + " SEND file.txt 321 50 64\x01", {}},
      {"no arguments at all",
       ":ann!u@h PRIVMSG me :\x01"
       "DCC\x01",
       {}},
      {"offered on a channel",
       ":ann!u@h PRIVMSG #c :\x01"
       "DCC CHAT chat 7 8\x01",
       {"OnDCCChat ann ip=7 port=8"}},
  };
  for (const EventRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(FeedAndRecord(row.Line), row.Expected);
  }
}

TEST_F(CTCPEvents, UnsetHandlersAreSkippedAndNothingElseIsRaised) {
  // OnMessage, OnNotice and OnError stay bound to the recorder. Getting no events at all shows
  // that a CTCP text with an unset handler is not passed on to the plain message or notice events
  // instead.
  irc.OnAction = nullptr;
  irc.OnCTCPQuery = nullptr;
  irc.OnCTCPReply = nullptr;
  irc.OnDCCSend = nullptr;
  EXPECT_EQ(FeedAndRecord(":ann!u@h PRIVMSG #c :\x01"
                          "ACTION waves\x01"),
            Lines{});
  EXPECT_EQ(FeedAndRecord(":ann!u@h PRIVMSG #c :\x01"
                          "FOO\x01"),
            Lines{});
  EXPECT_EQ(FeedAndRecord(":ann!u@h NOTICE #c :\x01"
                          "FOO\x01"),
            Lines{});
  EXPECT_EQ(FeedAndRecord(":ann!u@h PRIVMSG me :\x01"
                          "DCC SEND f 1 2 3\x01"),
            Lines{});
  // The answer does not depend on a handler.
  EXPECT_EQ(FeedAndRecord(":ann!u@h PRIVMSG me :\x01VERSION\x01"),
            Lines{"OnError Not connected to server."});
}

TEST(CTCPTables, WordsMatchWholeAndCaseSensitive) {
  // A word gets its table index only on an exact, case-sensitive match, and -1 otherwise.
  // "VERSIO", "VERSIONX" and "DCC " with a trailing blank are all rejected.
  const std::vector<std::pair<std::string, int>> commands = {
      {"ACTION", 0},   {"SOUND", 1},      {"PING", 2},    {"FINGER", 3}, {"USERINFO", 4},
      {"VERSION", 5},  {"CLIENTINFO", 6}, {"TIME", 7},    {"ERROR", 8},  {"DCC", 9},
      {"Version", -1}, {"VERSIONX", -1},  {"VERSIO", -1}, {"", -1},      {"DCC ", -1}};
  for (const auto& [word, index] : commands) {
    SCOPED_TRACE(word);
    EXPECT_EQ(TIdIRCTestAccess::FindCTCPCommand(word), index);
  }
  const std::vector<std::pair<std::string, int>> kinds = {
      {"SEND", 0},  {"CHAT", 1},   {"RESUME", 2}, {"ACCEPT", 3},
      {"send", -1}, {"SENDX", -1}, {"", -1}};
  for (const auto& [word, index] : kinds) {
    SCOPED_TRACE(word);
    EXPECT_EQ(TIdIRCTestAccess::FindDCCKind(word), index);
  }
}

// The CTCP handling takes its own reference on the sender, on top of the line's, and gives it
// back: after the line a user seen only as a sender is gone again.
TEST_F(CTCPEvents, SenderReferenceIsHeldDuringTheEventAndGivenBack) {
  // RefCount is read inside each handler, while the event is running. The expected 2 is the line's
  // reference plus the one taken by the CTCP handling.
  std::vector<int> counts;
  irc.OnCTCPQuery = [&](TObject*, TIdIRCUser* AUser, TIdIRCChannel*, const std::string&,
                        const std::string&, bool& ASuppress) {
    counts.push_back(AUser->RefCount());
    // Suppressing the VERSION answer keeps the answer attempt, and its OnError entry, out of this
    // test.
    ASuppress = true;
  };
  irc.OnCTCPReply = [&](TObject*, TIdIRCUser* AUser, TIdIRCChannel*, const std::string&,
                        const std::string&) { counts.push_back(AUser->RefCount()); };
  irc.OnAction = [&](TObject*, TIdIRCUser* AUser, TIdIRCChannel*, const std::string&) {
    counts.push_back(AUser->RefCount());
  };
  for (const std::string text : {"\x01VERSION\x01",
                                 "\x01"
                                 "ACTION x\x01"}) {
    TIdIRCTestAccess::Feed(irc, ":ann!u@h PRIVMSG me :" + text);
    // Once the line is handled, both references have been given back, so a user known only as the
    // sender is no longer in the user list.
    EXPECT_EQ(irc.Users().Lookup("ann"), nullptr) << Show(text);
  }
  TIdIRCTestAccess::Feed(irc, ":ann!u@h NOTICE me :\x01VERSION x\x01");
  EXPECT_EQ(irc.Users().Lookup("ann"), nullptr);
  EXPECT_EQ(counts, (std::vector<int>{2, 2, 2}));
}

TEST_F(CTCPEvents, ThrowingHandlerStillGivesTheReferenceBack) {
  // The record is added here with a count of 1 from this hold. After each throw the count must be
  // back at 1, which shows that both references of the line were given back while the exception
  // unwound.
  TIdIRCUser* ann = irc.Users().Add("ann", "u@h");  // our own hold keeps the record readable
  irc.OnCTCPQuery = [](TObject*, TIdIRCUser*, TIdIRCChannel*, const std::string&,
                       const std::string&, bool&) { throw std::runtime_error("handler failed"); };
  irc.OnDCCChat = [](TObject*, const std::string&, const std::string&, const std::string&) {
    throw std::runtime_error("handler failed");
  };
  irc.OnCTCPReply = [](TObject*, TIdIRCUser*, TIdIRCChannel*, const std::string&,
                       const std::string&) { throw std::runtime_error("handler failed"); };
  for (const std::string line : {":ann!u@h PRIVMSG me :\x01VERSION\x01",
                                 ":ann!u@h PRIVMSG me :\x01"
                                 "DCC CHAT chat 1 2\x01",
                                 ":ann!u@h NOTICE me :\x01VERSION x\x01"}) {
    SCOPED_TRACE(Show(line));
    // The exception from each of the three handlers reaches the caller of Feed rather than being
    // caught inside the component.
    EXPECT_THROW(TIdIRCTestAccess::Feed(irc, line), std::runtime_error);
    EXPECT_EQ(ann->RefCount(), 1);
  }
}

TEST(CTCPTimeText, LeavesTheTimeOutAtMidnight) {
  // Zero-initialising leaves every field that is not set below at zero, including tm_isdst. Only
  // the date and time fields set by hand differ between the cases.
  std::tm noon{};
  noon.tm_year = 124;
  noon.tm_mon = 2;
  noon.tm_mday = 9;
  noon.tm_hour = 12;
  noon.tm_min = 0;
  noon.tm_sec = 5;
  EXPECT_EQ(irc_detail::CTCPTimeText(noon), FormatShortDate(noon) + " " + FormatLongTime(noon));
  std::tm midnight = noon;
  // With hour, minute and second all zero, the text is the short date alone, with no trailing
  // blank.
  midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
  EXPECT_EQ(irc_detail::CTCPTimeText(midnight), FormatShortDate(midnight));
  // If the date format were empty, the midnight comparison would hold trivially; this check rules
  // that out.
  EXPECT_FALSE(FormatShortDate(midnight).empty());
  // Any one of the three fields keeps the time.
  std::tm oneSecond = midnight, oneMinute = midnight, oneHour = midnight;
  oneSecond.tm_sec = 1;
  oneMinute.tm_min = 1;
  oneHour.tm_hour = 1;
  // The time is dropped only when all three fields are zero. A single nonzero field, even one
  // second, keeps the long time after a blank.
  for (const std::tm& t : {oneSecond, oneMinute, oneHour})
    EXPECT_EQ(irc_detail::CTCPTimeText(t), FormatShortDate(t) + " " + FormatLongTime(t));
}

// A component connected to the fake server as "me": the answers as they go out on the wire.
class CTCPAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    irc.SetHost("127.0.0.1");
    irc.SetPort(fs.Port());
    irc.SetNick("me");
    irc.Connect();
    // Registration takes the 001 line. The JOIN makes #c a joined channel, so channel queries
    // arrive on it. Barrier waits until both lines are handled, and ClearReceived drops what the
    // component wrote during registration.
    ASSERT_TRUE(fs.WaitForClient());
    fs.Send(":srv 001 me :Welcome");
    fs.Send(":me!u@h JOIN #c");
    ASSERT_TRUE(fs.Barrier());
    fs.ClearReceived();
  }
  void TearDown() override {
    if (irc.Connected()) irc.Disconnect(true);
  }
  // Sends ALine, waits until it has been handled, and gives what the component wrote meanwhile
  // (the barrier's own answer left out).
  Lines Answer(const std::string& ALine) {
    fs.ClearReceived();
    fs.Send(ALine);
    EXPECT_TRUE(fs.Barrier());
    Lines out;
    for (const std::string& line : fs.ReceivedLines())
      if (line.rfind("PONG :", 0) != 0) out.push_back(Show(line));
    return out;
  }

  FakeServer fs;
  TIdIRC irc;
};

TEST_F(CTCPAnswers, BuiltInAnswersOnTheWire) {
  // Sets the text that the USERINFO row expects in its answer.
  irc.Replies().SetUserInfo("ann's client");
  struct Row {
    const char* Name;
    std::string Line;
    Lines Expected;
  };
  const std::string from = ":ann!u@h PRIVMSG ";
  // An answer always goes to the sender's nick, taken from the prefix, even when the query came on
  // a channel. A prefix without "!" leaves that nick empty, which gives "NOTICE  :" with two
  // blanks.
  const std::vector<Row> rows = {
      {"version",
       from + "me :\x01VERSION\x01",
       {"NOTICE ann :^AVERSION TIdIRC 1.061 by Velmora^A"}},
      {"empty finger keeps its blank",
       from + "me :\x01"
              "FINGER\x01",
       {"NOTICE ann :^AFINGER ^A"}},
      {"user info", from + "me :\x01USERINFO\x01", {"NOTICE ann :^AUSERINFO ann's client^A"}},
      {"client info",
       from + "me :\x01"
              "CLIENTINFO\x01",
       {"NOTICE ann :^ACLIENTINFO TIdIRC 1.061 by Velmora Non-visual component for 32-bit "
        "Wevra.^A"}},
      {"ping echoes its arguments",
       from + "me :\x01PING 12 34\x01",
       {"NOTICE ann :^APING 12 34^A"}},
      {"ping without arguments", from + "me :\x01PING\x01", {"NOTICE ann :^APING ^A"}},
      {"a channel query is answered to the sender",
       from + "#c :\x01VERSION\x01",
       {"NOTICE ann :^AVERSION TIdIRC 1.061 by Velmora^A"}},
      {"a prefix without ! leaves the target empty",
       ":ann PRIVMSG me :\x01VERSION\x01",
       {"NOTICE  :^AVERSION TIdIRC 1.061 by Velmora^A"}},
      {"lower-case word", from + "me :\x01version\x01", {}},
      {"no closing byte", from + "me :\x01VERSION", {}},
      {"two messages in one text", from + "me :\x01VERSION\x01\x01TIME\x01", {}},
      {"the delimiter alone", from + "me :\x01", {}},
      {"sound", from + "me :\x01SOUND x\x01", {}},
      {"error",
       from + "me :\x01"
              "ERROR x\x01",
       {}},
      {"action",
       from + "#c :\x01"
              "ACTION waves\x01",
       {}},
      {"dcc offer",
       from + "me :\x01"
              "DCC SEND file.txt 321 50 64\x01",
       {}},
      {"reply", ":ann!u@h NOTICE me :\x01VERSION x\x01", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // The rows that expect nothing check that no answer is written for malformed words or for
    // words with no built-in answer.
    EXPECT_EQ(Answer(row.Line), row.Expected);
  }
}

TEST_F(CTCPAnswers, AnswerBytesEndWithTheDoubleTerminator) {
  Answer(":ann!u@h PRIVMSG me :\x01PING 1\x01");
  // The raw received bytes are searched rather than the split lines, since splitting would hide
  // the empty line made by the second CR LF.
  EXPECT_NE(fs.Received().find("NOTICE ann :\x01PING 1\x01\r\n\r\n"), std::string::npos)
      << Show(fs.Received());
}

TEST_F(CTCPAnswers, HandlerSuppressesOrChangesTheAnswer) {
  Lines seen;
  bool suppress = true;
  irc.OnCTCPQuery = [&](TObject*, TIdIRCUser*, TIdIRCChannel*, const std::string& ACommand,
                        const std::string&, bool& ASuppress) {
    seen.push_back(ACommand);
    // The flag reaches the handler as false, so an answer goes out unless the handler sets it.
    EXPECT_FALSE(ASuppress);
    ASuppress = suppress;
    // The version text is changed inside the handler on every call. The last Answer shows that the
    // text is read only after the handler returns.
    irc.Replies().SetVersion("changed " + ACommand);
  };
  for (const char* word : {"VERSION", "PING", "TIME", "FINGER"}) {
    SCOPED_TRACE(word);
    // Each of the four words is suppressed, so nothing at all is written, whichever built-in
    // answer it would have had.
    EXPECT_EQ(Answer(":ann!u@h PRIVMSG me :\x01" + std::string(word) + "\x01"), Lines{});
  }
  EXPECT_EQ(seen, (Lines{"VERSION", "PING", "TIME", "FINGER"}));
  // The answer text is read after the handler returned.
  suppress = false;
  EXPECT_EQ(Answer(":ann!u@h PRIVMSG me :\x01VERSION\x01"),
            Lines{"NOTICE ann :^AVERSION changed VERSION^A"});
}

TEST_F(CTCPAnswers, TimeAnswerUsesTheLocaleFormats) {
  // The answer's second is not known exactly, so the test records the wall clock before and after
  // the round trip.
  const std::time_t before = std::time(nullptr);
  const Lines answer = Answer(":ann!u@h PRIVMSG me :\x01TIME\x01");
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(answer.size(), 1u);
  // The clock may have moved on while the line travelled: any second in between will do.
  bool matched = false;
  // Each second from before to after is formatted in local time. The loop stops at the first one
  // whose text equals the answer.
  for (std::time_t t = before; t <= after && !matched; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    matched =
        answer[0] == "NOTICE ann :^ATIME Local time is " + irc_detail::CTCPTimeText(local) + "^A";
  }
  EXPECT_TRUE(matched) << answer[0];
}

// A query from our own nick while the handler disconnects: Disconnect gives back our own
// reference in the middle of the query, and the line's and the query's references keep the record
// alive until they are given back in turn.
TEST_F(CTCPAnswers, HandlerMayDisconnect) {
  Lines seen;
  irc.OnCTCPQuery = [&](TObject*, TIdIRCUser* AUser, TIdIRCChannel*, const std::string&,
                        const std::string&, bool&) {
    // Disconnect gives back the component's own reference on "me" while the query is still being
    // handled. The count read just after is still 2, from the line and the query.
    irc.Disconnect(true);
    seen.push_back(AUser->Nick() + " " + std::to_string(AUser->RefCount()));
  };
  irc.OnError = [&](TObject*, TIdIRCUser*, const std::string&, const std::string& AError) {
    seen.push_back(AError);
  };
  fs.Send(":me!u@h PRIVMSG me :\x01VERSION\x01");
  // The connection is closed inside the handler, so the test waits on the recorded entries rather
  // than on a fake server barrier.
  ASSERT_TRUE(PumpUntil([&] { return seen.size() >= 2; }));
  // After the handler returns, the answer attempt finds no connection and reports through OnError.
  EXPECT_EQ(seen, (Lines{"me 2", "Not connected to server."}));
  EXPECT_EQ(irc.State(), lsClosed);
  // Once the line and query references are given back too, the record for "me" is gone.
  EXPECT_EQ(irc.Users().Lookup("me"), nullptr);
}

}  // namespace
