// The waits of one connect (name lookup, TCP connect, TLS handshake) under one time limit, in
// short slices with the caller's hook between them.
#pragma once

#include <chrono>
#include <functional>

// Called on the connecting thread between slices of a wait (at most TIdDialSliceMs apart). It
// may run the caller's event loop; an exception it throws ends the connect, with nothing left
// open, and leaves the connect unchanged.
using TIdDialWait = std::function<void()>;

inline constexpr int TIdDialSliceMs = 20;

// One connect's deadline and hook, shared by every wait of that connect so that the limit
// covers them together. Used on the connecting thread only.
class TIdConnectWaits {
 public:
  // ATimeoutMs > 0: the waits end at most that many milliseconds from now; otherwise no limit.
  // AWait (may be empty) runs between slices.
  TIdConnectWaits(int ATimeoutMs, TIdDialWait AWait);

  // Whether the waits go in slices at all: without limit and hook they simply block.
  bool Sliced() const { return FLimited || static_cast<bool>(FWait); }
  // Whether there is a limit and it has passed.
  bool Expired() const;
  // The next wait in milliseconds, at most ACapMs when that is 0 or more: -1 blocks (no limit,
  // no hook, no cap); a hook caps it at TIdDialSliceMs; the limit caps it at what is left, 0
  // once it has passed (Expired() then tells).
  int NextSliceMs(int ACapMs = -1) const;
  // Between two slices: runs the hook, if any. Its exception goes to the caller.
  void BetweenSlices() const;

 private:
  using TClock = std::chrono::steady_clock;

  const bool FLimited;
  const TClock::time_point FDeadline;
  const TIdDialWait FWait;
};
