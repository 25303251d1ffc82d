// The CTCP answer guard and the line limit of automatic answers, on the wire: with the guard on,
// a burst of queries gets at most a few answers (fewer to one sender) while every query is still
// reported; guard on or off, no answer line passes the 512 bytes a server takes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "IdIRC.h"
#include "TestAccess.h"

namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// A component connected to the fake server as "me", reading a clock the test moves by hand.
class CTCPGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    TIdIRCTestAccess::SetCTCPClock(irc, [this] { return now; });
    irc.OnCTCPQuery = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel*,
                             const std::string& ACommand, const std::string&,
                             bool&) { queries.push_back(AUser->Nick() + " " + ACommand); };
    irc.SetHost("127.0.0.1");
    irc.SetPort(fs.Port());
    irc.SetNick("me");
    irc.Connect();
    ASSERT_TRUE(fs.WaitForClient());
    fs.Send(":srv 001 me :Welcome");
    ASSERT_TRUE(fs.Barrier());
    fs.ClearReceived();
  }
  void TearDown() override {
    if (irc.Connected()) irc.Disconnect(true);
  }
  // Sends the lines, waits until they are handled, and gives the NOTICE lines written meanwhile,
  // with the delimiter shown as ^A.
  Lines Answers(const Lines& ALines) {
    fs.ClearReceived();
    for (const std::string& line : ALines) fs.Send(line);
    EXPECT_TRUE(fs.Barrier());
    Lines out;
    for (std::string line : fs.ReceivedLines()) {
      if (line.rfind("NOTICE ", 0) != 0) continue;
      for (std::size_t at = line.find('\x01'); at != std::string::npos; at = line.find('\x01'))
        line.replace(at, 1, "^A");
      out.push_back(line);
    }
    return out;
  }
  static std::string Query(const std::string& ANick, const std::string& AHost,
                           const std::string& AWord) {
    return ":" + ANick + "!u@" + AHost + " PRIVMSG me :\x01" + AWord + "\x01";
  }

  FakeServer fs;
  TIdIRC irc;
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  Lines queries;
};

TEST_F(CTCPGuard, OffByDefaultEveryQueryIsAnswered) {
  EXPECT_FALSE(irc.CTCPGuard());
  Lines burst;
  for (int i = 0; i < 10; ++i) burst.push_back(Query("ann", "h", "PING " + std::to_string(i)));
  EXPECT_EQ(Answers(burst).size(), 10u);
}

TEST_F(CTCPGuard, AtMostThreeAnswersInTenSecondsInAll) {
  irc.SetCTCPGuard(true);
  const Lines burst = {Query("a1", "h1", "VERSION"), Query("a2", "h2", "PING x"),
                       Query("a3", "h3", "TIME"), Query("a4", "h4", "VERSION"),
                       Query("a5", "h5", "FINGER")};
  const Lines answered = Answers(burst);
  ASSERT_EQ(answered.size(), 3u);
  EXPECT_EQ(answered[1], "NOTICE a2 :^APING x^A");
  // Every query was reported, answered or not.
  EXPECT_EQ(queries, (Lines{"a1 VERSION", "a2 PING", "a3 TIME", "a4 VERSION", "a5 FINGER"}));

  now += std::chrono::milliseconds(9999);
  EXPECT_EQ(Answers({Query("a6", "h6", "PING y")}), Lines{});
  now += std::chrono::milliseconds(1);  // ten seconds after the first answers
  EXPECT_EQ(Answers({Query("a6", "h6", "PING y")}), Lines{"NOTICE a6 :^APING y^A"});
}

TEST_F(CTCPGuard, OneSenderGetsFewerAnswersThanAll) {
  irc.SetCTCPGuard(true);
  // ann, then ann under another nick from the same host: one sender.
  const Lines fromAnn = {Query("ann", "ann.example", "PING 1"),
                         Query("ann", "ann.example", "PING 2"),
                         Query("ann_", "ann.example", "PING 3")};
  EXPECT_EQ(Answers(fromAnn), (Lines{"NOTICE ann :^APING 1^A", "NOTICE ann :^APING 2^A"}));
  // Someone else still gets the last answer the window allows.
  EXPECT_EQ(Answers({Query("bob", "bob.example", "PING 4"), Query("cat", "cat.example", "PING 5")}),
            Lines{"NOTICE bob :^APING 4^A"});
  EXPECT_EQ(queries.size(), 5u);
}

TEST_F(CTCPGuard, SuppressedAndUnansweredQueriesDoNotCount) {
  irc.SetCTCPGuard(true);
  bool suppress = true;
  irc.OnCTCPQuery = [&](TObject*, TIdIRCUser*, TIdIRCChannel*, const std::string&,
                        const std::string&, bool& ASuppress) { ASuppress = suppress; };
  EXPECT_EQ(Answers({Query("a1", "h1", "VERSION"), Query("a1", "h1", "VERSION"),
                     Query("a1", "h1", "SOUND x"), Query("a1", "h1", "ACTION waves")}),
            Lines{});
  suppress = false;
  EXPECT_EQ(Answers({Query("a1", "h1", "PING 1"), Query("a1", "h1", "PING 2")}).size(), 2u);
}

// The answer line is "NOTICE nick :^APING payload^A" and CR LF: nick + payload + 18 bytes.
TEST_F(CTCPGuard, NoAnswerLinePassesFiveHundredTwelveBytes) {
  const std::string nick(300, 'n');
  struct Row {
    const char* Name;
    bool Guard;
    std::size_t Payload;
    bool Answered;
  };
  const std::vector<Row> rows = {
      {"guard off, 512 bytes with CR LF", false, 194, true},
      {"guard off, 513 bytes", false, 195, false},
      {"guard off, the 716-byte answer of a 400-byte payload", false, 398, false},
      {"guard on, 513 bytes", true, 195, false},
      {"guard on, 512 bytes", true, 194, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    irc.SetCTCPGuard(row.Guard);
    now += std::chrono::seconds(10);
    const std::string payload(row.Payload, 'p');
    const Lines answered = Answers({":" + nick + "!u@h PRIVMSG me :\x01PING " + payload + "\x01"});
    ASSERT_EQ(answered.size(), row.Answered ? 1u : 0u);
    // Each ^A shown stands for one byte, and CR LF makes up for the other two.
    if (row.Answered) {
      EXPECT_EQ(answered[0].size(), 512u);
    }
  }
  // An answer that was not sent leaves the guard's count alone.
  irc.SetCTCPGuard(true);
  Lines burst;
  for (int i = 0; i < 4; ++i)
    burst.push_back(":" + nick + "!u@h PRIVMSG me :\x01PING " + std::string(300, 'p') + "\x01");
  burst.push_back(Query("bob", "b", "PING ok"));
  EXPECT_EQ(Answers(burst), Lines{"NOTICE bob :^APING ok^A"});
  // A long answer text from the owner's own Replies is held to the same limit.
  irc.SetCTCPGuard(false);
  irc.Replies().SetVersion(std::string(600, 'v'));
  EXPECT_EQ(Answers({Query("bob", "b", "VERSION")}), Lines{});
}

}  // namespace
