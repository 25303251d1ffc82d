// Helpers for the component's tests: an event recorder, a refusing port, a wake-up counter.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "EnumNames.h"
#include "FakeServer.h"
#include "IdIRC.h"
#include "Thread.h"

// Binds the connection events of a component and appends one readable line per event. Locked,
// so that an event wrongly raised on the reader thread shows up as " off-main" instead of a
// data race in the test itself.
class ComponentRecorder {
 public:
  explicit ComponentRecorder(TIdIRC& AIrc) : FIrc(AIrc) {
    AIrc.OnStateChange = [this](TObject*) {
      Add(std::string("OnStateChange ") + StateName(FIrc.State()));
    };
    AIrc.OnConnected = [this](TObject*) { Add("OnConnected"); };
    AIrc.OnConnect = [this](TObject*) { Add("OnConnect"); };
    AIrc.OnDisconnect = [this](TObject*) { Add("OnDisconnect"); };
    AIrc.OnDisconnected = [this](TObject*) { Add("OnDisconnected"); };
    AIrc.OnSend = [this](TObject*, const std::string& ACommand) { Add("OnSend " + ACommand); };
    AIrc.OnReceive = [this](TObject*, const std::string& ACommand) {
      Add("OnReceive " + ACommand);
    };
    AIrc.OnError = [this](TObject*, TIdIRCUser* AUser, const std::string& ANumeric,
                          const std::string& AError) {
      Add(std::string("OnError ") + (AUser ? AUser->Nick() : "<none>") + " [" + ANumeric + "] " +
          AError);
    };
  }

  // Unbinds, so the component may outlive the recorder.
  ~ComponentRecorder() {
    FIrc.OnStateChange = nullptr;
    FIrc.OnConnected = nullptr;
    FIrc.OnConnect = nullptr;
    FIrc.OnDisconnect = nullptr;
    FIrc.OnDisconnected = nullptr;
    FIrc.OnSend = nullptr;
    FIrc.OnReceive = nullptr;
    FIrc.OnError = nullptr;
  }
  ComponentRecorder(const ComponentRecorder&) = delete;
  ComponentRecorder& operator=(const ComponentRecorder&) = delete;

  void Add(const std::string& AEvent) {
    std::lock_guard<std::mutex> lock(FMutex);
    FEvents.push_back(IsMainThread() ? AEvent : AEvent + " off-main");
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FEvents;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(FMutex);
    FEvents.clear();
  }
  int Count(const std::string& AEvent) const {
    std::lock_guard<std::mutex> lock(FMutex);
    return static_cast<int>(std::count(FEvents.begin(), FEvents.end(), AEvent));
  }
  bool Has(const std::string& AEvent) const { return Count(AEvent) > 0; }
  // Pumps the hand-over queue until AEvent has been recorded.
  bool WaitFor(const std::string& AEvent, int ATimeoutMs = 5000) const {
    return PumpUntil([&] { return Has(AEvent); }, ATimeoutMs);
  }

 private:
  TIdIRC& FIrc;
  mutable std::mutex FMutex;
  std::vector<std::string> FEvents;
};

// A component pointed at its own fake server, with its connection events recorded.
struct ComponentSession {
  ComponentSession() {
    irc.SetHost("127.0.0.1");
    irc.SetPort(server.Port());
  }
  ~ComponentSession() {
    if (irc.Connected()) irc.Disconnect(true);
  }
  // Connects, waits until the server has the registration lines, then forgets them and the
  // events so far.
  bool ConnectAndSettle() {
    irc.Connect();
    if (!server.WaitForClient() || !server.WaitForText(irc.RealName() + "\r\n\r\n")) return false;
    server.ClearReceived();
    rec.Clear();
    return true;
  }

  FakeServer server;
  TIdIRC irc;
  ComponentRecorder rec{irc};
};

// A TCP port on 127.0.0.1 that is bound but not listening: connecting to it is refused at once.
class RefusingPort {
 public:
  RefusingPort() {
    FHandle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (FHandle >= 0 && ::bind(FHandle, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(FHandle, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      FPort = ntohs(addr.sin_port);
    }
  }
  ~RefusingPort() {
    if (FHandle >= 0) ::close(FHandle);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int Port() const { return FPort; }

 private:
  int FHandle = -1;
  int FPort = 0;
};

// Counts the reader's wake-up calls (one per queued hand-over) while it is installed, so that a
// test can know a hand-over is queued without running it.
class WakeCounter {
 public:
  WakeCounter() {
    SetWakeMainThread([this] {
      std::lock_guard<std::mutex> lock(FMutex);
      ++FCount;
      FCond.notify_all();
    });
  }
  ~WakeCounter() { SetWakeMainThread({}); }
  WakeCounter(const WakeCounter&) = delete;
  WakeCounter& operator=(const WakeCounter&) = delete;

  void Reset() {
    std::lock_guard<std::mutex> lock(FMutex);
    FCount = 0;
  }
  // Waits, without pumping, until at least ACount hand-overs were queued since Reset().
  bool WaitFor(int ACount, int ATimeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FCond.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                          [&] { return FCount >= ACount; });
  }

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  int FCount = 0;
};
