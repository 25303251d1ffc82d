// The in-process cost of one server line: a busy channel's traffic fed through the component's
// intake (ReceiveLine, DispatchLine and its handlers) with every event handler set. Items are
// lines.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "FakeServer.h"
#include "Handlers.h"
#include "IdIRC.h"
#include "TestAccess.h"

namespace {

using Access = TIdIRCTestAccess;

// The server name goes into the prefix of every names reply and end of names, and is the argument
// of each PING.
constexpr const char* Server = "irc.example.net";

std::string Member(int AIndex) {
  return "member" + std::to_string(AIndex);
}

// For example, Prefix("member7") gives ":member7!~member7@host-member7.example.net", so each
// sender's address is fixed and repeats line after line.
std::string Prefix(const std::string& ANick) {
  return ":" + ANick + "!~" + ANick + "@host-" + ANick + ".example.net";
}

// Our join of #c and the names replies that list AMembers members (some operators and voiced).
std::vector<std::string> JoinBurst(int AMembers) {
  std::vector<std::string> lines = {Prefix("me") + " JOIN :#c"};
  std::string line;
  for (int i = 0; i < AMembers; ++i) {
    // A new 353 line starts at every fifteenth member and the finished one is pushed first; at i =
    // 0 the line is still empty, so nothing is pushed. With 50 members this gives lines of 15, 15,
    // 15 and 5 names.
    if (i % 15 == 0) {
      if (!line.empty()) lines.push_back(line);
      line = std::string(":") + Server + " 353 me = #c :";
    } else {
      line += ' ';
    }
    // In each block of 50 members, index 0 is an operator and index 25 is voiced, so 2,000 members
    // hold 40 of each.
    if (i % 50 == 0) line += '@';
    if (i % 50 == 25) line += '+';
    line += Member(i);
  }
  // Pushes the last, possibly partial, names line that the loop never closed.
  lines.push_back(line);
  lines.push_back(std::string(":") + Server + " 366 me #c :End of /NAMES list.");
  return lines;
}

// One hundred lines of channel traffic, mostly messages. Whatever a line changes, a later line
// of the cycle changes back, so the registry is the same after every cycle.
std::vector<std::string> TrafficCycle(int AMembers, int ACycle) {
  std::vector<std::string> lines;
  // Senders step by 101 from a start that moves by 37 each cycle: with 2,000 members, cycle 1 and
  // offset 2 give (37 + 202) % 2000 = 239, so member239.
  auto member = [&](int AOffset) { return Member((ACycle * 37 + AOffset * 101) % AMembers); };
  const std::string texts[] = {
      "hi all", "did anyone try the new build on the test network yet?", "lol",
      "the patch is up for review, comments welcome before the weekend so it can land", "brb"};
  // The newcomer's nick includes the cycle number, so each of the ten cycles joins different
  // users.
  const std::string newcomer = "guest" + std::to_string(ACycle);
  const std::string renamed = member(90);
  // The 80 messages plus the 20 lines that the cases below add make the 100 lines of a cycle.
  for (int i = 0; i < 80; ++i) {
    lines.push_back(Prefix(member(i)) + " PRIVMSG #c :" + texts[i % 5]);
    switch (i) {
      case 5:
        // Both newcomers leave again later in the same cycle: the first PARTs at 60 and the second
        // QUITs at 70.
        lines.push_back(Prefix(newcomer) + " JOIN :#c");
        lines.push_back(Prefix(newcomer + "x") + " JOIN :#c");
        break;
      case 10:
        // Taken back by the -o and -v at 50.
        lines.push_back(Prefix(member(91)) + " MODE #c +o " + member(92));
        lines.push_back(Prefix(member(91)) + " MODE #c +v " + member(93));
        break;
      case 20:
        // Renamed back at 60, so the user registry keeps the same nick.
        lines.push_back(Prefix(renamed) + " NICK :" + renamed + "_away");
        break;
      case 30:
        lines.push_back(Prefix(member(94)) + " NOTICE #c :the meeting starts in ten minutes");
        lines.push_back(Prefix(member(95)) +
                        " PRIVMSG #c :\x01"
                        "ACTION waves\x01");
        break;
      case 40:
        lines.push_back(std::string("PING :") + Server);
        lines.push_back(Prefix(member(96)) + " TOPIC #c :release day, be nice");
        break;
      case 50:
        lines.push_back(Prefix(member(91)) + " MODE #c -o " + member(92));
        lines.push_back(Prefix(member(91)) + " MODE #c -v " + member(93));
        lines.push_back(Prefix(member(97)) + " NOTICE #c :notes are in the wiki");
        break;
      case 60:
        lines.push_back(Prefix(renamed + "_away") + " NICK :" + renamed);
        lines.push_back(Prefix(newcomer) + " PART #c :see you");
        lines.push_back(Prefix(member(98)) +
                        " PRIVMSG #c :\x01"
                        "ACTION is back\x01");
        break;
      case 70:
        lines.push_back(std::string("PING :") + Server);
        lines.push_back(Prefix(newcomer + "x") + " QUIT :Quit: leaving");
        lines.push_back(Prefix(member(99)) + " NOTICE #c :bye");
        lines.push_back(Prefix(member(96)) +
                        " PRIVMSG #c :\x01"
                        "ACTION sighs\x01");
        lines.push_back(Prefix(member(96)) + " TOPIC #c :release day");
        break;
      default:
        break;
    }
  }
  return lines;
}

void BM_ChannelTraffic(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  FakeServer server;
  TIdIRC irc;
  long events = 0;
  SetTrivialHandlers(irc, events);
  irc.SetHost("127.0.0.1");
  irc.SetPort(server.Port());
  irc.SetNick("me");
  irc.Connect();  // PING needs a connection for its PONG
  if (!server.WaitForClient()) {
    state.SkipWithError("the component did not connect");
    return;
  }
  // Skipping registration lets the fed lines be dispatched as they would be on a registered
  // connection.
  Access::ForceState(irc, lsRegistered);
  for (const std::string& line : JoinBurst(members)) Access::Feed(irc, line);

  // Several different cycles, so that senders and newcomers vary.
  std::vector<std::string> lines;
  // Ten cycles of 100 lines make 1,000 lines an iteration.
  for (int cycle = 0; cycle < 10; ++cycle) {
    for (std::string& line : TrafficCycle(members, cycle)) lines.push_back(std::move(line));
  }
  const TIdIRCChannel* channel = irc.Channels().Lookup("#c");
  // Checks that the join burst produced a full member list before anything is timed.
  if (channel == nullptr || channel->Names().Count() != members) {
    state.SkipWithError("the channel does not list every member");
    return;
  }
  // The user count is the baseline that every later cycle must return to.
  const int users = irc.Users().Count();

  for (auto _ : state) {
    for (const std::string& line : lines) Access::Feed(irc, line);
  }

  channel = irc.Channels().Lookup("#c");
  // Every cycle has undone its joins, nick changes and mode changes, so the counts must equal the
  // baseline.
  if (channel == nullptr || channel->Names().Count() != members || irc.Users().Count() != users) {
    state.SkipWithError("the registry did not return to its state after a cycle");
  }
  benchmark::DoNotOptimize(events);
  // One item is one line, so the rate is lines per second.
  state.SetItemsProcessed(state.iterations() * static_cast<long>(lines.size()));
  state.counters["lines"] = static_cast<double>(lines.size());
  irc.Disconnect(true);
}

// 2,000 members for a busy channel and 50 for a small one, so registry size shows in the cost per
// line.
BENCHMARK(BM_ChannelTraffic)->Arg(2000)->Arg(50)->Unit(benchmark::kMicrosecond);

// The cut alone, for the common channel message.
void BM_ParseLine(benchmark::State& state) {
  TIdIRC irc;
  // The text is range(0) bytes of 'x', which shows whether the cost of the cut grows with the
  // length of the text.
  const std::string line = Prefix("member42") + " PRIVMSG #c :" +
                           std::string(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    Access::Parse(irc, line);
    // Reading the cut's result keeps the parse from being optimised away.
    benchmark::DoNotOptimize(Access::Tokens(irc).Strings(3).data());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ParseLine)->Arg(60)->Arg(400);

}  // namespace
