// One connect's time limit and wait hook.
#include "ConnectWaits.h"

#include <algorithm>
#include <utility>

// A limit of 0 or less clears FLimited and puts the deadline at now, which nothing then reads.
TIdConnectWaits::TIdConnectWaits(int ATimeoutMs, TIdDialWait AWait)
    : FLimited(ATimeoutMs > 0),
      FDeadline(TClock::now() + std::chrono::milliseconds(ATimeoutMs > 0 ? ATimeoutMs : 0)),
      FWait(std::move(AWait)) {}

bool TIdConnectWaits::Expired() const {
  return FLimited && TClock::now() >= FDeadline;
}

int TIdConnectWaits::NextSliceMs(int ACapMs) const {
  long long slice = ACapMs;  // -1: none yet
  const auto cap = [&slice](long long AValue) {
    // Keeps the smallest bound so far; a slice still at -1 takes the first outright, e.g. no cap,
    // a hook and 7 ms left give 20, then 7.
    slice = slice < 0 ? AValue : std::min(slice, AValue);
  };
  if (FWait) cap(TIdDialSliceMs);
  if (FLimited) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
    // Rounding up turns 0.4 ms left into 1, so 0 comes only once the deadline has passed.
    cap(std::max<long long>(left, 0));
  }
  return static_cast<int>(slice);
}

void TIdConnectWaits::BetweenSlices() const {
  if (FWait) FWait();
}
