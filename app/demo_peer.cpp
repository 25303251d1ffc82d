// A headless demo bot built on TIdIRC: a few users who greet a nick in a channel. Used by
// scripts/screenshot to give the window something to show.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Convert.h"
#include "IdIRC.h"
#include "Locale.h"
#include "Thread.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TOptions {
  std::string Host = "127.0.0.1";
  int Port = 6667;
  std::string Channel = "#wc";
  std::string WaitFor;  // start talking once this nick has joined the channel
  int LingerMs = 30000;
};

// Main thread: handles hand-overs until ACondition() holds or ATimeoutMs passed.
bool PumpUntil(const std::function<bool()>& ACondition, int ATimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (!ACondition()) {
    if (Clock::now() >= deadline) return false;
    CheckSynchronize(20);
  }
  return true;
}

void Pause(int AMs) {
  PumpUntil([] { return false; }, AMs);
}

// One user of the demo: a component that registers and joins the channel.
struct TPeer {
  std::unique_ptr<TIdIRC> Irc = std::make_unique<TIdIRC>();
  bool Joined = false;

  bool Start(const TOptions& AOptions, const std::string& ANick) {
    Irc->SetHost(AOptions.Host);
    Irc->SetPort(AOptions.Port);
    Irc->SetNick(ANick);
    Irc->SetUsername(ANick);
    Irc->SetRealName("Quorin demo");
    Irc->OnJoined = [this](TObject*, TIdIRCChannel*) { Joined = true; };
    Irc->Connect();
    if (!PumpUntil([this] { return Irc->State() == lsRegistered; }, 10000)) return false;
    Irc->JoinChannel(AOptions.Channel, "");
    return PumpUntil([this] { return Joined; }, 10000);
  }
};

bool ReadOptions(int argc, char** argv, TOptions& AOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--host")
      AOptions.Host = value;
    else if (arg == "--port")
      AOptions.Port = StrToInt(value);
    else if (arg == "--channel")
      AOptions.Channel = value;
    else if (arg == "--wait-for")
      AOptions.WaitFor = value;
    else if (arg == "--linger-ms")
      AOptions.LingerMs = StrToInt(value);
    else
      return false;
  }
  return true;
}

// ann, bob and carol wait in the channel; once the awaited nick has joined (and so seen them all
// in its names list) they talk, dave drops in, and bob leaves.
int Run(const TOptions& AOptions) {
  TPeer ann, bob, carol, dave;
  for (auto [peer, nick] :
       {std::pair<TPeer*, const char*>{&ann, "ann"}, {&bob, "bob"}, {&carol, "carol"}}) {
    if (!peer->Start(AOptions, nick)) {
      std::fprintf(stderr, "demo_peer: %s could not join %s\n", nick, AOptions.Channel.c_str());
      return 1;
    }
  }
  std::printf("demo_peer: ann is in %s\n", AOptions.Channel.c_str());
  std::fflush(stdout);
  bool arrived = AOptions.WaitFor.empty();
  ann.Irc->OnJoin = [&](TObject*, TIdIRCUser* AUser, TIdIRCChannel*) {
    if (AUser != nullptr && AUser->Nick() == AOptions.WaitFor) arrived = true;
  };
  if (!PumpUntil([&] { return arrived; }, AOptions.LingerMs)) {
    std::fprintf(stderr, "demo_peer: %s did not join\n", AOptions.WaitFor.c_str());
    return 1;
  }
  const std::string& chan = AOptions.Channel;
  const std::string who = AOptions.WaitFor.empty() ? "there" : AOptions.WaitFor;
  Pause(400);
  ann.Irc->SendPrivMsg(chan, "hi " + who + ", welcome to " + chan);
  Pause(300);
  bob.Irc->SendPrivMsg(chan, "привет! это Quorin, на Qt 6");
  Pause(300);
  ann.Irc->SendPrivMsg(chan,
                       "\x01"
                       "ACTION waves\x01");
  Pause(300);
  carol.Irc->SendNotice(chan, "the nick list is on the right");
  Pause(300);
  if (!dave.Start(AOptions, "dave")) return 1;
  Pause(300);
  dave.Irc->SendPrivMsg(chan, "did I miss anything?");
  Pause(300);
  // mIRC formatting codes: bold, colour on a background, italic, underline.
  ann.Irc->SendPrivMsg(chan,
                       "only \x02"
                       "bold\x02, \x03"
                       "04colour\x03, \x03"
                       "00,02white on blue\x03, "
                       "\x1D"
                       "italics\x1D and \x1F"
                       "underlines\x1F");
  Pause(300);
  bob.Irc->PartChannel(chan, "later");
  std::printf("demo_peer: done\n");
  std::fflush(stdout);
  Pause(AOptions.LingerMs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  InitLocale();
  TOptions options;
  try {
    if (!ReadOptions(argc, argv, options)) {
      std::fprintf(stderr,
                   "Usage: quorin_demo_peer [--host H] [--port P] [--channel C] "
                   "[--wait-for NICK] [--linger-ms MS]\n");
      return 2;
    }
    const int result = Run(options);
    WaitForThreads(2000);
    return result;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo_peer: %s\n", e.what());
    return 1;
  }
}
