// Joining a big channel: our JOIN, its NAMES replies (about 15 names a line) and the end of
// names, fed line by line through the component's dispatch. Items are members.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "IdIRC.h"
#include "NamesBurst.h"
#include "TestAccess.h"

namespace {

// Each iteration builds a fresh component and frees it again. Freed, glibc hands the 50,000-member
// heap (and every table above its mmap threshold) back to the kernel, so the next iteration pays
// a page fault for every page it touches anew, which dwarfs the per-member work and does not
// happen to a client that joins a big channel once. Keep freed memory in the process, so that the
// figures compare the engine's own work at both sizes.
const bool kKeepFreedMemory = [] {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

void BM_Names(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  const std::vector<std::string> lines = JoinBurst(members);
  for (auto _ : state) {
    state.PauseTiming();
    auto irc = std::make_unique<TIdIRC>();
    TIdIRCTestAccess::ForceState(*irc, lsRegistered);
    TIdIRCTestAccess::SetCurrentNick(*irc, "me");
    state.ResumeTiming();

    for (const std::string& line : lines) TIdIRCTestAccess::Feed(*irc, line);

    state.PauseTiming();
    TIdIRCChannel* channel = irc->Channels().Lookup("#big");
    if (channel == nullptr || channel->Names().Count() != members) {
      state.SkipWithError("the member list does not hold every member");
    }
    irc.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * members);
}

BENCHMARK(BM_Names)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
