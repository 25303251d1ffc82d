// Many connections in one process: N components, each joined to one of 10 channels of N/10
// members, against a local fan-out server that sends every channel 1,000 messages, so that each
// component receives 1,000 (N x 1,000 deliveries a round). Items are deliveries: the cost of one
// should not grow with the number of connections.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IdIRC.h"
#include "TestAccess.h"
#include "Thread.h"

namespace {

constexpr int Channels = 10;
constexpr int MessagesPerChannel = 1000;

std::string ChannelName(int AIndex) {
  return "#ch" + std::to_string(AIndex);
}

// Accepts clients on 127.0.0.1 and, on each Blast(), writes to every client the burst of its
// channel (client k is in channel k % Channels). It reads and drops what clients send.
class TFanOutServer {
 public:
  TFanOutServer() {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(FListen, 1024);
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    for (int c = 0; c < Channels; ++c) {
      std::string burst;
      for (int m = 0; m < MessagesPerChannel; ++m) {
        const std::string nick = "member" + std::to_string(m % 40);
        burst += ":" + nick + "!~" + nick + "@host.example.net PRIVMSG " + ChannelName(c) +
                 " :message number " + std::to_string(m) + " of the burst\r\n";
      }
      FBursts.push_back(std::move(burst));
    }
    FThread = std::thread([this] { Loop(); });
  }
  ~TFanOutServer() {
    {
      std::lock_guard lock(FMutex);
      FStop = true;
    }
    FThread.join();
    for (const TClient& client : FClients) ::close(client.Handle);
    ::close(FListen);
  }
  int Port() const { return FPort; }
  int ClientCount() {
    std::lock_guard lock(FMutex);
    return static_cast<int>(FClients.size());
  }
  // Any thread: starts one round of bursts to every client.
  void Blast() {
    std::lock_guard lock(FMutex);
    ++FRounds;
  }

 private:
  struct TClient {
    int Handle;
    int Channel;
    std::size_t Sent;  // bytes of the current round's burst written
  };

  // Server thread: accepts, drains, and writes bursts without blocking.
  void Loop() {
    int roundsDone = 0;
    std::vector<pollfd> fds;
    char drain[4096];
    for (;;) {
      bool start = false;
      {
        std::lock_guard lock(FMutex);
        if (FStop) return;
        if (FRounds > roundsDone) {
          ++roundsDone;
          start = true;
        }
      }
      if (start) {
        for (TClient& client : FClients) client.Sent = 0;
        FSending = true;
      }
      fds.clear();
      fds.push_back({FListen, POLLIN, 0});
      for (const TClient& client : FClients) {
        const bool more = FSending && client.Sent < FBursts[client.Channel].size();
        fds.push_back({client.Handle, static_cast<short>(POLLIN | (more ? POLLOUT : 0)), 0});
      }
      if (::poll(fds.data(), fds.size(), 5) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int handle = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (handle >= 0) {
          std::lock_guard lock(FMutex);
          FClients.push_back(
              {handle, static_cast<int>(FClients.size()) % Channels, FBursts[0].size() * 2});
        }
      }
      bool pending = false;
      for (std::size_t i = 1; i < fds.size() && i <= FClients.size(); ++i) {
        TClient& client = FClients[i - 1];
        if (fds[i].revents & POLLIN) {
          while (::recv(client.Handle, drain, sizeof drain, MSG_DONTWAIT) > 0) {
          }
        }
        const std::string& burst = FBursts[client.Channel];
        if ((fds[i].revents & POLLOUT) && client.Sent < burst.size()) {
          const ssize_t n = ::send(client.Handle, burst.data() + client.Sent,
                                   burst.size() - client.Sent, MSG_DONTWAIT | MSG_NOSIGNAL);
          if (n > 0) client.Sent += static_cast<std::size_t>(n);
        }
        if (client.Sent < burst.size()) pending = true;
      }
      FSending = FSending && pending;
    }
  }

  int FListen = -1;
  int FPort = 0;
  std::vector<std::string> FBursts;
  std::vector<TClient> FClients;  // server thread; its size read under FMutex
  bool FSending = false;
  std::mutex FMutex;
  bool FStop = false;
  int FRounds = 0;
  std::thread FThread;
};

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Pumps the hand-over queue until ACondition holds or ASeconds passed.
template <typename F>
bool Pump(F ACondition, int ASeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    CheckSynchronize(5);
  }
  return true;
}

void BM_ManyConnections(benchmark::State& state) {
  RaiseDescriptorLimit();
  const int count = static_cast<int>(state.range(0));
  TFanOutServer server;
  std::vector<std::unique_ptr<TIdIRC>> clients;
  long delivered = 0;
  for (int i = 0; i < count; ++i) {
    auto irc = std::make_unique<TIdIRC>();
    irc->SetHost("127.0.0.1");
    irc->SetPort(server.Port());
    irc->SetBoundIP("127.0.0.1");  // no host name lookup per connect
    irc->SetNick("me");
    irc->OnMessage = [&delivered](TObject*, TIdIRCUser*, TIdIRCChannel*, const std::string&) {
      ++delivered;
    };
    irc->Connect();
    clients.push_back(std::move(irc));
  }
  if (!Pump([&] { return server.ClientCount() == count; }, 30)) {
    state.SkipWithError("not every component connected");
    return;
  }
  // Each component joins its channel. Connect returns once the connection is open, so the
  // server accepted them in this order and sends component i the burst of channel i % 10.
  for (int i = 0; i < count; ++i) {
    TIdIRC& irc = *clients[i];
    const std::string channel = ChannelName(i % Channels);
    TIdIRCTestAccess::ForceState(irc, lsRegistered);
    TIdIRCTestAccess::Feed(irc, ":me!~me@here JOIN " + channel);
    std::string names = ":irc.example.net 353 me = " + channel + " :me";
    for (int m = 0; m < count / Channels; ++m) names += " member" + std::to_string(m);
    TIdIRCTestAccess::Feed(irc, names);
    TIdIRCTestAccess::Feed(irc, ":irc.example.net 366 me " + channel + " :End of /NAMES list.");
  }
  const long perRound = static_cast<long>(count) * MessagesPerChannel;
  for (auto _ : state) {
    const long target = delivered + perRound;
    server.Blast();
    if (!Pump([&] { return delivered >= target; }, 120)) {
      state.SkipWithError("the deliveries did not all arrive");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * perRound);
  state.counters["deliveries"] = static_cast<double>(perRound);
  for (auto& irc : clients) irc->Disconnect(true);
  clients.clear();
  WaitForThreads(10000);
}

BENCHMARK(BM_ManyConnections)
    ->Arg(50)
    ->Arg(500)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
