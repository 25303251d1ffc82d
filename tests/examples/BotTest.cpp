// The example bot (examples/bot) against a real server: it joins the channels of its command
// line, greets a user who joins, answers !ping in a channel and privately, logs each of these to
// standard output, and stops cleanly on SIGTERM. Arguments it cannot use are refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "IdIRC.h"
#include "NgircdServer.h"
#include "Thread.h"

namespace {

constexpr int WaitMs = 10000;

// A folder of its own for the bot's output, removed at the end.
struct TempDir {
  TempDir() {
    char name[] = "/tmp/quorin-bot-test-XXXXXX";
    if (::mkdtemp(name)) Path = name;
  }
  ~TempDir() {
    if (!Path.empty()) std::filesystem::remove_all(Path);
  }
  std::string Path;
};

// Main thread: runs hand-overs until ADone() holds or WaitMs passed.
bool PumpUntil(const std::function<bool()>& ADone) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  while (!ADone()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    CheckSynchronize(20);
  }
  return true;
}

struct TSaid {
  std::string Nick;
  std::string Channel;  // "" for a private message
  std::string Text;
};

TEST(BotExample, JoinsGreetsAnswersPingAndLogs) {
  NgircdServer server;
  ASSERT_TRUE(server.Started()) << server.Error();
  TempDir dir;
  ASSERT_FALSE(dir.Path.empty());
  ChildProcess bot({QUORIN_BOT_PROGRAM, "--port", std::to_string(server.Port()), "--nick",
                    "pingbot", "#one", "#two"},
                   dir.Path + "/bot.log");
  ASSERT_TRUE(bot.Started());
  ASSERT_TRUE(bot.WaitForOutput("* joined #one", WaitMs)) << bot.Output();
  ASSERT_TRUE(bot.WaitForOutput("* joined #two", WaitMs)) << bot.Output();

  TIdIRC peer;
  peer.SetHost("127.0.0.1");
  peer.SetPort(server.Port());
  peer.SetNick("peer");
  std::vector<TSaid> said;
  peer.OnMessage = [&](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                       const std::string& AContent) {
    said.push_back({AUser->Nick(), AChannel ? AChannel->Name() : "", AContent});
  };
  const auto heard = [&](const std::string& AChannel, const std::string& AText) {
    return [&said, AChannel, AText] {
      for (const TSaid& s : said) {
        if (s.Nick == "pingbot" && s.Channel == AChannel && s.Text == AText) return true;
      }
      return false;
    };
  };
  peer.Connect();
  ASSERT_TRUE(PumpUntil([&] { return peer.State() == lsRegistered; }));

  peer.JoinChannel("#two", "");
  EXPECT_TRUE(PumpUntil(heard("#two", "Hello, peer, welcome to #two!"))) << bot.Output();
  peer.SendPrivMsg("#two", "!ping");
  EXPECT_TRUE(PumpUntil(heard("#two", "peer: pong"))) << bot.Output();
  peer.SendPrivMsg("pingbot", "!ping");
  EXPECT_TRUE(PumpUntil(heard("", "pong"))) << bot.Output();
  // Other text gets no answer: the next thing said after it is the answer to the last ping.
  peer.SendPrivMsg("#two", "!pingpong");
  peer.SendPrivMsg("#two", "!ping");
  const std::size_t before = said.size();
  EXPECT_TRUE(PumpUntil([&] { return said.size() > before; }));
  ASSERT_GT(said.size(), before);
  EXPECT_EQ(said[before].Text, "peer: pong");

  EXPECT_EQ(bot.Stop(SIGTERM, WaitMs), 0) << bot.Output();
  const std::string log = bot.Output();
  for (const char* line :
       {"* registered as pingbot", "* peer joined #two", "<peer:#two> !ping", "<peer> !ping",
        "<peer:#two> !pingpong", "* answered peer's ping", "* stopping"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  peer.Disconnect(true);
  EXPECT_TRUE(WaitForThreads(WaitMs));
}

TEST(BotExample, RefusesArgumentsItCannotUse) {
  TempDir dir;
  ASSERT_FALSE(dir.Path.empty());
  const std::vector<std::vector<std::string>> cases = {
      {},                         // no channel
      {"lobby"},                  // not a channel name
      {"#a,#b"},                  // two channels in one word would change the JOIN line
      {"#a b"},                   // a blank, likewise
      {"--port", "0", "#a"},      // no such port
      {"--port", "70000", "#a"},  // likewise
      {"--nick", "#x", "#a"},     // a channel name as nick
      {"--nick"},                 // option without its value
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv = {QUORIN_BOT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess bot(argv, dir.Path + "/bot.log");
    ASSERT_TRUE(bot.Started());
    EXPECT_EQ(bot.Wait(WaitMs), 2) << testing::PrintToString(args) << "\n" << bot.Output();
    EXPECT_NE(bot.Output().find("Usage: quorin-bot"), std::string::npos);
  }
}

}  // namespace
