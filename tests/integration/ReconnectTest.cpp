// AutoReconnect against a real server (ngircd): an IRC operator KILLs our client's connection;
// the client comes back by itself and rejoins its channel, which only lets it in with the key.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "IdIRC.h"
#include "NgircdServer.h"
#include "Thread.h"

namespace {

constexpr int WaitMs = 10000;

bool Has(const std::vector<std::string>& ALines, const std::string& ALine) {
  return std::find(ALines.begin(), ALines.end(), ALine) != ALines.end();
}

// A component of the test server whose lines and events are recorded one line each.
struct Client {
  Client(const NgircdServer& AServer, const std::string& ANick) {
    irc.SetHost("127.0.0.1");
    irc.SetPort(AServer.Port());
    irc.SetNick(ANick);
    irc.SetUsername(ANick);
    irc.OnReceive = [this](TObject*, const std::string& ALine) { received.push_back(ALine); };
    irc.OnJoined = [this](TObject*, TIdIRCChannel* AChannel) {
      events.push_back("OnJoined " + AChannel->Name());
    };
    irc.OnJoin = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
      events.push_back("OnJoin " + AUser->Nick() + " " + AChannel->Name());
    };
    irc.OnDisconnected = [this](TObject*) {
      events.push_back("OnDisconnected " + irc.DisconnectReason());
    };
    irc.OnReconnect = [this](TObject*, int AAttempt, int) {
      events.push_back("OnReconnect " + std::to_string(AAttempt));
    };
  }
  ~Client() {
    if (irc.Connected()) irc.Disconnect(true);
  }
  bool Registered() {
    return PumpUntil([&] { return irc.State() == lsRegistered && irc.Connected(); }, WaitMs);
  }
  bool WaitForEvent(const std::string& AEvent) {
    return PumpUntil([&] { return Has(events, AEvent); }, WaitMs);
  }
  int Count(const std::string& AEvent) const {
    return static_cast<int>(std::count(events.begin(), events.end(), AEvent));
  }
  // Waits for a received line that contains AText.
  bool WaitForReceived(const std::string& AText) {
    return PumpUntil(
        [&] {
          return std::any_of(received.begin(), received.end(), [&](const std::string& ALine) {
            return ALine.find(AText) != std::string::npos;
          });
        },
        WaitMs);
  }

  TIdIRC irc;
  std::vector<std::string> received;
  std::vector<std::string> events;
};

TEST(Reconnect, AKilledClientComesBackAndRejoinsItsKeyedChannel) {
  NgircdServer server;
  ASSERT_TRUE(server.Started()) << server.Error();

  Client roamer(server, "roamer");
  roamer.irc.SetAutoReconnect(true);
  roamer.irc.SetReconnectMinDelay(50);
  roamer.irc.Connect();
  ASSERT_TRUE(roamer.Registered());
  roamer.irc.JoinChannel("#vault", "");
  ASSERT_TRUE(roamer.WaitForEvent("OnJoined #vault"));
  roamer.irc.SendMode("#vault", "+k", "sesame");  // the first to join is the channel's operator
  ASSERT_TRUE(PumpUntil(
      [&] {
        const TIdIRCChannel* vault = roamer.irc.Channels().Lookup("#vault");
        return vault != nullptr && vault->Key() == "sesame";
      },
      WaitMs));

  Client watcher(server, "watcher");
  watcher.irc.Connect();
  ASSERT_TRUE(watcher.Registered());
  watcher.irc.JoinChannel("#vault", "sesame");
  ASSERT_TRUE(watcher.WaitForEvent("OnJoined #vault"));
  watcher.irc.SendLine(std::string("OPER ") + NgircdServer::OperName + " " +
                       NgircdServer::OperPassword);
  ASSERT_TRUE(watcher.WaitForReceived(" 381 watcher ")) << "RPL_YOUREOPER";

  watcher.irc.SendLine("KILL roamer :testing the reconnect");
  ASSERT_TRUE(roamer.WaitForEvent("OnDisconnected Connection closed by the server."));
  EXPECT_TRUE(roamer.WaitForEvent("OnReconnect 1"));
  // Back, registered, and in the channel again: the server let it in with the key only.
  ASSERT_TRUE(watcher.WaitForEvent("OnJoin roamer #vault"));
  EXPECT_TRUE(PumpUntil([&] { return roamer.Count("OnJoined #vault") == 2; }, WaitMs));
  EXPECT_EQ(roamer.irc.State(), lsRegistered);
  EXPECT_EQ(roamer.Count("OnDisconnected Connection closed by the server."), 1);

  roamer.irc.Disconnect(true);
  watcher.irc.Disconnect(true);
  EXPECT_TRUE(WaitForThreads(5000));
}

}  // namespace
