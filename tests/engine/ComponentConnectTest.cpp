// The component against the scripted fake server: registration bytes, event order of connect
// and disconnect, the raw send and the outgoing commands, line intake and the line length limit.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ComponentRecorder.h"
#include "Exceptions.h"
#include "FakeServer.h"
#include "IdIRC.h"
#include "TestAccess.h"
#include "Thread.h"

namespace {

using Events = std::vector<std::string>;

// Each test ends with the component closed and no reader left running.
class ComponentConnect : public ::testing::Test {
 protected:
  // Closes any connection the test left open, then waits (limit 5000) for every reader thread to
  // end, so a reader from one test cannot deliver lines into the next one.
  void TearDown() override {
    if (irc.Connected()) irc.Disconnect(true);
    EXPECT_TRUE(WaitForThreads(5000)) << "a reader outlived the test";
  }
  // On failure the message shows every byte the fake server received so far, which usually tells
  // how far registration got.
  void ConnectAndSettle() { ASSERT_TRUE(s.ConnectAndSettle()) << server.Received(); }

  // The server, component and recorder below are references into this one session, so all three
  // describe the same connection.
  ComponentSession s;
  FakeServer& server = s.server;
  TIdIRC& irc = s.irc;
  ComponentRecorder& rec = s.rec;
};

// Each row builds its own session so that the settings of one row cannot reach the next; the
// expected text is the whole byte stream the server gets, with each command followed by an empty
// line.
TEST_F(ComponentConnect, RegistrationLinesByteForByte) {
  // The host slots of the USER line carry this address unless a bound address is set.
  const std::string local = LocalAddress();
  struct Row {
    const char* Name;
    std::function<void(TIdIRC&)> Setup;
    std::string Expected;
  };
  const std::vector<Row> rows = {
      {"defaults", [](TIdIRC&) {},
       "NICK Nick\r\n\r\nUSER username " + local + " " + local + " :Real name\r\n\r\n"},
      {"password first", [](TIdIRC& c) { c.SetPassword("s3cret"); },
       "PASS s3cret\r\n\r\nNICK Nick\r\n\r\nUSER username " + local + " " + local +
           " :Real name\r\n\r\n"},
      {"bound address fills the host slots", [](TIdIRC& c) { c.SetBoundIP("127.0.0.1"); },
       "NICK Nick\r\n\r\nUSER username 127.0.0.1 127.0.0.1 :Real name\r\n\r\n"},
      {"a known server name fills the server slot",
       [](TIdIRC& c) { TIdIRCTestAccess::SetServerName(c, "irc.example.net"); },
       "NICK Nick\r\n\r\nUSER username " + local + " irc.example.net :Real name\r\n\r\n"},
      {"own settings",
       [](TIdIRC& c) {
         c.SetNick("ann");
         c.SetUsername("annu");
         c.SetRealName("Ann Example");
       },
       "NICK ann\r\n\r\nUSER annu " + local + " " + local + " :Ann Example\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    ComponentSession row_session;
    FakeServer& srv = row_session.server;
    TIdIRC& c = row_session.irc;
    // Settings go in before Connect, because Connect itself writes the registration lines.
    row.Setup(c);
    c.Connect();
    // WaitForText only proves the bytes arrived; the EXPECT_EQ after it also checks that nothing
    // came before or after them.
    ASSERT_TRUE(srv.WaitForText(row.Expected)) << srv.Received();
    EXPECT_EQ(srv.Received(), row.Expected);
    // Registration was sent but no welcome came, so the state stays at lsRegistering.
    EXPECT_EQ(c.State(), lsRegistering);
    EXPECT_TRUE(c.Connected());
    c.Disconnect(true);
    EXPECT_TRUE(srv.WaitForClientClose());
  }
}

// The server that welcomed the client names the server slot of the next USER line, even when
// that connect goes elsewhere.
TEST_F(ComponentConnect, AWelcomeNamesTheServerForTheNextConnect) {
  // The 001 welcome records the sending server's name; the next Connect goes to another fake
  // server on another port, yet its USER line still carries that name in the server slot in place
  // of the local address.
  ConnectAndSettle();
  server.Send(":irc.example.net 001 Nick :Welcome to the network, Nick");
  // The welcome is handled on the main thread, so the test pumps until the state reaches
  // lsRegistered.
  ASSERT_TRUE(PumpUntil([&] { return irc.State() == lsRegistered; }));
  FakeServer other;
  irc.SetPort(other.Port());
  // Connect while registered first runs the closing sequence, then opens the new connection.
  irc.Connect();
  const std::string expected =
      "NICK Nick\r\n\r\nUSER username " + LocalAddress() + " irc.example.net :Real name\r\n\r\n";
  ASSERT_TRUE(other.WaitForText(expected)) << other.Received();
  EXPECT_EQ(other.Received(), expected);
  irc.Disconnect(true);
}

// Every event below has been raised by the time Connect returns, so the recorder is read at once
// without pumping.
TEST_F(ComponentConnect, SuccessfulConnectEventOrder) {
  irc.Connect();
  const std::string local = LocalAddress();
  EXPECT_EQ(rec.Events(), (Events{"OnStateChange lsConnecting", "OnConnected",
                                  "OnStateChange lsRegistering", "OnConnect", "OnSend NICK Nick",
                                  "OnSend USER username " + local + " " + local + " :Real name"}));
  EXPECT_EQ(irc.State(), lsRegistering);
  EXPECT_EQ(irc.Nick(), "Nick");
  // Connect copies the configured nick into the current nick and enters an own user record, and
  // the user registry returns that record for the nick.
  EXPECT_EQ(TIdIRCTestAccess::CurrentNick(irc), "Nick");
  TIdIRCUser* own = TIdIRCTestAccess::OwnUser(irc);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Nick(), "Nick");
  EXPECT_EQ(irc.Users().Lookup("Nick"), own);
}

TEST_F(ComponentConnect, LinesSentFromOnConnectGoBeforeRegistration) {
  // OnConnect runs before NICK and USER are written, so a line sent from it reaches the server
  // first.
  irc.OnConnect = [this](TObject*) {
    rec.Add("OnConnect");
    irc.SendLine("CAP LS");
  };
  irc.Connect();
  // There are two waits, first for USER to start and then for its end, so that all three lines are
  // complete before the received text is split.
  ASSERT_TRUE(server.WaitForText("USER "));
  ASSERT_TRUE(server.WaitForText(":Real name\r\n\r\n"));
  const std::vector<std::string> lines = server.ReceivedLines();
  ASSERT_EQ(lines.size(), 3u) << server.Received();
  EXPECT_EQ(lines[0], "CAP LS");
  EXPECT_EQ(lines[1], "NICK Nick");
  // An rfind at position 0 is a prefix test; the rest of the USER line depends on the local
  // address.
  EXPECT_EQ(lines[2].rfind("USER username ", 0), 0u) << lines[2];
}

TEST_F(ComponentConnect, SocketErrorDuringRegistrationBecomesConnectFailed) {
  // A socket error thrown during registration becomes an EComponentError with the fixed text
  // below; the state stays at lsRegistering and the connection is closed.
  irc.OnConnect = [](TObject*) { throw EIdSocketError(32, "Broken pipe"); };
  try {
    irc.Connect();
    ADD_FAILURE() << "Connect returned";
  } catch (const EComponentError& e) {
    EXPECT_EQ(e.Message(), "IRC Connect Failed");
  }
  EXPECT_EQ(irc.State(), lsRegistering);
  EXPECT_FALSE(irc.Connected()) << "a failed Connect leaves no connection open";

  // Any other exception passes unchanged.
  irc.OnConnect = [](TObject*) { throw std::runtime_error("owner's own failure"); };
  try {
    irc.Connect();
    ADD_FAILURE() << "Connect returned";
  } catch (const EComponentError&) {
    // Reaching this branch would mean the owner's own exception was wrapped as well.
    ADD_FAILURE() << "wrapped";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "owner's own failure");
  }
  EXPECT_EQ(irc.State(), lsRegistering);
  EXPECT_FALSE(irc.Connected());
}

TEST_F(ComponentConnect, RefusedConnectRaisesAndLeavesConnecting) {
  // RefusingPort supplies a port that refuses connections; the assert keeps the test from trying
  // port 0.
  RefusingPort refusing;
  ASSERT_NE(refusing.Port(), 0);
  irc.SetPort(refusing.Port());
  // The refused attempt raises the socket error itself, after only the lsConnecting state change.
  EXPECT_THROW(irc.Connect(), EIdSocketError);
  EXPECT_EQ(rec.Events(), (Events{"OnStateChange lsConnecting"}));
  EXPECT_EQ(irc.State(), lsConnecting);
  EXPECT_FALSE(irc.Connected());
  // The registry was cleared and the own record taken before the attempt.
  TIdIRCUser* own = TIdIRCTestAccess::OwnUser(irc);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Nick(), "Nick");
  // Only the own record is left: the registry holds exactly one user.
  EXPECT_EQ(irc.Users().Count(), 1);

  // A later Connect starts over.
  irc.SetPort(server.Port());
  rec.Clear();
  irc.Connect();
  EXPECT_TRUE(server.WaitForClient());
  EXPECT_EQ(irc.State(), lsRegistering);
  EXPECT_EQ(irc.Users().Count(), 1);
  // Still lsConnecting from the failed attempt: no change, so no OnStateChange for it.
  const Events events = rec.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(Events(events.begin(), events.begin() + 3),
            (Events{"OnConnected", "OnStateChange lsRegistering", "OnConnect"}));
}

TEST_F(ComponentConnect, DisconnectEventOrder) {
  // Closing raises OnDisconnected twice, once before the lsClosed state change and once after it.
  const Events closing = {"OnStateChange lsClosing", "OnDisconnect", "OnDisconnected",
                          "OnStateChange lsClosed", "OnDisconnected"};
  struct Row {
    const char* Name;
    TIdIRCLinkState State;
    bool Force;
    Events Expected;
  };
  // An unforced Disconnect closes only from lsRegistered; from lsRegistering it raises nothing and
  // keeps the connection open.
  const std::vector<Row> rows = {
      {"forced while registering", lsRegistering, true, closing},
      {"unforced while registered", lsRegistered, false, closing},
      {"unforced while registering does nothing", lsRegistering, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    ComponentSession rs;
    ASSERT_TRUE(rs.ConnectAndSettle());
    // ForceState sets the state directly, so each row tests how Disconnect chooses by state
    // without needing a real welcome.
    TIdIRCTestAccess::ForceState(rs.irc, row.State);
    rs.irc.Disconnect(row.Force);
    EXPECT_EQ(rs.rec.Events(), row.Expected);
    if (row.Expected.empty()) {
      EXPECT_TRUE(rs.irc.Connected());
      EXPECT_EQ(rs.irc.State(), row.State);
      // The forced call closes the connection the do-nothing row left open, so the checks below
      // hold for every row.
      rs.irc.Disconnect(true);
    }
    EXPECT_EQ(rs.irc.State(), lsClosed);
    EXPECT_FALSE(rs.irc.Connected());
    EXPECT_EQ(TIdIRCTestAccess::OwnUser(rs.irc), nullptr) << "the own reference is released";
    EXPECT_TRUE(rs.server.WaitForClientClose());
    EXPECT_TRUE(WaitForThreads(5000));
  }
}

TEST_F(ComponentConnect, ConnectWhileConnectedDisconnectsFirst) {
  ConnectAndSettle();
  // Connect on an open connection runs the whole closing sequence first and then connects again.
  irc.Connect();
  const Events events = rec.Events();
  ASSERT_GE(events.size(), 7u);
  EXPECT_EQ(
      Events(events.begin(), events.begin() + 7),
      (Events{"OnStateChange lsClosing", "OnDisconnect", "OnDisconnected", "OnStateChange lsClosed",
              "OnDisconnected", "OnStateChange lsConnecting", "OnConnected"}));
  EXPECT_TRUE(server.WaitForLine("NICK Nick"));
  // The server has seen two clients: the connection that was closed and the new one.
  EXPECT_EQ(server.ClientCount(), 2);
  EXPECT_EQ(irc.State(), lsRegistering);
}

TEST_F(ComponentConnect, SendLineWritesTextAndAnEmptyLine) {
  ConnectAndSettle();
  struct Row {
    const char* Name;
    std::string Command;
    std::string Text;  // what goes on the wire before CR LF CR LF, and what OnSend gets
  };
  // CR and LF are stripped anywhere in the command, so "a\rb\nc\r\n" becomes "abc" and a command
  // cannot carry a second line; every other byte goes out as given. The length 17 is 12 bytes of
  // "PRIVMSG #c :" plus 5, which keeps the NUL and the "z" after it.
  const std::vector<Row> rows = {
      {"plain", "PRIVMSG #c :hi", "PRIVMSG #c :hi"},
      {"CR and LF inside are removed", "PRIVMSG #c :a\rb\nc\r\n", "PRIVMSG #c :abc"},
      {"no second command smuggled", "PRIVMSG #c :x\r\nQUIT :bye", "PRIVMSG #c :xQUIT :bye"},
      {"other bytes pass unchanged", std::string("PRIVMSG #c :\x01\xff\xe9\0z", 17),
       std::string("PRIVMSG #c :\x01\xff\xe9\0z", 17)},
      {"only terminators", "\r\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // Both buffers are cleared for each row, so the comparison covers only this row's send.
    server.ClearReceived();
    rec.Clear();
    irc.SendLine(row.Command);
    const std::string wire = row.Text + "\r\n\r\n";
    ASSERT_TRUE(server.WaitForText(wire)) << server.Received();
    EXPECT_EQ(server.Received(), wire);
    EXPECT_EQ(rec.Events(), (Events{"OnSend " + row.Text}));
  }
}

TEST_F(ComponentConnect, OutgoingCommandPatterns) {
  ConnectAndSettle();
  struct Row {
    const char* Name;
    std::function<void()> Call;
    std::string Line;
  };
  // A trailing text parameter gets a colon even when the text is empty, and an empty key or reason
  // is left out together with its space. SendMode keeps the blank before an empty mode, and a CTCP
  // reply wraps command and text in \x01 bytes with a space between them, which stays even when
  // the text is empty.
  const std::vector<Row> rows = {
      {"privmsg", [&] { irc.SendPrivMsg("#c", "hi there"); }, "PRIVMSG #c :hi there"},
      {"privmsg, empty text", [&] { irc.SendPrivMsg("#c", ""); }, "PRIVMSG #c :"},
      {"privmsg, %s in the text stays", [&] { irc.SendPrivMsg("#c", "100%s"); },
       "PRIVMSG #c :100%s"},
      {"notice", [&] { irc.SendNotice("ann", "psst"); }, "NOTICE ann :psst"},
      {"ctcp reply", [&] { irc.SendCTCPReply("ann", "VERSION", "Quorin 0.3"); },
       "NOTICE ann :\x01VERSION Quorin 0.3\x01"},
      {"ctcp reply, empty reply", [&] { irc.SendCTCPReply("ann", "PING", ""); },
       "NOTICE ann :\x01PING \x01"},
      {"join", [&] { irc.JoinChannel("#c", ""); }, "JOIN #c"},
      {"join with key", [&] { irc.JoinChannel("#c", "k"); }, "JOIN #c k"},
      {"part", [&] { irc.PartChannel("#c", ""); }, "PART #c"},
      {"part with reason", [&] { irc.PartChannel("#c", "bye now"); }, "PART #c :bye now"},
      {"mode query keeps the blank", [&] { irc.SendMode("#c", "", ""); }, "MODE #c "},
      {"mode", [&] { irc.SendMode("#c", "+i", ""); }, "MODE #c +i"},
      {"mode with parameters", [&] { irc.SendMode("#c", "+o", "ann"); }, "MODE #c +o ann"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    server.ClearReceived();
    rec.Clear();
    row.Call();
    const std::string wire = row.Line + "\r\n\r\n";
    ASSERT_TRUE(server.WaitForText(wire)) << server.Received();
    EXPECT_EQ(server.Received(), wire);
    EXPECT_EQ(rec.Events(), (Events{"OnSend " + row.Line}));
  }
}

TEST_F(ComponentConnect, NickAndUserModeWhileConnected) {
  // This mode is set while closed, so it is stored and is still in force after connecting.
  irc.SetUserMode({umWallops});
  ConnectAndSettle();

  // Sends every time, also the current nick, and stores nothing.
  irc.SetNick("bob");
  irc.SetNick("bob");
  irc.SetNick("Nick");
  ASSERT_TRUE(server.WaitForText("NICK Nick\r\n\r\n"));
  // Each of the three sends arrives in order and is followed by an empty line.
  EXPECT_EQ(server.Received(), "NICK bob\r\n\r\nNICK bob\r\n\r\nNICK Nick\r\n\r\n");
  EXPECT_EQ(irc.Nick(), "Nick");

  // While connected Nick reads the current nick, which only the server's answer changes.
  TIdIRCTestAccess::SetCurrentNick(irc, "bob");
  EXPECT_EQ(irc.Nick(), "bob");

  irc.SetUserMode({umInvisible});
  // A mode set while connected is not stored: the umWallops set before connecting remains.
  EXPECT_TRUE(irc.UserMode() == TIdIRCUserModes({umWallops}));

  irc.Disconnect(true);
  // Closed again: the configured nick, which the sends above left alone.
  EXPECT_EQ(irc.Nick(), "Nick");
  irc.SetUserMode({umInvisible});
  // Once the component is closed, the setter stores the new mode again.
  EXPECT_TRUE(irc.UserMode() == TIdIRCUserModes({umInvisible}));
}

TEST_F(ComponentConnect, OnReceiveForEachNonEmptyLine) {
  ConnectAndSettle();
  server.Send(":irc.example.net NOTICE * :one");
  server.Send("");
  server.SendRaw("LF only\n");
  server.SendRaw("two CRs\r\r\n");
  server.Send("last");
  ASSERT_TRUE(rec.WaitFor("OnReceive last"));
  // The empty line raises nothing, and a bare LF ends a line too. Of the two CRs before the LF
  // only the last is removed, so the other stays in the text.
  EXPECT_EQ(rec.Events(), (Events{"OnReceive :irc.example.net NOTICE * :one", "OnReceive LF only",
                                  "OnReceive two CRs\r", "OnReceive last"}));
}

// Longest line the reader accepts: MaxLineLength (16384) bytes before the LF, a CR counted.
TEST_F(ComponentConnect, LineLengthLimit) {
  struct Row {
    const char* Name;
    std::string Payload;
    std::string Terminator;
    bool Accepted;
  };
  // A CR before the LF counts toward the limit, so 16383 bytes plus CR (16384) is the longest CR
  // LF line accepted, and 16384 bytes plus CR (16385) is one byte over.
  const std::vector<Row> rows = {
      {"16384 bytes", std::string(16384, 'x'), "\n", true},
      {"16383 bytes and CR", std::string(16383, 'x'), "\r\n", true},
      {"16385 bytes", std::string(16385, 'x'), "\n", false},
      {"16384 bytes and CR", std::string(16384, 'x'), "\r\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    ComponentSession rs;
    FakeServer& srv = rs.server;
    TIdIRC& c = rs.irc;
    ComponentRecorder& r = rs.rec;
    ASSERT_TRUE(rs.ConnectAndSettle());
    srv.SendRaw(row.Payload + row.Terminator);
    // A second line shows whether the reader carried on past the long one.
    srv.Send("after");
    if (row.Accepted) {
      ASSERT_TRUE(r.WaitFor("OnReceive after"));
      EXPECT_EQ(r.Events(), (Events{"OnReceive " + row.Payload, "OnReceive after"}));
      EXPECT_TRUE(c.Connected());
    } else {
      // The reader gives up on the line; the connection is closed as for a server close.
      ASSERT_TRUE(r.WaitFor("OnDisconnected"));
      ASSERT_TRUE(WaitForThreads(5000));
      // Only OnDisconnected is raised, with no OnDisconnect or state change as a Disconnect call
      // would give, and the state is left at lsRegistering.
      EXPECT_EQ(r.Events(), (Events{"OnDisconnected"}));
      EXPECT_FALSE(c.Connected());
      EXPECT_EQ(c.State(), lsRegistering);
      EXPECT_TRUE(srv.WaitForClientClose());
      r.Clear();
      // A send after this close reports "not connected" through OnError instead of throwing.
      c.SendLine("PRIVMSG #c :anyone?");
      EXPECT_EQ(r.Events(), (Events{"OnError <none> [] Not connected to server."}));
    }
    // This also runs on a closed component, and the wait afterwards ensures no reader outlives the
    // row.
    c.Disconnect(true);
    EXPECT_TRUE(WaitForThreads(5000));
  }
}

}  // namespace
