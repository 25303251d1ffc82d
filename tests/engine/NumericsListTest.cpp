// The channel listing of replies 321, 322 and 323: batches of 40, their positions, and the
// buffer handed over itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IdIRC.h"
#include "NumericsRecorder.h"
#include "TestAccess.h"

namespace {

using Events = std::vector<std::string>;

// Sends one start line, AEntries copies of the same entry line, and one end line, so a listing of
// any length can be built. With 0 entries only 321 and 323 are fed.
void FeedListing(FedComponent& AComponent, int AEntries) {
  AComponent.Feed(":srv 321 me Channel :Users  Name");
  for (int i = 0; i < AEntries; ++i) AComponent.Feed(":srv 322 me #x 3 :topic");
  AComponent.Feed(":srv 323 me :End of LIST");
}

// Each row shows that the buffer is never emptied between batches. For 85 entries, a batch fires
// at 40 with position 0. The next fires at 79 with position 39, since the next batch is counted
// from index 39. The end line then hands over all 85 with position 78. The first OnList 0 0 comes
// from 321 and is raised before its report.
TEST(NumericList, BatchesOfFortyWithTheirPositions) {
  struct Row {
    int Entries;
    Events Expected;
  };
  const Row rows[] = {
      {0,
       {"OnList 0 0", "OnSystem [srv] 321 LIST Start of LIST",
        "OnSystem [srv] 323 LIST End of LIST", "OnList 0 0 last"}},
      {39,
       {"OnList 0 0", "OnSystem [srv] 321 LIST Start of LIST",
        "OnSystem [srv] 323 LIST End of LIST", "OnList 39 0 last"}},
      // The position after a batch is the index of its last entry, so each later batch comes
      // one entry earlier than a multiple of 40.
      {85,
       {"OnList 0 0", "OnSystem [srv] 321 LIST Start of LIST", "OnList 40 0", "OnList 79 39",
        "OnSystem [srv] 323 LIST End of LIST", "OnList 85 78 last"}},
      {118,
       {"OnList 0 0", "OnSystem [srv] 321 LIST Start of LIST", "OnList 40 0", "OnList 79 39",
        "OnList 118 78", "OnSystem [srv] 323 LIST End of LIST", "OnList 118 117 last"}},
  };
  // Each row gets a fresh component, so a listing left over from one row cannot change the counts
  // of the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Entries);
    FedComponent c;
    FeedListing(c, row.Entries);
    EXPECT_EQ(c.rec.Events(), row.Expected);
    // Every call got the component's own buffer, which is empty again at the end.
    for (const TStringList* buffer : c.rec.ListBuffers) {
      EXPECT_EQ(buffer, &TIdIRCTestAccess::ListBuffer(c.irc));
    }
    // After 323 both the buffer and the position are reset, so a later listing starts again from
    // 0.
    EXPECT_EQ(TIdIRCTestAccess::ListBuffer(c.irc).Count(), 0);
    EXPECT_EQ(TIdIRCTestAccess::ListPosition(c.irc), 0);
  }
}

TEST(NumericList, EntriesReadChannelUsersAndTopic) {
  FedComponent c;
  std::vector<std::string> entries;
  // Reads only the last call. That call holds every entry, because the buffer keeps growing until
  // 323.
  c.irc.OnList = [&](TObject*, const TStringList& AChans, int, bool ALast) {
    if (!ALast) return;
    for (int i = 0; i < AChans.Count(); ++i) entries.push_back(AChans.Strings(i));
  };
  c.Feed(":srv 321 me Channel :Users  Name");
  c.Feed(":srv 322 me #a 3 :a topic with blanks");
  c.Feed(":srv 322 me #b 12 :");
  // With the users and topic slots both missing, the entry is the channel followed by two blanks.
  // The three slots are always joined with single spaces.
  c.Feed(":srv 322 me #c");
  c.Feed(":srv 323 me :End of LIST");
  EXPECT_EQ(entries, (std::vector<std::string>{"#a 3 a topic with blanks", "#b 12 ", "#c  "}));
}

// With no listener, no 322 entry is buffered. 85 entries would otherwise have crossed two batch
// points.
TEST(NumericList, NothingIsKeptWithoutAListener) {
  FedComponent c;
  c.irc.OnList = nullptr;
  c.Feed(":srv 321 me Channel :Users  Name");
  for (int i = 0; i < 85; ++i) c.Feed(":srv 322 me #x 3 :topic");
  EXPECT_EQ(TIdIRCTestAccess::ListBuffer(c.irc).Count(), 0);
  c.Feed(":srv 323 me :End of LIST");
  EXPECT_EQ(c.rec.Events(), (Events{"OnSystem [srv] 321 LIST Start of LIST",
                                    "OnSystem [srv] 323 LIST End of LIST"}));
}

// Without an end line the five entries stay in the buffer. The next 321 empties it, so its first
// OnList shows 0 entries and the new listing counts only its own entry.
TEST(NumericList, ABrokenOffListingIsDroppedAtTheNextStart) {
  FedComponent c;
  c.Feed(":srv 321 me Channel :Users  Name");
  for (int i = 0; i < 5; ++i) c.Feed(":srv 322 me #x 3 :topic");
  EXPECT_EQ(TIdIRCTestAccess::ListBuffer(c.irc).Count(), 5);  // no 323: still held
  c.rec.Clear();
  FeedListing(c, 1);
  EXPECT_EQ(c.rec.Events(), (Events{"OnList 0 0", "OnSystem [srv] 321 LIST Start of LIST",
                                    "OnSystem [srv] 323 LIST End of LIST", "OnList 1 0 last"}));
}

}  // namespace
