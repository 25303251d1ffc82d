// The keep-alive: a connection that dies without a word (a cable pulled, a NAT that forgot us)
// is only noticed by talking to it. After PingInterval seconds in which nothing arrived, PING the
// server; when nothing at all arrives for PingTimeout seconds after that, the connection is lost.
//
// Main thread only: the reader's hand-over stamps the arrival of each batch (NoteActivity), and
// one main-thread timer (Timer.h) judges the silence. Nothing is stamped or armed while
// PingInterval is 0, so the default connection writes and raises exactly what it always did.
#include <chrono>
#include <string>

#include "IRCPrivate.h"

namespace {

// Whatever the server puts before it, its PONG carries this back as its last parameter.
constexpr const char* KeepAliveToken = "keepalive";
constexpr const char* RSPingTimeout = "Ping timeout";

// Whole milliseconds for a timer, rounded up, within what an int holds.
int TimerDelay(TIdTimerClock::duration ALeft) {
  if (ALeft <= TIdTimerClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(ALeft).count();
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

}  // namespace

// Main thread, from Connect once the connection is open.
void TIdIRC::StartKeepAlive() {
  FPingOutstanding = false;
  if (FPingInterval <= 0) return;
  FLastActivity = TimerNow();
  FPingTimer.Start(TimerDelay(std::chrono::seconds(FPingInterval)), [this] { CheckKeepAlive(); });
}

// Main thread, from the keep-alive timer: after the hand-overs that were queued, so lines that
// had arrived count.
void TIdIRC::CheckKeepAlive() {
  if (!Connected() || FPingInterval <= 0) return;
  const TIdTimerClock::time_point now = TimerNow();
  const auto interval = std::chrono::seconds(FPingInterval);
  const auto timeout = std::chrono::seconds(FPingTimeout);

  if (FPingOutstanding) {
    if (!FHeardSincePing) {
      if (now - FPingSentAt >= timeout) {
        FDisconnectReason = RSPingTimeout;
        ConnectionDropped();
        return;
      }
      FPingTimer.Start(TimerDelay(FPingSentAt + timeout - now), [this] { CheckKeepAlive(); });
      return;
    }
    FPingOutstanding = false;
  }
  if (now - FLastActivity < interval) {
    FPingTimer.Start(TimerDelay(FLastActivity + interval - now), [this] { CheckKeepAlive(); });
    return;
  }
  // Silent for a whole interval: ask. Everything is set before the send, whose OnSend handler
  // may disconnect or destroy the component.
  FPingSentAt = now;
  FHeardSincePing = false;
  FPingOutstanding = FPingTimeout > 0;
  FPingTimer.Start(TimerDelay(FPingTimeout > 0 ? timeout : interval), [this] { CheckKeepAlive(); });
  SendLine(irc_detail::FormatPattern("PING :%s", {KeepAliveToken}));
}

bool TIdIRC::AnswersKeepAlive() const {
  return FPingInterval > 0 && FCommand == "PONG" &&
         (Token(3) == KeepAliveToken || (Token(3).empty() && Token(2) == KeepAliveToken));
}
