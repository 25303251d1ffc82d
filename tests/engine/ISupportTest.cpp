// The server features map (005): merging lines, removals, escapes, limits, the reset at Connect,
// and the events of 005 left as they were.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ComponentRecorder.h"
#include "FakeServer.h"
#include "IdIRC.h"
#include "NumericsRecorder.h"
#include "TestAccess.h"
#include "Thread.h"

namespace {

using Features = std::map<std::string, std::string>;

// Fixture: one component forced into the registered state with no connection, so lines given to
// Feed are dispatched directly and the 005 handler sees them.
class ISupport : public ::testing::Test {
 protected:
  ISupport() { TIdIRCTestAccess::ForceState(irc, lsRegistered); }
  void Feed(const std::string& ALine) { TIdIRCTestAccess::Feed(irc, ALine); }

  TIdIRC irc;
};

TEST_F(ISupport, LinesMergeAndMinusRemoves) {
  struct Row {
    const char* Name;
    std::vector<std::string> Lines;
    Features Expected;
  };
  // Each row lists the lines fed in order and the whole map expected after them. In the escape
  // row, a complete hex escape is decoded, while a short one or an unknown one is kept as sent.
  const std::vector<Row> rows = {
      {"one line, the closing text left out",
       {":srv 005 me NETWORK=Quorin PREFIX=(ov)@+ SAFELIST :are supported by this server"},
       {{"NETWORK", "Quorin"}, {"PREFIX", "(ov)@+"}, {"SAFELIST", ""}}},
      {"a second line adds keys and replaces values",
       {":srv 005 me NETWORK=Quorin NICKLEN=9 :are supported by this server",
        ":srv 005 me NICKLEN=30 CHANTYPES=# :are supported by this server"},
       {{"NETWORK", "Quorin"}, {"NICKLEN", "30"}, {"CHANTYPES", "#"}}},
      {"-KEY removes a key; removing an unknown key changes nothing",
       {":srv 005 me EXCEPTS INVEX=I :are supported by this server",
        ":srv 005 me -EXCEPTS -NOSUCH :are supported by this server"},
       {{"INVEX", "I"}}},
      {"an empty value and a value with an equals sign",
       {":srv 005 me KEY= EXTBAN=~,a=b :are supported"},
       {{"KEY", ""}, {"EXTBAN", "~,a=b"}}},
      {"escapes decoded; a broken escape kept",
       {":srv 005 me NETWORK=Quorin\\x20Net\\x3Dx BAD=a\\x2 ODD=\\q :are supported"},
       {{"NETWORK", "Quorin Net=x"}, {"BAD", "a\\x2"}, {"ODD", "\\q"}}},
      {"double blanks and an empty key are skipped",
       {":srv 005 me  A=1  =2 B :are supported"},
       {{"A", "1"}, {"B", ""}}},
      {"the old bounce text adds nothing",
       {":srv 005 me :Try server irc.example.net, port 6667"},
       {}},
      {"letter case of keys counts",
       {":srv 005 me casemapping=x CASEMAPPING=rfc1459 :ok"},
       {{"casemapping", "x"}, {"CASEMAPPING", "rfc1459"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // A fresh component per row instead of the fixture's, so keys from one row never carry into
    // the next.
    TIdIRC c;
    TIdIRCTestAccess::ForceState(c, lsRegistered);
    for (const std::string& line : row.Lines) TIdIRCTestAccess::Feed(c, line);
    EXPECT_EQ(c.ISupport(), row.Expected);
  }
}

// A line with more tokens than the 28 parameter slots loses none of them.
TEST_F(ISupport, MoreTokensThanSlots) {
  std::string line = ":srv 005 me";
  // Tokens K0=0 to K39=39, forty in all, so twelve of them fall beyond the 28 slots.
  for (int i = 0; i < 40; ++i) line += " K" + std::to_string(i) + "=" + std::to_string(i);
  Feed(line + " :are supported by this server");
  EXPECT_EQ(irc.ISupport().size(), 40u);
  EXPECT_EQ(irc.ISupportValue("K39"), "39");
  // The loop stops at 39, so K40 was never sent and must read as absent.
  EXPECT_EQ(irc.ISupportValue("K40"), std::nullopt);
}

TEST_F(ISupport, LookupHelper) {
  Feed(":srv 005 me NETWORK=Quorin WHOX :are supported by this server");
  EXPECT_EQ(irc.ISupportValue("NETWORK"), "Quorin");
  // A key sent without a value reads as the empty text, not as absent. Lookups match letter case,
  // so network is not found.
  EXPECT_EQ(irc.ISupportValue("WHOX"), "");
  EXPECT_EQ(irc.ISupportValue("network"), std::nullopt);
  EXPECT_EQ(irc.ISupportValue("NICKLEN"), std::nullopt);
}

// A server that announces without end fills the map only up to a bound.
TEST_F(ISupport, KeysAreBounded) {
  for (int line = 0; line < 200; ++line) {
    std::string text = ":srv 005 me";
    // 200 lines of 12 keys without values give 2400 distinct names, X0 to X2399, far past the
    // bound of 1024.
    for (int i = 0; i < 12; ++i) text += " X" + std::to_string(line * 12 + i);
    Feed(text + " :are supported");
  }
  EXPECT_EQ(irc.ISupport().size(), 1024u);
  // Known keys still change and go.
  Feed(":srv 005 me X0=new -X1 :are supported");
  EXPECT_EQ(irc.ISupportValue("X0"), "new");
  EXPECT_EQ(irc.ISupportValue("X1"), std::nullopt);
}

// 005 raises what it raised before (an unknown number), and the registry's name comparison does
// not follow CASEMAPPING.
TEST_F(ISupport, EventsAndRegistryUnchanged) {
  NumericsRecorder rec(irc);
  Feed(":srv 005 me CASEMAPPING=rfc1459 NETWORK=Quorin :are supported by this server");
  // The whole line, trailing text included, still reaches OnUnknownCommand as the one recorded
  // event.
  EXPECT_EQ(rec.Events(), (std::vector<std::string>{
                              "OnUnknownCommand [srv] 005 me CASEMAPPING=rfc1459 NETWORK=Quorin "
                              ":are supported by this server"}));
  TIdIRCChannel* channel = irc.Channels().Add("#Ab[");
  // Letters fold in registry lookups, but [ and { stay distinct although CASEMAPPING=rfc1459 was
  // announced.
  EXPECT_EQ(irc.Channels().Lookup("#aB["), channel);
  EXPECT_EQ(irc.Channels().Lookup("#ab{"), nullptr);
}

// An OnRaw handler that suppresses the line keeps it from the map too, as from everything else.
TEST_F(ISupport, SuppressedLineIsNotApplied) {
  irc.OnRaw = [](TObject*, TIdIRCUser*, const std::string&, const std::string&, bool& Suppress) {
    // Suppressing every line means the 005 never reaches the map.
    Suppress = true;
  };
  Feed(":srv 005 me NETWORK=Quorin :are supported by this server");
  EXPECT_TRUE(irc.ISupport().empty());
}

TEST(ISupportConnect, ResetsAtEachConnect) {
  ComponentSession s;
  // A real connection to the fake server, so the reset done by Connect is exercised.
  ASSERT_TRUE(s.ConnectAndSettle());
  s.server.Send(":srv 005 Nick NETWORK=Quorin NICKLEN=30 :are supported by this server");
  ASSERT_TRUE(s.server.Barrier());
  EXPECT_EQ(s.irc.ISupportValue("NETWORK"), "Quorin");
  s.irc.Disconnect(true);
  // Kept after a disconnect, for whoever looks at the last connection.
  EXPECT_EQ(s.irc.ISupportValue("NICKLEN"), "30");
  ASSERT_TRUE(s.ConnectAndSettle());
  // The second Connect has emptied the map before any 005 of the new connection arrived.
  EXPECT_TRUE(s.irc.ISupport().empty());
  s.server.Send(":srv 005 Nick CHANTYPES=# :are supported by this server");
  ASSERT_TRUE(s.server.Barrier());
  // Only the new key is present: NETWORK and NICKLEN from the first connection are gone.
  EXPECT_EQ(s.irc.ISupport(), (Features{{"CHANTYPES", "#"}}));
  s.irc.Disconnect(true);
  // The session's threads must finish before the test ends.
  EXPECT_TRUE(WaitForThreads(5000));
}

}  // namespace
