// Server line cutting, command word reading and dispatch: slots, sender record, OnRaw, routing.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "IdIRC.h"
#include "TestAccess.h"

namespace {

using Access = TIdIRCTestAccess;

// Expected result of cutting one line. Prefix is slot 0 without its leading colon. Params are
// compared with slot 2 onward, and any slot past the end of Params must be empty.
struct CutRow {
  const char* Name;
  std::string Line;
  std::string Prefix;  // slot 0
  std::string SenderNick;
  std::string SenderAddress;
  std::string Command;  // FCommand and slot 1
  std::string Content;
  std::vector<std::string> Params;  // slots 2.. ; every later slot must be empty
};

std::string Repeat(char AChar, std::size_t ACount) {
  return std::string(ACount, AChar);
}

// "p1 p2 ... pN": N blank-separated words.
std::string Words(int ACount) {
  std::string out;
  for (int i = 1; i <= ACount; ++i) {
    // A blank goes only between words, so Words(3) is "p1 p2 p3" and the content ends in the last
    // word, not in a blank.
    if (i > 1) out += ' ';
    out += "p" + std::to_string(i);
  }
  return out;
}

// The same words as separate entries. WordList(28) is what slots 2 onward must hold after the
// first row's line of 32 words.
std::vector<std::string> WordList(int ACount) {
  std::vector<std::string> out;
  for (int i = 1; i <= ACount; ++i) out.push_back("p" + std::to_string(i));
  return out;
}

std::vector<CutRow> CutRows() {
  // 600 is more than the 512-character cut. In the overlong PRIVMSG row the 512 characters after
  // the prefix are "PRIVMSG #c :" (12) plus 500 a's. The content starts after "PRIVMSG " (8
  // characters), so it is 504 long, and the trailing parameter is the 500 a's.
  const std::string text600 = Repeat('a', 600);
  // With a 700-character address, the sender address is cut to 512 characters, while slot 0 keeps
  // all 702 characters of "n!" plus the address.
  const std::string longAddress = Repeat('h', 700);
  // A 600-character command word with no prefix is kept whole. The 512 count starts after its
  // blank, so the content is ":" plus 511 a's, and the parameter, without its colon, is 511 a's.
  const std::string longCommand = Repeat('C', 600);
  // Rows run in order on one component, so each row also shows that no slot keeps text from the
  // row before it (the rows with many parameters come before short ones).
  return {
      {"more than 28 parameters: the extra ones are dropped", ":srv 005 " + Words(32), "srv", "",
       "srv", "005", Words(32), WordList(28)},
      {"full user prefix and trailing parameter",
       ":ann!uhost PRIVMSG #c :hello there",
       "ann!uhost",
       "ann",
       "uhost",
       "PRIVMSG",
       "#c :hello there",
       {"#c", "hello there"}},
      {"server welcome",
       ":srv 001 me :Welcome",
       "srv",
       "",
       "srv",
       "001",
       "me :Welcome",
       {"me", "Welcome"}},
      {"no prefix", "PING :token", "", "", "", "PING", ":token", {"token"}},
      {"no blank at all: empty command word", "PING", "", "", "", "", "PING", {"PING"}},
      {"prefix without blank keeps its colon", ":srv", "", "", "", "", ":srv", {"srv"}},
      {"empty prefix", ": PRIVMSG #c :x", "", "", "", "PRIVMSG", "#c :x", {"#c", "x"}},
      {"two blanks give an empty slot",
       ":x MODE a  b",
       "x",
       "",
       "x",
       "MODE",
       "a  b",
       {"a", "", "b"}},
      {"trailing blank gives no slot", ":x PART #c ", "x", "", "x", "PART", "#c ", {"#c"}},
      {"colon inside a word stays",
       ":x PRIVMSG a:b :c :d",
       "x",
       "",
       "x",
       "PRIVMSG",
       "a:b :c :d",
       {"a:b", "c :d"}},
      {"empty trailing parameter",
       ":ann!u@h PRIVMSG #c :",
       "ann!u@h",
       "ann",
       "u@h",
       "PRIVMSG",
       "#c :",
       {"#c", ""}},
      {"only the first bang splits; the at sign is not looked at",
       ":a!b!c@d NICK e",
       "a!b!c@d",
       "a",
       "b!c@d",
       "NICK",
       "e",
       {"e"}},
      {"prefix without bang is the address, also for a nick",
       ":ann PRIVMSG #c hi",
       "ann",
       "",
       "ann",
       "PRIVMSG",
       "#c hi",
       {"#c", "hi"}},
      {"command word followed by nothing", ":srv PING ", "srv", "", "srv", "PING", "", {}},
      {"blank right after the prefix blank: empty command word",
       ":srv  PING x",
       "srv",
       "",
       "srv",
       "",
       "PING x",
       {"PING", "x"}},
      {"600 characters after the prefix: 512 are cut",
       ":ann!u@h PRIVMSG #c :" + text600,
       "ann!u@h",
       "ann",
       "u@h",
       "PRIVMSG",
       ("PRIVMSG #c :" + text600).substr(8, 504),
       {"#c", text600.substr(0, 500)}},
      {"address after the bang is cut to 512, slot 0 keeps the whole prefix",
       ":n!" + longAddress + " QUIT :bye",
       "n!" + longAddress,
       "n",
       longAddress.substr(0, 512),
       "QUIT",
       ":bye",
       {"bye"}},
      {"no prefix: the command word is whole, 512 characters after it",
       longCommand + " :" + text600,
       "",
       "",
       "",
       longCommand,
       (":" + text600).substr(0, 512),
       {text600.substr(0, 511)}},
      {"no prefix and no blank: 512 characters",
       text600,
       "",
       "",
       "",
       "",
       text600.substr(0, 512),
       {text600.substr(0, 512)}},
      {"control bytes pass through",
       ":a!b PRIVMSG #c :\x01PING\t1\x01\r",
       "a!b",
       "a",
       "b",
       "PRIVMSG",
       "#c :\x01PING\t1\x01\r",
       {"#c", "\x01PING\t1\x01\r"}},
  };
}

// All rows go through one component, so each check that a slot is empty also proves it was cleared
// after the previous row. Rest must be empty and the slot list must keep its fixed size after
// every parse.
TEST(ParseLineTest, CutsLinesIntoFieldsAndSlots) {
  TIdIRC irc;
  for (const CutRow& row : CutRows()) {
    SCOPED_TRACE(row.Name);
    Access::Parse(irc, row.Line);
    EXPECT_EQ(Access::SenderNick(irc), row.SenderNick);
    EXPECT_EQ(Access::SenderAddress(irc), row.SenderAddress);
    EXPECT_EQ(Access::Command(irc), row.Command);
    EXPECT_EQ(Access::Content(irc), row.Content);
    EXPECT_EQ(Access::Rest(irc), "");
    const TStringList& tokens = Access::Tokens(irc);
    ASSERT_EQ(tokens.Count(), TIdIRC::TokenCount);
    EXPECT_EQ(tokens.Strings(0), row.Prefix);
    EXPECT_EQ(tokens.Strings(1), row.Command);
    // Slot 2 holds the first parameter. For the "#c :hello there" row, slot 2 is "#c", slot 3 is
    // "hello there" and every later slot is "".
    for (int slot = 2; slot < TIdIRC::TokenCount; ++slot) {
      const std::size_t param = static_cast<std::size_t>(slot - 2);
      const std::string expected = param < row.Params.size() ? row.Params[param] : "";
      EXPECT_EQ(tokens.Strings(slot), expected) << "slot " << slot;
    }
  }
}

// The first line has 42 parameters ("#c", the +o word and p1 to p40), so every slot is filled. The
// short second line must leave none of them behind.
TEST(ParseLineTest, LaterLinesAreCutAsEverAfterAnOverlongOne) {
  TIdIRC irc;
  Access::Parse(irc, ":x MODE #c +" + Repeat('o', 40) + " " + Words(40));
  // Slot 2 is "#c", slot 3 is the +o word and slot 4 is p1, so slot 29, the 28th parameter slot,
  // holds p26. The words after it are dropped.
  EXPECT_EQ(Access::Tokens(irc).Strings(29), "p26");
  Access::Parse(irc, ":ann!u@h PRIVMSG #c :hi");
  // Slot 2 is "#c" and slot 3 is the trailing "hi". Everything from slot 4 on must have been
  // emptied.
  EXPECT_EQ(Access::Tokens(irc).Strings(3), "hi");
  for (int slot = 4; slot < TIdIRC::TokenCount; ++slot) {
    EXPECT_EQ(Access::Tokens(irc).Strings(slot), "") << "slot " << slot;
  }
}

// Each of the thirteen words maps to its index in the order listed. Case variants, longer or
// shorter words, other words, numerics and the empty word all give -1.
TEST(FindCommandTest, MatchesTheThirteenWordsWholeAndCaseSensitively) {
  const std::vector<std::pair<std::string, int>> rows = {
      {"PRIVMSG", 0},   {"NOTICE", 1},   {"JOIN", 2},   {"PART", 3},     {"KICK", 4},
      {"MODE", 5},      {"NICK", 6},     {"QUIT", 7},   {"INVITE", 8},   {"KILL", 9},
      {"PING", 10},     {"WALLOPS", 11}, {"TOPIC", 12}, {"privmsg", -1}, {"Join", -1},
      {"PRIVMSGX", -1}, {"PRIV", -1},    {"PONG", -1},  {"001", -1},     {"", -1}};
  TIdIRC irc;
  for (const auto& [word, index] : rows) {
    SCOPED_TRACE(word);
    // The word follows the prefix blank, so it becomes the command word. The empty word yields
    // ":srv  x", whose double blank gives an empty command word.
    Access::Parse(irc, ":srv " + word + " x");
    EXPECT_EQ(Access::FindCommand(irc), index);
  }
}

// Records the dispatch-level events of a component fed on the test's thread.
class DispatchTest : public ::testing::Test {
 protected:
  // Before each test the component is put in lsRegistered with the nick "me". OnRaw,
  // OnUnknownCommand, OnSystem and OnWallops each append one line to Log that describes their
  // call.
  void SetUp() override {
    Access::ForceState(irc, lsRegistered);
    Access::SetCurrentNick(irc, "me");
    irc.OnRaw = [this](TObject*, TIdIRCUser* AUser, const std::string& ACommand,
                       const std::string& AContent, bool& Suppress) {
      Log.push_back("OnRaw " + Describe(AUser) + " [" + ACommand + "] [" + AContent + "]");
      // The sender is the last record while a new sender's line is handled.
      LastIsSender = irc.Users().Count() > 0 && irc.Users().Items(irc.Users().Count() - 1) == AUser;
      // SuppressRaw is copied into Suppress, so a test can stop the line after OnRaw.
      Suppress = SuppressRaw;
    };
    irc.OnUnknownCommand = [this](TObject*, TIdIRCUser* AUser, const std::string& ACommand,
                                  const std::string& AContent) {
      Log.push_back("OnUnknownCommand " + Describe(AUser) + " [" + ACommand + "] [" + AContent +
                    "]");
    };
    irc.OnSystem = [this](TObject*, TIdIRCUser*, int ACmdCode, const std::string& ACommand,
                          const std::string&) {
      // Only the numeric code and command name given to OnSystem are logged, which shows the
      // number the command word was read as.
      Log.push_back("OnSystem " + std::to_string(ACmdCode) + " " + ACommand);
    };
    irc.OnWallops = [this](TObject*, TIdIRCUser* AUser, const std::string& AContent) {
      Log.push_back("OnWallops " + Describe(AUser) + " " + AContent);
    };
  }

  // A record prints as nick@address/refcount. A server sender is "@srv/1": an empty nick, the
  // server name as address, and one reference held for the line.
  static std::string Describe(TIdIRCUser* AUser) {
    if (!AUser) return "nil";
    return AUser->Nick() + "@" + AUser->Address() + "/" + std::to_string(AUser->RefCount());
  }

  // Log is cleared first, so the result is exactly this line's events in the order they were
  // raised.
  std::vector<std::string> Feed(const std::string& ALine) {
    Log.clear();
    Access::Feed(irc, ALine);
    return Log;
  }

  TIdIRC irc;
  std::vector<std::string> Log;
  bool SuppressRaw = false;
  bool LastIsSender = false;
};

using Lines = std::vector<std::string>;

// An unknown sender gets a new record with one reference for the line, and it is the last record
// while OnRaw runs. Afterwards the reference is given back and the record count drops to 0.
TEST_F(DispatchTest, RawComesFirstWithTheSenderRecordHoldingTheLineReference) {
  EXPECT_EQ(Feed(":ann!u@h WALLOPS :hi"),
            (Lines{"OnRaw ann@u@h/1 [WALLOPS] [:hi]", "OnWallops ann@u@h/1 hi"}));
  EXPECT_TRUE(LastIsSender);
  EXPECT_EQ(irc.Users().Count(), 0) << "the line's reference is given back";

  // A prefix without a bang makes a record with an empty nick and the server name as its address.
  EXPECT_EQ(Feed(":irc.test WALLOPS :x"),
            (Lines{"OnRaw @irc.test/1 [WALLOPS] [:x]", "OnWallops @irc.test/1 x"}));
  EXPECT_TRUE(LastIsSender);
  EXPECT_EQ(irc.Users().Count(), 0);
}

// Ann starts with one reference from Add. The line's "ann" finds that record despite the case, so
// the count is 2 during the line. The nick keeps the spelling "Ann", and the address becomes
// new@host and stays that way after the line's reference is returned.
TEST_F(DispatchTest, KnownSenderKeepsItsRecordAndGetsTheNewAddress) {
  TIdIRCUser* ann = irc.Users().Add("Ann", "old@host");
  EXPECT_EQ(Feed(":ann!new@host WALLOPS :x"),
            (Lines{"OnRaw Ann@new@host/2 [WALLOPS] [:x]", "OnWallops Ann@new@host/2 x"}));
  ASSERT_EQ(irc.Users().Count(), 1);
  EXPECT_EQ(irc.Users().Items(0), ann);
  EXPECT_EQ(ann->RefCount(), 1);
  EXPECT_EQ(ann->Address(), "new@host");
}

// With Suppress set, OnRaw is the only event for a WALLOPS line, a numeric reply and an unknown
// word alike. Each sender reference is still released, and the state stays lsRegistered.
TEST_F(DispatchTest, SuppressStopsTheLineAndStillReleasesTheSender) {
  SuppressRaw = true;
  EXPECT_EQ(Feed(":ann!u@h WALLOPS :hi"), (Lines{"OnRaw ann@u@h/1 [WALLOPS] [:hi]"}));
  EXPECT_EQ(Feed(":srv 001 me :Welcome"), (Lines{"OnRaw @srv/1 [001] [me :Welcome]"}));
  EXPECT_EQ(Feed(":ann!u@h FOO bar"), (Lines{"OnRaw ann@u@h/1 [FOO] [bar]"}));
  EXPECT_EQ(irc.Users().Count(), 0);
  EXPECT_EQ(irc.State(), lsRegistered);
}

TEST_F(DispatchTest, ReadsTheCommandWordAsANumber) {
  struct Row {
    const char* Word;
    std::string Expected;  // the event after OnRaw
  };
  // Numbers 1 to 4 and 200 to 206 are reported through OnSystem, which shows the number that
  // reached the numeric replies; the words that are no number must not reach them as one.
  const std::vector<Row> rows = {
      {"001", "OnSystem 1 WELCOME"},
      {"0000001", "OnSystem 1 WELCOME"},
      {"+2", "OnSystem 2 WELCOME"},
      {"$C8", "OnSystem 200 TRACE"},
      {"$c9", "OnSystem 201 TRACE"},
      {"0xCA", "OnSystem 202 TRACE"},
      {"xCB", "OnSystem 203 TRACE"},
      {"-200", "OnUnknownCommand @srv/1 [-200] [me :x]"},
      {"-0x1", "OnUnknownCommand @srv/1 [-0x1] [me :x]"},
      {"4294967496", "OnUnknownCommand @srv/1 [4294967496] [me :x]"},  // 2^32 + 200
      {"1a", "OnUnknownCommand @srv/1 [1a] [me :x]"},
      {"200x", "OnUnknownCommand @srv/1 [200x] [me :x]"},
      {"privmsg", "OnUnknownCommand @srv/1 [privmsg] [me :x]"},
  };
  // Leading zeros, a plus sign and hex written with $, 0x or a lone x are accepted: $C8 is 200,
  // $c9 is 201, 0xCA is 202 and xCB is 203. A minus sign, a value past 32 bits and trailing
  // non-digits all go to OnUnknownCommand with the word unchanged.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Word);
    const std::string word = row.Word;
    // The content after the command word is "me :x" in every row, and the sender is always the
    // server record "@srv/1".
    EXPECT_EQ(Feed(":srv " + word + " me :x"),
              (Lines{"OnRaw @srv/1 [" + word + "] [me :x]", row.Expected}));
  }
}

TEST_F(DispatchTest, LineWithoutBlankIsAnUnknownEmptyCommand) {
  // With no blank, the command word is empty and the whole line is content, prefix colon included.
  // So ":ann!u@h" is unknown too, and its sender has an empty nick and address.
  EXPECT_EQ(Feed("PING"), (Lines{"OnRaw @/1 [] [PING]", "OnUnknownCommand @/1 [] [PING]"}));
  EXPECT_EQ(Feed(":ann!u@h"),
            (Lines{"OnRaw @/1 [] [:ann!u@h]", "OnUnknownCommand @/1 [] [:ann!u@h]"}));
}

TEST_F(DispatchTest, ServerLinesShareTheRecordWithTheEmptyNick) {
  // OnRaw is cleared so nothing is logged. The record added here with an empty nick holds the
  // test's one reference.
  irc.OnRaw = nullptr;
  TIdIRCUser* server = irc.Users().Add("", "first.server");
  // The server prefix finds the empty-nick record and takes the new server name as its address, so
  // no second record appears.
  Feed(":second.server WALLOPS :x");
  Feed("WALLOPS :no prefix");
  ASSERT_EQ(irc.Users().Count(), 1);
  EXPECT_EQ(server->Address(), "second.server") << "a line without prefix leaves it alone";
  // Each line's reference has been given back, leaving only the one from Add.
  EXPECT_EQ(server->RefCount(), 1);
}

// An exception from OnWallops, or from OnRaw before dispatch, leaves Feed. The sender's line
// reference is still released, and no record stays behind.
TEST_F(DispatchTest, AThrowingHandlerStillReleasesTheSender) {
  irc.OnWallops = [](TObject*, TIdIRCUser*, const std::string&) {
    throw std::runtime_error("handler failed");
  };
  EXPECT_THROW(Access::Feed(irc, ":ann!u@h WALLOPS :x"), std::runtime_error);
  EXPECT_EQ(irc.Users().Count(), 0);
  irc.OnWallops = nullptr;
  irc.OnRaw = [](TObject*, TIdIRCUser*, const std::string&, const std::string&, bool&) {
    throw std::runtime_error("raw failed");
  };
  EXPECT_THROW(Access::Feed(irc, ":bob!u@h WALLOPS :x"), std::runtime_error);
  EXPECT_EQ(irc.Users().Count(), 0);
}

TEST_F(DispatchTest, HostileBytesAreHandledAsData) {
  // NULs, lone colons and bangs, 20000 blanks or colons, 5000 blanks inside a line, 3000 trailing
  // blanks and bytes above 0x7f. None of them may throw, Rest must stay empty and the slot list
  // must keep its size.
  const std::vector<std::string> lines = {std::string("\0\0\0", 3),
                                          ":",
                                          " ",
                                          "  ",
                                          ": ",
                                          ":!",
                                          ":! ",
                                          "::: :::",
                                          "!!!",
                                          ":a!",
                                          std::string(20000, ' '),
                                          std::string(20000, ':'),
                                          ":x " + std::string(5000, ' ') + "y",
                                          ":x MODE #c " + std::string(3000, ' '),
                                          std::string("\xff\xfe :\x80", 6)};
  irc.OnRaw = nullptr;
  for (const std::string& line : lines) {
    Access::Feed(irc, line);
    EXPECT_EQ(Access::Rest(irc), "");
    EXPECT_EQ(Access::Tokens(irc).Count(), TIdIRC::TokenCount);
  }
  // Every sender record made for these lines was released.
  EXPECT_EQ(irc.Users().Count(), 0);
}

}  // namespace
