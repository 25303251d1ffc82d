// A program that uses an installed Quorin: two components meet in a channel of the server at
// 127.0.0.1:PORT, one greets the other, the other answers. Exits 0 once both messages arrived,
// 1 when something failed or the deadline passed.
//
//   consumer PORT
#include <quorin/Exceptions.h>
#include <quorin/IdIRC.h>
#include <quorin/Locale.h>
#include <quorin/Thread.h>
#include <quorin/Version.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

constexpr const char* Channel = "#consumer";
constexpr int DeadlineMs = 20000;

// Main thread: runs hand-overs until ADone() holds or the deadline passes.
bool PumpUntil(const std::function<bool()>& ADone, std::chrono::steady_clock::time_point AEnd) {
  while (!ADone()) {
    if (std::chrono::steady_clock::now() >= AEnd) return false;
    CheckSynchronize(50);
  }
  return true;
}

void Setup(TIdIRC& AIrc, int APort, const std::string& ANick) {
  AIrc.SetHost("127.0.0.1");
  AIrc.SetPort(APort);
  AIrc.SetNick(ANick);
  AIrc.SetUsername(ANick);
  AIrc.SetRealName("Quorin consumer");
}

int Run(int APort) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);
  TIdIRC ann, bob;
  Setup(ann, APort, "ann");
  Setup(bob, APort, "bob");

  bool annJoined = false, bobJoined = false, bobGreeted = false, annAnswered = false;
  ann.OnJoined = [&](TObject*, TIdIRCChannel*) { annJoined = true; };
  bob.OnJoined = [&](TObject*, TIdIRCChannel*) { bobJoined = true; };
  // ann greets whoever joins her channel.
  ann.OnJoin = [&](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
    ann.SendPrivMsg(AChannel->Name(), "hello " + AUser->Nick());
  };
  bob.OnMessage = [&](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                      const std::string& AContent) {
    if (AChannel == nullptr || AUser->Nick() != "ann" || AContent != "hello bob") return;
    bobGreeted = true;
    bob.SendPrivMsg(AChannel->Name(), "hello ann");
  };
  ann.OnMessage = [&](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                      const std::string& AContent) {
    if (AChannel != nullptr && AUser->Nick() == "bob" && AContent == "hello ann")
      annAnswered = true;
  };

  ann.Connect();
  if (!PumpUntil([&] { return ann.State() == lsRegistered; }, end)) {
    std::fprintf(stderr, "consumer: ann was not welcomed\n");
    return 1;
  }
  ann.JoinChannel(Channel, "");
  if (!PumpUntil([&] { return annJoined; }, end)) {
    std::fprintf(stderr, "consumer: ann did not join %s\n", Channel);
    return 1;
  }
  bob.Connect();
  if (!PumpUntil([&] { return bob.State() == lsRegistered; }, end)) {
    std::fprintf(stderr, "consumer: bob was not welcomed\n");
    return 1;
  }
  bob.JoinChannel(Channel, "");
  if (!PumpUntil([&] { return bobJoined && bobGreeted && annAnswered; }, end)) {
    std::fprintf(stderr, "consumer: no exchange (bob joined %d, greeted %d, ann answered %d)\n",
                 bobJoined, bobGreeted, annAnswered);
    return 1;
  }
  ann.Disconnect(false);
  bob.Disconnect(false);
  std::printf("consumer: ann and bob exchanged a message through Quorin %s\n", QUORIN_VERSION);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer PORT\n");
    return 2;
  }
  InitLocale();
  int status = 1;
  try {
    status = Run(std::atoi(argv[1]));
  } catch (const Exception& e) {
    std::fprintf(stderr, "consumer: %s\n", e.Message().c_str());
  }
  // The readers of the closed connections end before the program does.
  if (!WaitForThreads(5000)) {
    std::fprintf(stderr, "consumer: a reader thread did not end\n");
    status = 1;
  }
  return status;
}
