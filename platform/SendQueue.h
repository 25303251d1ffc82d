// What a connection has still to write: bytes ready for the socket, and (with pacing on) lines
// held back until the pace allows them. Not locked itself: the socket guards it with its I/O
// mutex.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

using TIdClock = std::chrono::steady_clock;

// Paced sending, the way servers expect it (RFC 1459 8.10 describes the server's side): a burst
// of BurstLines lines, then one line per Interval, each line costing one more Interval for every
// full BytesPerInterval bytes it carries. Off by default: then every line goes out at once.
struct TIdPacing {
  bool Enabled = false;
  int BurstLines = 5;
  int IntervalMs = 2000;
  int BytesPerInterval = 120;
  // The clock the pace is measured with; steady_clock when empty. Tests inject their own.
  std::function<TIdClock::time_point()> Clock;
};

class TIdSendQueue {
 public:
  // Queues AData (one whole line with its terminator). An urgent line skips the held lines and
  // the pace (a PONG must not wait behind chatter, or the server drops us for a ping time-out).
  void Append(std::string_view AData, bool AUrgent);
  // Moves held lines that the pace allows by now into the ready bytes; AForce moves them all.
  void Release(bool AForce = false);
  // How long until the next held line may go (the writer's wake-up); duration::max() when none
  // is held.
  TIdClock::duration ReleaseDelay() const;

  std::string_view Ready() const { return {FReady.data() + FStart, FReady.size() - FStart}; }
  void Consume(std::size_t ABytes);
  bool ReadyEmpty() const { return FStart == FReady.size(); }
  bool Empty() const { return ReadyEmpty() && FHeld.empty(); }
  bool HasHeld() const { return !FHeld.empty(); }
  // Bytes ready plus bytes held.
  std::size_t Size() const { return FReady.size() - FStart + FHeldBytes; }

  void SetPacing(const TIdPacing& APacing) { FPacing = APacing; }
  const TIdPacing& Pacing() const { return FPacing; }

 private:
  TIdClock::time_point Now() const;
  TIdClock::duration Cost(std::size_t ABytes) const;
  TIdClock::duration Window() const;
  bool MaySend(TIdClock::time_point ANow) const;
  void Charge(std::size_t ABytes, TIdClock::time_point ANow);

  std::string FReady;             // bytes for the socket, from FStart on
  std::size_t FStart = 0;         // bytes before this were written
  std::deque<std::string> FHeld;  // whole lines held by the pace, in order
  std::size_t FHeldBytes = 0;
  TIdPacing FPacing;
  // The pace's clock (RFC 1459's "message timer"): each line sent moves it on by its cost; a
  // line may go while it runs less than the burst window ahead of now.
  TIdClock::time_point FPaceClock{};
};
