// The string list, the one-byte set and the object bases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes.h"
#include "Exceptions.h"

namespace {

// Flattens a list to name=object strings so that a whole list, order and objects included,
// compares in one EXPECT_EQ.
std::vector<std::string> Entries(const TStringList& AList) {
  std::vector<std::string> entries;
  for (int i = 0; i < AList.Count(); ++i) {
    entries.push_back(AList.Strings(i) + "=" + std::to_string(AList.Objects(i)));
  }
  return entries;
}

TEST(StringListTest, KeepsInsertionOrderAndMovesUpOnDelete) {
  TStringList list;
  EXPECT_EQ(list.Add("alice", 1), 0);
  EXPECT_EQ(list.Add("bob"), 1);
  EXPECT_EQ(list.Add("alice", 3), 2);  // duplicates allowed
  // Inserting at 0 shifts every entry up by one, which is why first=7 leads the list.
  list.Insert(0, "first", 7);
  list.Insert(list.Count(), "last");  // Count() appends
  EXPECT_EQ(Entries(list),
            (std::vector<std::string>{"first=7", "alice=1", "bob=0", "alice=3", "last=0"}));
  // Deleting index 1 removes the first alice (alice=1), and the later entries move down by one.
  list.Delete(1);
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"first=7", "bob=0", "alice=3", "last=0"}));
  list.Put(1, "carol");
  list.PutObject(1, 2);
  EXPECT_EQ(list.Strings(1), "carol");
  EXPECT_EQ(list.Objects(1), 2);
  // IndexOf returns the first match, and the remaining alice (alice=3) now sits at index 2.
  EXPECT_EQ(list.IndexOf("alice"), 2);
  EXPECT_EQ(list.IndexOf("Alice"), -1) << "byte for byte";
  EXPECT_EQ(list.IndexOf("nobody"), -1);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(StringListTest, IndexOutOfBoundsThrowsListError) {
  TStringList list;
  list.Add("only");
  struct Row {
    const char* Name;
    std::function<void()> Call;
    std::string Message;
  };
  // Each message names the offending index. Insert accepts Count() but not Count()+1, so 2 fails
  // on a list with one entry.
  const std::vector<Row> rows = {
      {"Strings past the end", [&] { list.Strings(1); }, "List index out of bounds (1)"},
      {"Objects below zero", [&] { list.Objects(-1); }, "List index out of bounds (-1)"},
      {"Put past the end", [&] { list.Put(5, "x"); }, "List index out of bounds (5)"},
      {"PutObject past the end", [&] { list.PutObject(1, 0); }, "List index out of bounds (1)"},
      {"Delete past the end", [&] { list.Delete(1); }, "List index out of bounds (1)"},
      {"Insert beyond Count", [&] { list.Insert(2, "x"); }, "List index out of bounds (2)"},
      {"Insert below zero", [&] { list.Insert(-1, "x"); }, "List index out of bounds (-1)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    try {
      row.Call();
      ADD_FAILURE() << "no exception";
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), row.Message);
    }
  }
  // The failed calls leave the list as it was.
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Strings(0), "only");
}

// Bit n of the set stands for ordinal n, so clGreen (1) and clLast (7) give 2 | 128; 7 is the
// highest ordinal one byte holds.
enum TColour : std::uint8_t { clRed, clGreen, clBlue, clLast = 7 };

TEST(SetTest, BitsFollowOrdinals) {
  TSet<TColour> set{clGreen, clLast};
  EXPECT_EQ(set.Bits(), 2 | 128);
  EXPECT_TRUE(set.Contains(clLast));
  EXPECT_FALSE(set.Contains(clRed));
  set.Include(clRed);
  set.Exclude(clLast);
  EXPECT_EQ(set, (TSet<TColour>{clRed, clGreen}));
  // FromBits(4) has only bit 2 set, which is clBlue.
  EXPECT_EQ(TSet<TColour>::FromBits(4), TSet<TColour>{clBlue});
  EXPECT_TRUE(TSet<TColour>().Empty());
}

TEST(PersistentTest, BaseAssignChangesNothing) {
  struct TCounter : TPersistent {
    int Value = 0;
  };
  TCounter a, b;
  a.Value = 1;
  b.Value = 2;
  // Calling Assign through the base class changes nothing, so a keeps its 1.
  static_cast<TPersistent&>(a).Assign(b);
  EXPECT_EQ(a.Value, 1);
}

}  // namespace
