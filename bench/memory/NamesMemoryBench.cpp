// The heap a big NAMES costs: our JOIN of a channel and its names replies, fed through the
// component's dispatch, with every allocation of the process counted. "peak_per_member" is the
// highest heap in use while the lines are handled, above what was in use before them, divided by
// the members; "held_per_member" is what stays in use afterwards. Both count the bulk blocks
// (BulkBlocks.h) that big collections take outside the heap.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../NamesBurst.h"
#include "BulkBlocks.h"
#include "IdIRC.h"
#include "TestAccess.h"

namespace {

std::atomic<std::size_t> GInUse{0};
std::atomic<std::size_t> GPeak{0};

void* Allocate(std::size_t ASize) {
  void* block = std::malloc(ASize == 0 ? 1 : ASize);
  if (block == nullptr) throw std::bad_alloc();
  const std::size_t now = GInUse.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
  std::size_t peak = GPeak.load();
  while (now > peak && !GPeak.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void Free(void* ABlock) {
  if (ABlock == nullptr) return;
  GInUse.fetch_sub(malloc_usable_size(ABlock));
  std::free(ABlock);
}

}  // namespace

void* operator new(std::size_t ASize) {
  return Allocate(ASize);
}
void* operator new[](std::size_t ASize) {
  return Allocate(ASize);
}
void operator delete(void* ABlock) noexcept {
  Free(ABlock);
}
void operator delete[](void* ABlock) noexcept {
  Free(ABlock);
}
void operator delete(void* ABlock, std::size_t) noexcept {
  Free(ABlock);
}
void operator delete[](void* ABlock, std::size_t) noexcept {
  Free(ABlock);
}

namespace {

void BM_NamesMemory(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  const std::vector<std::string> lines = JoinBurst(members);
  double peak = 0;
  double held = 0;
  for (auto _ : state) {
    auto irc = std::make_unique<TIdIRC>();
    TIdIRCTestAccess::ForceState(*irc, lsRegistered);
    TIdIRCTestAccess::SetCurrentNick(*irc, "me");
    const std::size_t before = GInUse.load();
    const std::size_t bulkBefore = irc_detail::BulkBytesLent();
    GPeak.store(before);

    for (const std::string& line : lines) TIdIRCTestAccess::Feed(*irc, line);

    // Big collections keep their storage in bulk blocks, outside the heap. Those only grow during
    // the burst (but for an index table's old copy, while it is moved), so the blocks lent at the
    // end are added to the heap's peak.
    const std::size_t bulk = irc_detail::BulkBytesLent() - bulkBefore;
    peak = static_cast<double>(GPeak.load() - before + bulk);
    held = static_cast<double>(GInUse.load() - before + bulk);
    TIdIRCChannel* channel = irc->Channels().Lookup("#big");
    if (channel == nullptr || channel->Names().Count() != members)
      state.SkipWithError("the member list does not hold every member");
  }
  state.counters["peak_per_member"] = peak / members;
  state.counters["held_per_member"] = held / members;
}
BENCHMARK(BM_NamesMemory)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
