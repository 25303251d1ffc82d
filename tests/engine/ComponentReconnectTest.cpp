// Connect called from an event handler while a server line is being handled: Connect empties the
// registry, yet the line's handling still holds its sender, a kick victim or a CTCP sender and
// carries on with them after the handler returns. Those records must outlive the line (run under
// ASan to see a use after free).
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ComponentRecorder.h"
#include "FakeServer.h"
#include "IdIRC.h"
#include "Thread.h"

namespace {

struct ReconnectCase {
  const char* Name;
  const char* Line;  // sent by the server after we joined #c with ann and bob as members
  // binds a handler that calls AReconnect() once
  std::function<void(TIdIRC&, const std::function<void()>&)> Bind;
};

// What the test listing and a failure show of a case: its name and line, not its bytes.
void PrintTo(const ReconnectCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name << " (" << ACase.Line << ")";
}

class ComponentReconnect : public ::testing::TestWithParam<ReconnectCase> {
 protected:
  void TearDown() override { EXPECT_TRUE(WaitForThreads(5000)); }
};

TEST_P(ComponentReconnect, RecordsOfTheLineOutliveTheNewConnection) {
  const ReconnectCase& c = GetParam();
  ComponentSession s;
  s.irc.SetNick("me");
  ASSERT_TRUE(s.ConnectAndSettle());
  s.server.Send(":srv 001 me :Welcome");
  s.server.Send(":me!u@h JOIN #c");
  s.server.Send(":srv 353 me = #c :@me ann bob");
  ASSERT_TRUE(s.server.Barrier());
  ASSERT_NE(s.irc.Channels().Lookup("#c"), nullptr);

  int reconnects = 0;
  c.Bind(s.irc, [&] {
    if (reconnects > 0) return;
    ++reconnects;
    s.irc.Connect();
  });
  s.server.ClearReceived();
  s.server.Send(c.Line);
  // The new connection's registration shows that the handler ran and the line was finished.
  ASSERT_TRUE(s.server.WaitForText("USER ")) << c.Name;
  ASSERT_TRUE(s.server.Barrier()) << c.Name;
  EXPECT_EQ(reconnects, 1);
  EXPECT_EQ(s.irc.Channels().Count(), 0) << "the new connection starts with no channels";
  // Only our own record, under the configured nick, and the server's record of the barrier line
  // are gone again: nothing of the old connection is left in the registry.
  ASSERT_EQ(s.irc.Users().Count(), 1);
  EXPECT_EQ(s.irc.Users().Items(0)->Nick(), "me");
  EXPECT_EQ(s.irc.Users().Items(0)->RefCount(), 1);
}

const ReconnectCase kCases[] = {
    {"message", ":ann!u@h PRIVMSG #c :hi",
     [](TIdIRC& irc, const std::function<void()>& f) {
       irc.OnMessage = [f](TObject*, TIdIRCUser*, TIdIRCChannel*, const std::string&) { f(); };
     }},
    {"nick_change", ":ann!u@h NICK ann2",
     [](TIdIRC& irc, const std::function<void()>& f) {
       irc.OnNickChange = [f](TObject*, TIdIRCUser*, const std::string&) { f(); };
     }},
    {"kick_of_another", ":ann!u@h KICK #c bob :out",
     [](TIdIRC& irc, const std::function<void()>& f) {
       irc.OnKick = [f](TObject*, TIdIRCUser*, TIdIRCUser*, TIdIRCChannel*) { f(); };
     }},
    {"quit", ":bob!u@h QUIT :gone",
     [](TIdIRC& irc, const std::function<void()>& f) {
       irc.OnQuit = [f](TObject*, TIdIRCUser*) { f(); };
     }},
    {"ctcp_query", ":ann!u@h PRIVMSG me :\x01VERSION\x01",
     [](TIdIRC& irc, const std::function<void()>& f) {
       irc.OnCTCPQuery = [f](TObject*, TIdIRCUser*, TIdIRCChannel*, const std::string&,
                             const std::string&, bool&) { f(); };
     }},
    {"op", ":ann!u@h MODE #c +o bob",
     [](TIdIRC& irc, const std::function<void()>& f) {
       irc.OnOp = [f](TObject*, TIdIRCUser*, TIdIRCChannel*, TIdIRCUser*) { f(); };
     }},
    {"error_reply", ":srv 401 me bob :No such nick",
     [](TIdIRC& irc, const std::function<void()>& f) {
       irc.OnError = [f](TObject*, TIdIRCUser*, const std::string&, const std::string&) { f(); };
     }},
    {"raw", ":ann!u@h PRIVMSG #c :hi",
     [](TIdIRC& irc, const std::function<void()>& f) {
       irc.OnRaw = [f](TObject*, TIdIRCUser*, const std::string&, const std::string&, bool&) {
         f();
       };
     }},
};

INSTANTIATE_TEST_SUITE_P(FromHandlers, ComponentReconnect, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReconnectCase>& AInfo) {
                           return std::string(AInfo.param.Name);
                         });

}  // namespace
