// AutoReconnect: after a connection is lost on its own, connect again with an exponential
// back-off and jitter, and rejoin the channels that were held, with their keys.
//
// Everything here runs on the main thread: the loss is reported by the reader's last hand-over
// or by the keep-alive timer, and each attempt runs from a main-thread timer (Timer.h), so the
// wait between attempts never blocks anything. An attempt is the component's own Connect, with
// the time-out the owner last connected with.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Exceptions.h"
#include "IRCPrivate.h"
#include "Locale.h"

namespace {

// The jitter adds up to a quarter of the delay, so that clients dropped together by one server
// do not all come back at the same moment.
constexpr double JitterShare = 0.25;
// 2^30 times any delay passes every cap that an int can hold.
constexpr int MaxDoublings = 30;

// splitmix64: a small, good enough random source for spreading attempts out.
std::uint64_t NextRandom(std::uint64_t& AState) {
  std::uint64_t z = (AState += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The comma-separated pieces of a JOIN parameter ("#a,#b"); empty pieces are kept so that keys
// pair up with their channels by place.
std::vector<std::string> SplitCommas(const std::string& AText) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = AText.find(',', start);
    parts.push_back(AText.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

std::string MessageOf(const std::exception_ptr& AError) {
  try {
    std::rethrow_exception(AError);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error.";
  }
}

}  // namespace

void TIdIRC::SetAutoReconnect(bool AValue) {
  FAutoReconnect = AValue;
  if (!AValue) StopReconnecting();
}

void TIdIRC::StopReconnecting() {
  FReconnectTimer.Cancel();
  FReconnectAttempt = 0;
  FRejoin.clear();
}

// The n-th attempt waits min(max, min * 2^(n-1)), plus up to a quarter of that at random.
int TIdIRC::ReconnectDelay(int AAttempt) {
  const std::int64_t ceiling = std::max(FReconnectMaxDelay, FReconnectMinDelay);
  const int doublings = std::clamp(AAttempt - 1, 0, MaxDoublings);
  const std::int64_t base = std::min(ceiling, std::int64_t{FReconnectMinDelay} << doublings);
  double fraction = 0;
  if (FReconnectJitter) {
    fraction = std::clamp(FReconnectJitter(), 0.0, 1.0);
  } else {
    if (FJitterState == 0) {
      // Started per component from its address and the clock: two programs started together
      // still spread out.
      FJitterState = reinterpret_cast<std::uintptr_t>(this) ^
                     static_cast<std::uint64_t>(TIdTimerClock::now().time_since_epoch().count());
    }
    fraction = static_cast<double>(NextRandom(FJitterState) >> 11) * 0x1.0p-53;
  }
  const auto jitter = static_cast<std::int64_t>(static_cast<double>(base) * JitterShare * fraction);
  return static_cast<int>(std::min<std::int64_t>(base + jitter, 0x7fffffff));
}

// Main thread: from the reader's last hand-over (ReaderEnded) or the keep-alive timer.
void TIdIRC::ConnectionDropped() {
  FPingTimer.Cancel();
  // A connection lost before its welcome held no channel: the list of the one before stays.
  if (FAutoReconnect && FRegisteredOnce) FRejoin = HeldChannels();
  const unsigned serial = FConnectSerial;
  const irc_detail::TAliveWatch watch(FAliveFlag);
  // A copy: the OnDisconnected handler may connect anew, or destroy the component.
  const std::shared_ptr<TIdSocket> socket = FSocket;
  ConnectionLost(socket);  // closes the socket, raises OnDisconnected once
  if (!watch.Alive()) return;
  // An OnDisconnected handler that connected or disconnected has taken over.
  if (!FAutoReconnect || serial != FConnectSerial || Connected()) return;
  ScheduleReconnect();
}

void TIdIRC::ScheduleReconnect() {
  if (FReconnectAttempt < 0x7fffffff) ++FReconnectAttempt;
  const int delay = ReconnectDelay(FReconnectAttempt);
  // Armed before the event, so that its handler may call it off (Disconnect).
  FReconnectTimer.Start(delay, [this] { RunReconnectAttempt(); });
  if (OnReconnect) OnReconnect(this, FReconnectAttempt, delay);
}

// Main thread, from the reconnect timer. Blocks in the connect like the owner's Connect does.
void TIdIRC::RunReconnectAttempt() {
  const unsigned serial = FConnectSerial;
  const irc_detail::TAliveWatch watch(FAliveFlag);
  std::exception_ptr failure;
  FAttemptConnecting = true;
  try {
    Connect(FConnectTimeout);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!watch.Alive() || !failure) return;
  FAttemptConnecting = false;
  // A handler that connected or disconnected meanwhile (OnConnectWait, OnConnect) has taken over.
  if (!FAutoReconnect || serial != FConnectSerial || Connected()) return;
  FDisconnectReason = MessageOf(failure);
  ScheduleReconnect();
}

bool TIdIRC::Registered() {
  FReconnectAttempt = 0;
  if (FRejoin.empty()) return true;
  const std::vector<TChannelKey> channels = std::move(FRejoin);
  FRejoin.clear();
  const unsigned serial = FConnectSerial;
  const irc_detail::TAliveWatch watch(FAliveFlag);
  for (const TChannelKey& channel : channels) {
    JoinChannel(channel.Channel, channel.Key);  // OnSend may run owner code
    if (!watch.Alive()) return false;
    if (serial != FConnectSerial || !Connected()) return false;
  }
  return true;
}

std::vector<TIdIRC::TChannelKey> TIdIRC::HeldChannels() const {
  std::vector<TChannelKey> held;
  for (int i = 0; i < FChannels->Count(); ++i) {
    const TIdIRCChannel* channel = FChannels->Items(i);
    if (!channel->Active()) continue;
    TChannelKey entry{channel->Name(), channel->Key()};
    if (entry.Key.empty()) {
      for (const TChannelKey& given : FJoinKeys) {
        if (AnsiSameText(given.Channel, entry.Channel)) {
          entry.Key = given.Key;
          break;
        }
      }
    }
    held.push_back(std::move(entry));
  }
  return held;
}

// JOIN takes "#a,#b ka,kb": the keys pair up with the channels by place, and a channel past the
// last key has none.
void TIdIRC::RememberJoinKeys(const std::string& AChannels, const std::string& AKeys) {
  const std::vector<std::string> channels = SplitCommas(AChannels);
  const std::vector<std::string> keys =
      AKeys.empty() ? std::vector<std::string>() : SplitCommas(AKeys);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const std::string& name = channels[i];
    if (name.empty()) continue;
    const std::string key = i < keys.size() ? keys[i] : std::string();
    const auto known = std::find_if(FJoinKeys.begin(), FJoinKeys.end(), [&](const TChannelKey& e) {
      return AnsiSameText(e.Channel, name);
    });
    if (known != FJoinKeys.end()) FJoinKeys.erase(known);
    if (!key.empty()) FJoinKeys.push_back({name, key});
  }
}
