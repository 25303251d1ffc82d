// The component against a real IRC server: it connects, registers and is welcomed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeServer.h"
#include "IdIRC.h"
#include "NgircdServer.h"
#include "Thread.h"

namespace {

TEST(Connect, RegistersWithNgircdAndReceivesTheWelcome) {
  NgircdServer server;
  ASSERT_TRUE(server.Started()) << server.Error();

  TIdIRC irc;
  std::vector<std::string> received;
  irc.OnReceive = [&](TObject*, const std::string& ALine) { received.push_back(ALine); };
  irc.SetHost("127.0.0.1");
  irc.SetPort(server.Port());
  irc.SetNick("quorin");
  irc.SetUsername("quorin");
  irc.SetRealName("Quorin integration test");

  irc.Connect();
  EXPECT_EQ(irc.State(), lsRegistering);
  // RFC 1459 6.2: RPL_WELCOME (001) is the first reply to a successful registration.
  const std::string welcome = ":" + server.Name() + " 001 quorin ";
  const auto welcomed = [&] {
    for (const std::string& line : received) {
      if (line.rfind(welcome, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(PumpUntil(welcomed, 10000)) << "lines so far: " << received.size();
  EXPECT_TRUE(irc.Connected());

  irc.Disconnect(true);
  EXPECT_EQ(irc.State(), lsClosed);
  EXPECT_TRUE(WaitForThreads(5000));
}

}  // namespace
