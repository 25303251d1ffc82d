// The out-queue of one connection, and its pace.
#include "SendQueue.h"

#include <algorithm>

TIdClock::time_point TIdSendQueue::Now() const {
  return FPacing.Clock ? FPacing.Clock() : TIdClock::now();
}

// One Interval per line, and one more for each full BytesPerInterval bytes.
TIdClock::duration TIdSendQueue::Cost(std::size_t ABytes) const {
  const std::size_t per = static_cast<std::size_t>(std::max(1, FPacing.BytesPerInterval));
  const auto interval = std::chrono::milliseconds(std::max(0, FPacing.IntervalMs));
  return interval * static_cast<long>(1 + ABytes / per);
}

TIdClock::duration TIdSendQueue::Window() const {
  return std::chrono::milliseconds(std::max(0, FPacing.IntervalMs)) *
         static_cast<long>(std::max(1, FPacing.BurstLines));
}

bool TIdSendQueue::MaySend(TIdClock::time_point ANow) const {
  return std::max(FPaceClock, ANow) - ANow < Window();
}

void TIdSendQueue::Charge(std::size_t ABytes, TIdClock::time_point ANow) {
  FPaceClock = std::max(FPaceClock, ANow) + Cost(ABytes);
}

void TIdSendQueue::Append(std::string_view AData, bool AUrgent) {
  if (!FPacing.Enabled) {
    FReady.append(AData);
    return;
  }
  const TIdClock::time_point now = Now();
  if (AUrgent || (FHeld.empty() && MaySend(now))) {
    Charge(AData.size(), now);
    FReady.append(AData);
    return;
  }
  FHeld.emplace_back(AData);
  FHeldBytes += AData.size();
}

void TIdSendQueue::Release(bool AForce) {
  if (FHeld.empty()) return;
  const TIdClock::time_point now = Now();
  while (!FHeld.empty() && (AForce || !FPacing.Enabled || MaySend(now))) {
    Charge(FHeld.front().size(), now);
    FReady.append(FHeld.front());
    FHeldBytes -= FHeld.front().size();
    FHeld.pop_front();
  }
}

TIdClock::duration TIdSendQueue::ReleaseDelay() const {
  if (FHeld.empty()) return TIdClock::duration::max();
  // MaySend turns true once the pace clock is less than one window ahead.
  const TIdClock::duration delay = FPaceClock - Window() + std::chrono::milliseconds(1) - Now();
  return std::max(delay, TIdClock::duration::zero());
}

void TIdSendQueue::Consume(std::size_t ABytes) {
  FStart += ABytes;
  if (FStart == FReady.size()) {
    FReady.clear();  // keeps its capacity: a steady stream of sends allocates nothing
    FStart = 0;
  } else if (FStart > 64 * 1024 && FStart > FReady.size() / 2) {
    FReady.erase(0, FStart);
    FStart = 0;
  }
}
