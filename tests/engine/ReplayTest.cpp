// Replays a real network's recorded registration burst and channel join through the fake server
// and checks what the component makes of it against counts taken from the recording itself.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "IdIRC.h"
#include "TestAccess.h"
#include "Thread.h"

namespace {

std::string ReadRecording(const std::string& AName) {
  std::ifstream file(std::string(QUORIN_TEST_DATA) + "/" + AName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// What the NAMES replies of a recording hold, counted without the component's help.
struct NamesCount {
  int Lines = 0;
  int Members = 0;
  int Operators = 0;
  int Voiced = 0;
};

NamesCount CountNames(const std::string& ARecording, const std::string& AMarker) {
  NamesCount count;
  std::set<std::string> seen;  // nicks folded to lower case: a repeated name is one member
  std::istringstream lines(ARecording);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(AMarker) == std::string::npos) continue;
    ++count.Lines;
    std::istringstream names(line.substr(line.find(" :") + 2));
    for (std::string name; names >> name;) {
      const char mark = name[0];
      if (mark == '@' || mark == '+') name.erase(0, 1);
      std::string folded = name;
      for (char& ch : folded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (!seen.insert(folded).second) continue;
      ++count.Members;
      if (mark == '@') ++count.Operators;
      if (mark == '+') ++count.Voiced;
    }
  }
  return count;
}

TEST(Replay, LiberaWelcomeAndJoin) {
  const std::string welcome = ReadRecording("libera-welcome.irc");
  const std::string join = ReadRecording("libera-join.irc");
  ASSERT_FALSE(welcome.empty());
  ASSERT_FALSE(join.empty());
  const NamesCount expected = CountNames(join, " 353 communi = #libera :");
  ASSERT_GT(expected.Members, 1000);  // the recording is the busy channel it claims to be

  FakeServer server;
  TIdIRC irc;
  irc.SetHost("127.0.0.1");
  irc.SetPort(server.Port());
  irc.SetNick("communi");
  std::vector<std::string> states;
  int namesUpdates = 0;
  int namesEvents = 0;
  int usersAtNames = 0;
  TIdIRCChannel* namesChannel = nullptr;
  irc.OnStateChange = [&](TObject*) { states.push_back(std::to_string(irc.State())); };
  irc.OnChannelUpdate = [&](TObject*, TIdIRCChannelUpdateType AType, TIdIRCUser*, int) {
    if (AType == cuNames) ++namesUpdates;
  };
  irc.OnNames = [&](TObject*, TIdIRCUsers* AUsers, TIdIRCChannel* AChannel) {
    ++namesEvents;
    usersAtNames = AUsers->Count();
    namesChannel = AChannel;
  };

  irc.Connect();
  ASSERT_TRUE(server.WaitForClient());
  ASSERT_TRUE(server.WaitForLine("NICK communi"));
  server.SendRaw(welcome);
  server.SendRaw(join);
  ASSERT_TRUE(server.Barrier());

  EXPECT_EQ(irc.State(), lsRegistered);
  EXPECT_EQ(states.back(), std::to_string(lsRegistered));
  EXPECT_EQ(TIdIRCTestAccess::ServerName(irc), "moorcock.libera.chat");

  TIdIRCChannel* channel = irc.Channels().Lookup("#libera");
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(namesChannel, channel);
  EXPECT_EQ(namesEvents, 1);
  EXPECT_EQ(namesUpdates, expected.Lines);
  EXPECT_EQ(channel->Topic().rfind("Welcome to #libera | Staff are voiced;", 0), 0u);

  const TIdIRCMemberList& names = channel->Names();
  ASSERT_EQ(names.Count(), expected.Members);
  int operators = 0;
  int voiced = 0;
  for (int i = 0; i < names.Count(); ++i) {
    if (names.Objects(i) & 1) ++operators;
    if (names.Objects(i) & 2) ++voiced;
  }
  EXPECT_EQ(operators, expected.Operators);
  EXPECT_EQ(voiced, expected.Voiced);
  int index = -1;
  ASSERT_TRUE(channel->FindMember("mist", index));  // listed as +mist
  EXPECT_EQ(names.Objects(index), 2);
  ASSERT_TRUE(channel->FindMember("communi", index));
  EXPECT_EQ(names.Objects(index), 0);
  // Every member's record, ours among them, and the sending server's.
  EXPECT_EQ(usersAtNames, expected.Members + 1);

  irc.Disconnect(true);
  EXPECT_TRUE(WaitForThreads(5000));
}

}  // namespace
