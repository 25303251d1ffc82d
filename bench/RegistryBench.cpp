// Registry costs against the number of users held: a line's sender, lookups, names replies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "IdIRC.h"

namespace {

// Each run cycles through this many different nicks, so that the hash buckets and records touched
// spread over the whole registry instead of staying in one cache line.
constexpr int Rotation = 1024;

std::string HeldNick(int AIndex) {
  return "user" + std::to_string(AIndex);
}

// A component whose user registry holds ASize records, as after names replies for big channels.
// When AChannel is given, the users are its members.
void Fill(TIdIRC& AIrc, int ASize, TIdIRCChannel* AChannel = nullptr) {
  for (int i = 0; i < ASize; ++i) {
    if (AChannel != nullptr)
      AChannel->AddMember(HeldNick(i), "");
    else
      AIrc.Users().Add(HeldNick(i), "~u" + std::to_string(i) + "@host.example.net");
  }
}

// Nicks of held records spread evenly over the registry, in a shuffled order.
std::vector<std::string> SpreadHeld(int ASize) {
  std::vector<std::string> nicks;
  for (int i = 0; i < Rotation; ++i) nicks.push_back(HeldNick(i * ASize / Rotation));
  std::shuffle(nicks.begin(), nicks.end(), std::mt19937(7));
  return nicks;
}

std::vector<std::string> Strangers(const char* APrefix) {
  std::vector<std::string> nicks;
  for (int i = 0; i < Rotation; ++i) nicks.push_back(APrefix + std::to_string(i));
  return nicks;
}

// The per-line pattern for a sender nobody else holds: Add creates the record, Release destroys
// it.
void BM_UserAddRelease(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  TIdIRC irc;
  Fill(irc, size);
  TIdIRCUsers& users = irc.Users();
  const std::vector<std::string> nicks = Strangers("Stranger");
  const std::string address = "~s@client.example.net";
  std::size_t next = 0;
  for (auto _ : state) {
    TIdIRCUser* sender = users.Add(nicks[next], address);
    users.Release(sender);
    next = (next + 1) % nicks.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserAddRelease)->Arg(1000)->Arg(10000)->Arg(50000);

// The per-line pattern for a sender who is held (a channel member): only the count moves.
void BM_UserAddReleaseHeld(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  TIdIRC irc;
  Fill(irc, size);
  TIdIRCUsers& users = irc.Users();
  const std::vector<std::string> nicks = SpreadHeld(size);
  std::size_t next = 0;
  for (auto _ : state) {
    // An address equal to the stored one, as a sender's prefix repeats it line after line.
    TIdIRCUser* sender = users.Add(nicks[next], "");
    users.Release(sender);
    next = (next + 1) % nicks.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserAddReleaseHeld)->Arg(1000)->Arg(10000)->Arg(50000);

void BM_UserLookup(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  TIdIRC irc;
  Fill(irc, size);
  TIdIRCUsers& users = irc.Users();
  const std::vector<std::string> nicks = SpreadHeld(size);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(users.Lookup(nicks[next]));
    next = (next + 1) % nicks.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserLookup)->Arg(1000)->Arg(10000)->Arg(50000);

void BM_MemberFind(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  TIdIRC irc;
  TIdIRCChannel* channel = irc.Channels().Add("#big");
  Fill(irc, size, channel);
  const std::vector<std::string> nicks = SpreadHeld(size);
  std::size_t next = 0;
  int index = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(channel->FindMember(nicks[next], index));
    next = (next + 1) % nicks.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemberFind)->Arg(1000)->Arg(10000)->Arg(50000);

// Names reply entries for new nicks into a channel that already lists SIZE members (all of them in
// the user registry too). Each batch is taken back out untimed, last first, so that the sizes stay
// at SIZE.
void BM_ChannelAddMember(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  TIdIRC irc;
  TIdIRCChannel* channel = irc.Channels().Add("#big");
  Fill(irc, size, channel);
  const std::vector<std::string> entries = Strangers("+Newcomer");
  std::vector<TIdIRCUser*> added(entries.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < entries.size(); ++i) added[i] = channel->AddMember(entries[i], "");
    state.PauseTiming();
    for (std::size_t i = entries.size(); i-- > 0;) {
      channel->MemberParted(added[i]);
      irc.Users().Release(added[i]);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}
BENCHMARK(BM_ChannelAddMember)->Arg(1000)->Arg(10000)->Arg(50000);

}  // namespace
