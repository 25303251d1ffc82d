// Removals from big collections, fed as server lines through the component's dispatch: a netsplit
// that QUITs every member of a channel, oldest first; our PARTs of many channels, oldest first;
// and the load bench's chat burst (mostly messages, with joins, parts, quits and nick changes).
// Each iteration builds its starting state untimed. The "per_item" counter is the time of one
// QUIT, PART or line.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Handlers.h"
#include "IdIRC.h"
#include "TestAccess.h"

namespace {

using Access = TIdIRCTestAccess;

std::string Member(int AIndex) {
  return "member" + std::to_string(AIndex);
}

// A component that takes lines without a connection, our nick ANick; handlers on every event when
// AHandlers.
std::unique_ptr<TIdIRC> Component(const std::string& ANick, bool AHandlers, long& AEvents) {
  auto irc = std::make_unique<TIdIRC>();
  Access::ForceState(*irc, lsRegistered);
  Access::SetCurrentNick(*irc, ANick);
  if (AHandlers) SetTrivialHandlers(*irc, AEvents);
  return irc;
}

void Feed(TIdIRC& AIrc, const std::vector<std::string>& ALines) {
  for (const std::string& line : ALines) Access::Feed(AIrc, line);
}

void CountPerItem(benchmark::State& state, std::size_t AItems) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(AItems));
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(AItems),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Our JOIN of #split and NAMES replies listing AMembers members, 15 a line.
std::vector<std::string> JoinWithMembers(int AMembers) {
  std::vector<std::string> lines = {":me!u@host JOIN #split"};
  std::string line;
  for (int i = 0; i < AMembers; ++i) {
    if (i % 15 == 0) {
      if (!line.empty()) lines.push_back(line);
      line = ":irc.example.net 353 me = #split :";
    } else {
      line += ' ';
    }
    line += Member(i);
  }
  lines.push_back(line);
  lines.push_back(":irc.example.net 366 me #split :End of /NAMES list.");
  return lines;
}

// Netsplit: every member QUITs, oldest first (the worst case for a list that moves later entries
// up). Arguments: members, handlers on every event (0/1).
void BM_QuitOldestFirst(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  const bool handlers = state.range(1) != 0;
  const std::vector<std::string> join = JoinWithMembers(members);
  std::vector<std::string> quits;
  for (int i = 0; i < members; ++i)
    quits.push_back(":" + Member(i) +
                    "!~u@split.example.net QUIT :irc.example.net hub.example.net");
  long events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto irc = Component("me", handlers, events);
    Feed(*irc, join);
    state.ResumeTiming();

    Feed(*irc, quits);

    state.PauseTiming();
    const TIdIRCChannel* channel = irc->Channels().Lookup("#split");
    if (channel == nullptr || channel->Names().Count() != 0)
      state.SkipWithError("a member was left in the channel");
    irc.reset();
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(events);
  CountPerItem(state, quits.size());
}
BENCHMARK(BM_QuitOldestFirst)->ArgsProduct({{5000, 50000}, {0, 1}})->Unit(benchmark::kMillisecond);

// Our PARTs of AChannels channels, oldest first. Arguments: channels, handlers (0/1).
void BM_PartOldestFirst(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const bool handlers = state.range(1) != 0;
  std::vector<std::string> joins;
  std::vector<std::string> parts;
  for (int i = 0; i < channels; ++i) {
    joins.push_back(":me!u@host JOIN #chan" + std::to_string(i));
    parts.push_back(":me!u@host PART #chan" + std::to_string(i) + " :bye");
  }
  long events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto irc = Component("me", handlers, events);
    Feed(*irc, joins);
    state.ResumeTiming();

    Feed(*irc, parts);

    state.PauseTiming();
    if (irc->Channels().Count() != 0) state.SkipWithError("a channel was left");
    irc.reset();
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(events);
  CountPerItem(state, parts.size());
}
BENCHMARK(BM_PartOldestFirst)->ArgsProduct({{5000, 50000}, {0, 1}})->Unit(benchmark::kMillisecond);

// The lines of a file written by the load bench's dump_scenario.py, without their CR LF.
std::vector<std::string> ReadLines(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// The load bench's chat burst: 200,000 lines of a 1,000-member channel's life. The build writes
// its bytes (bench/CMakeLists.txt); without the load bench at hand the benchmark is skipped.
// Argument: handlers on every event (0/1).
void BM_ChatBurst(benchmark::State& state) {
#ifdef QUORIN_CHAT_BURST
  const bool handlers = state.range(0) != 0;
  const std::vector<std::string> setup = ReadLines(QUORIN_CHAT_BURST ".setup");
  const std::vector<std::string> burst = ReadLines(QUORIN_CHAT_BURST ".burst");
  if (setup.empty() || burst.empty()) {
    state.SkipWithError("the chat burst files are missing (" QUORIN_CHAT_BURST ".*)");
    return;
  }
  long events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto irc = Component("benchme", handlers, events);
    Feed(*irc, setup);
    state.ResumeTiming();

    Feed(*irc, burst);

    state.PauseTiming();
    if (irc->Channels().Lookup("#bench") == nullptr) state.SkipWithError("the channel is gone");
    irc.reset();
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(events);
  CountPerItem(state, burst.size());
#else
  state.SkipWithError("built without the load bench's chat burst");
#endif
}
BENCHMARK(BM_ChatBurst)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
