// Capability negotiation and the SASL login against the scripted fake server: one table of
// conversations, each checked for every line the client wrote, the login outcome, whether the
// connection is still open (and if not, the reason it gives), and that no secret reached OnSend.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ComponentRecorder.h"
#include "Exceptions.h"
#include "FakeServer.h"
#include "IRCPrivate.h"
#include "IdIRC.h"
#include "Thread.h"

namespace {

using Lines = std::vector<std::string>;

// An encoder of its own (a bit accumulator), so the table does not check the engine's base64
// against itself.
std::string ReferenceBase64(const std::string& ABytes) {
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char c : ABytes) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(alphabet[(bits >> count) & 0x3F]);
    }
  }
  if (count > 0) out.push_back(alphabet[(bits << (6 - count)) & 0x3F]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

std::string PlainPayload(const std::string& AUser, const std::string& APassword) {
  return ReferenceBase64(AUser + std::string(1, '\0') + AUser + std::string(1, '\0') + APassword);
}

// The AUTHENTICATE lines that carry APayload (already base64), 400 bytes a line, "+" after a
// full last line.
Lines PayloadLines(const std::string& APayload) {
  Lines lines;
  for (std::size_t at = 0; at < APayload.size(); at += 400) {
    lines.push_back("AUTHENTICATE " + APayload.substr(at, 400));
  }
  if (APayload.size() % 400 == 0) lines.push_back("AUTHENTICATE +");
  return lines;
}

template <typename T>
std::vector<T> Join(std::initializer_list<std::vector<T>> AParts) {
  std::vector<T> all;
  for (const std::vector<T>& part : AParts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// One exchange: wait for the client line Await, then send Reply.
struct Step {
  std::string Await;
  Lines Reply;
};

struct Row {
  const char* Name;
  std::function<void(TIdIRC&)> Setup;
  std::vector<Step> Script;
  Lines ClientLines;  // everything the client wrote, in order (barrier PONGs left out)
  Lines Results;      // OnSASLResult, one line each
  bool Open;          // still connected at the end
  Lines Enabled = {};
  std::string Reason = {};  // DisconnectReason inside OnDisconnected, for a row that closes
};

const std::string Password = "pa55 w0rd";
const std::string Welcome = ":srv 001 Nick :Welcome";

void Plain(TIdIRC& AIrc, const std::string& APassword = Password) {
  AIrc.SetSASLMechanism("PLAIN");
  AIrc.SetSASLUsername("ann");
  AIrc.SetSASLPassword(APassword);
}

class Capabilities : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(WaitForThreads(5000)) << "a reader outlived the test"; }

  // Runs one row on a session of its own.
  void RunRow(const Row& ARow) {
    SCOPED_TRACE(ARow.Name);
    ComponentSession s;
    Lines results;
    ARow.Setup(s.irc);
    s.irc.OnSASLResult = [&](TObject* Sender, bool ASuccess, const std::string& AMessage) {
      EXPECT_EQ(Sender, &s.irc);
      results.push_back(std::string(ASuccess ? "ok " : "failed ") + AMessage);
    };
    Lines reasons;  // what DisconnectReason said each time OnDisconnected was raised
    s.irc.OnDisconnected = [&, recorded = s.irc.OnDisconnected](TObject* Sender) {
      recorded(Sender);
      reasons.push_back(s.irc.DisconnectReason());
    };
    s.irc.Connect();
    ASSERT_TRUE(s.server.WaitForClient());
    for (const Step& step : ARow.Script) {
      ASSERT_TRUE(s.server.WaitForLine(step.Await)) << "waiting for " << step.Await << "\n"
                                                    << s.server.Received();
      for (const std::string& line : step.Reply) s.server.Send(line);
    }
    if (ARow.Open) {
      ASSERT_TRUE(s.server.Barrier()) << s.server.Received();
      EXPECT_TRUE(s.irc.Connected());
    } else {
      ASSERT_TRUE(s.server.WaitForClientClose()) << s.server.Received();
      EXPECT_FALSE(s.irc.Connected());
      EXPECT_EQ(s.irc.State(), lsClosed);
      EXPECT_EQ(s.irc.DisconnectReason(), ARow.Reason);
    }
    EXPECT_EQ(reasons.empty(), ARow.Open);
    for (const std::string& reason : reasons) EXPECT_EQ(reason, ARow.Reason);
    Lines written;
    for (const std::string& line : s.server.ReceivedLines()) {
      if (line.rfind("PONG :q", 0) != 0) written.push_back(line);
    }
    EXPECT_EQ(written, ARow.ClientLines);
    EXPECT_EQ(results, ARow.Results);
    EXPECT_EQ(s.irc.EnabledCapabilities(), ARow.Enabled);
    // Every AUTHENTICATE payload line shows masked; nothing else about the secret shows at all.
    for (const std::string& event : s.rec.Events()) {
      EXPECT_EQ(event.find(Password), std::string::npos) << event;
      if (event.rfind("OnSend AUTHENTICATE ", 0) == 0) {
        const std::string shown = event.substr(20);
        EXPECT_TRUE(shown == "****" || shown == "+" || shown == "PLAIN" || shown == "EXTERNAL")
            << event;
      }
    }
    if (s.irc.Connected()) s.irc.Disconnect(true);
  }

  std::string User() const {
    const std::string local = LocalAddress();
    return "USER username " + local + " " + local + " :Real name";
  }
};

// Every row builds its expected lines from the same registration: CAP LS 302 goes first, then NICK
// and USER, and the server's CAP LS answer is held back until USER has arrived.
TEST_F(Capabilities, NegotiationTable) {
  const std::string user = User();
  const Lines registration = {"CAP LS 302", "NICK Nick", user};
  // The payload is 17 bytes (3 + 1 + 3 + 1 + 9), so its base64 is 24 characters and PayloadLines
  // gives one short line with no closing "+". That line is therefore the last one the client
  // writes before the server's answer.
  const std::string payload = PlainPayload("ann", Password);
  // A login that went through up to the server's answer to the payload.
  const auto loginUntil = [&](const Lines& AAnswer) {
    return std::vector<Step>{{user, {":srv CAP * LS :multi-prefix sasl=PLAIN,EXTERNAL"}},
                             {"CAP REQ :sasl", {":srv CAP Nick ACK :sasl"}},
                             {"AUTHENTICATE PLAIN", {"AUTHENTICATE +"}},
                             {"AUTHENTICATE " + payload, AAnswer}};
  };
  const Lines loginLines = Join<std::string>(
      {registration, {"CAP REQ :sasl", "AUTHENTICATE PLAIN"}, PayloadLines(payload)});
  // A failed login that is not optional ends the connection. The result text and the disconnect
  // reason both carry the server's message, and the reason puts "SASL login failed: " in front of
  // it.
  const auto failing = [&](const char* AName, const Lines& AAnswer, const std::string& AReply) {
    return Row{AName,      [](TIdIRC& c) { Plain(c); },   loginUntil(AAnswer),
               loginLines, {"failed " + AReply},          false,
               {"sasl"},   "SASL login failed: " + AReply};
  };
  // Passwords whose PLAIN payload (ann NUL ann NUL password) is 300 and 600 bytes: base64 of
  // exactly 400 and 800 bytes; and 301 bytes, one byte into a second line.
  const std::string fill400(300 - 8, 'x');
  // The PLAIN prefix "ann" NUL "ann" NUL is 8 bytes, so these fills make 300, 600 and 301 byte
  // messages. Base64 makes 4 characters of every 3 bytes, so they encode to 400, 800 and 4 × 101 =
  // 404 characters.
  const std::string fill800(600 - 8, 'y');
  const std::string fill401(301 - 8, 'z');
  // The script waits for sent.back(). For the 400 and 800 character payloads this is the closing
  // "AUTHENTICATE +"; for 404 characters it is the 4-character second line.
  const auto chunked = [&](const char* AName, const std::string& APassword) {
    const std::string encoded = PlainPayload("ann", APassword);
    const Lines sent = PayloadLines(encoded);
    return Row{AName,
               [APassword](TIdIRC& c) { Plain(c, APassword); },
               {{user, {":srv CAP * LS :sasl"}},
                {"CAP REQ :sasl", {":srv CAP * ACK :sasl"}},
                {"AUTHENTICATE PLAIN", {"AUTHENTICATE +"}},
                {sent.back(), {":srv 903 Nick :SASL authentication successful"}},
                {"CAP END", {Welcome}}},
               Join<std::string>(
                   {registration, {"CAP REQ :sasl", "AUTHENTICATE PLAIN"}, sent, {"CAP END"}}),
               {"ok SASL authentication successful"},
               true,
               {"sasl"}};
  };
  // These assertions check the chunk arithmetic before the table depends on it. The last one is
  // "AUTHENTICATE " (13) plus the 4 leftover characters.
  ASSERT_EQ(PayloadLines(PlainPayload("ann", fill400)).size(), 2u);
  ASSERT_EQ(PayloadLines(PlainPayload("ann", fill800)).size(), 3u);
  ASSERT_EQ(PayloadLines(PlainPayload("ann", fill401)).size(), 2u);
  ASSERT_EQ(PayloadLines(PlainPayload("ann", fill401)).back().size(), 13u + 4u);

  // Rows built with failing cover 902 and 904 to 906. For 908 followed by 904 there is only one
  // result, and it and the reason take 908's text with its parameters joined.
  const std::vector<Row> rows = {
      {"PLAIN success, LS in one line",
       [](TIdIRC& c) { Plain(c); },
       Join<Step>({loginUntil({":srv 900 Nick Nick!u@h ann :You are now logged in as ann",
                               ":srv 903 Nick :SASL authentication successful"}),
                   {{"CAP END", {Welcome}}}}),
       Join<std::string>({loginLines, {"CAP END"}}),
       {"ok Nick!u@h ann You are now logged in as ann"},
       true,
       {"sasl"}},
      {"LS over several lines, extras requested when offered",
       [](TIdIRC& c) {
         // The LS reply runs over three lines marked "*". The REQ puts sasl first and then the
         // wanted capabilities that were offered, in the order they were configured. The one not
         // offered is dropped, and offered ones that nobody asked for are not requested.
         Plain(c);
         c.SetCapabilities({"away-notify", "multi-prefix", "not-offered", "sasl"});
       },
       {{user,
         {":srv CAP * LS * :multi-prefix sasl", ":srv CAP * LS * :account-notify extended-join",
          ":srv CAP * LS :away-notify"}},
        {"CAP REQ :sasl away-notify multi-prefix",
         {":srv CAP * ACK :sasl away-notify multi-prefix"}},
        {"AUTHENTICATE PLAIN", {"AUTHENTICATE +"}},
        {"AUTHENTICATE " + payload, {":srv 903 Nick :SASL authentication successful"}},
        {"CAP END", {Welcome}}},
       Join<std::string>({registration,
                          {"CAP REQ :sasl away-notify multi-prefix", "AUTHENTICATE PLAIN"},
                          PayloadLines(payload),
                          {"CAP END"}}),
       {"ok SASL authentication successful"},
       true,
       {"sasl", "away-notify", "multi-prefix"}},
      {"no sasl offered: CAP END at once, registration goes on",
       [](TIdIRC& c) { Plain(c); },
       {{user, {":srv CAP * LS :multi-prefix"}}, {"CAP END", {Welcome}}},
       Join<std::string>({registration, {"CAP END"}}),
       {"failed The server does not offer SASL"},
       true},
      {"NAK of the request",
       [](TIdIRC& c) {
         // A NAK rejects the whole request, so sasl counts as not offered. The client sends CAP
         // END, stays connected and enables nothing.
         Plain(c);
         c.SetCapabilities({"multi-prefix"});
       },
       {{user, {":srv CAP * LS :multi-prefix sasl"}},
        {"CAP REQ :sasl multi-prefix", {":srv CAP * NAK :sasl multi-prefix"}},
        {"CAP END", {Welcome}}},
       Join<std::string>({registration, {"CAP REQ :sasl multi-prefix", "CAP END"}}),
       {"failed The server does not offer SASL"},
       true},
      {"capabilities without a login: no AUTHENTICATE, no result",
       [](TIdIRC& c) { c.SetCapabilities({"multi-prefix"}); },
       {{user, {":srv CAP * LS :multi-prefix sasl"}},
        {"CAP REQ :multi-prefix", {":srv CAP * ACK :multi-prefix"}},
        {"CAP END", {Welcome}}},
       Join<std::string>({registration, {"CAP REQ :multi-prefix", "CAP END"}}),
       {},
       true,
       {"multi-prefix"}},
      {"EXTERNAL sends an empty payload as +",
       [](TIdIRC& c) { c.SetSASLMechanism("external"); },
       {{user, {":srv CAP * LS :sasl=EXTERNAL"}},
        {"CAP REQ :sasl", {":srv CAP * ACK :sasl"}},
        {"AUTHENTICATE EXTERNAL", {"AUTHENTICATE +"}},
        {"AUTHENTICATE +", {":srv 903 Nick :SASL authentication successful"}},
        {"CAP END", {Welcome}}},
       Join(
           {registration, {"CAP REQ :sasl", "AUTHENTICATE EXTERNAL", "AUTHENTICATE +", "CAP END"}}),
       {"ok SASL authentication successful"},
       true,
       {"sasl"}},
      failing("902 nick locked closes the connection",
              {":srv 902 Nick :You must use a nick assigned to you"},
              "You must use a nick assigned to you"),
      failing("904 failure closes the connection", {":srv 904 Nick :SASL authentication failed"},
              "SASL authentication failed"),
      failing("905 too long closes the connection", {":srv 905 Nick :SASL message too long"},
              "SASL message too long"),
      failing("906 aborted closes the connection", {":srv 906 Nick :SASL authentication aborted"},
              "SASL authentication aborted"),
      failing("908 mechanisms, then 904: one result",
              {":srv 908 Nick EXTERNAL :are available SASL mechanisms",
               ":srv 904 Nick :SASL authentication failed"},
              "EXTERNAL are available SASL mechanisms"),
      {"optional: a failure ends the negotiation and registers",
       [](TIdIRC& c) {
         // Because the login is optional, a 904 leads to CAP END and registration instead of a
         // close.
         Plain(c);
         c.SetSASLOptional(true);
       },
       Join<Step>(
           {loginUntil({":srv 904 Nick :SASL authentication failed"}), {{"CAP END", {Welcome}}}}),
       Join<std::string>({loginLines, {"CAP END"}}),
       {"failed SASL authentication failed"},
       true,
       {"sasl"}},
      {"421: a server without CAP registers the client",
       [](TIdIRC& c) { Plain(c); },
       {{user, {":srv 421 Nick CAP :Unknown command", Welcome}}},
       registration,
       {"failed The server does not support capability negotiation"},
       true},
      {"a plain welcome with no CAP reply",
       [](TIdIRC& c) { Plain(c); },
       {{user, {Welcome}}},
       registration,
       {"failed The server does not support capability negotiation"},
       true},
      {"a server password goes after CAP LS, before NICK",
       [](TIdIRC& c) {
         // Here the expected order is CAP LS 302, then PASS, then NICK and USER.
         c.SetPassword("srvpass");
         c.SetCapabilities({"multi-prefix"});
       },
       {{user, {":srv CAP * LS :multi-prefix"}},
        {"CAP REQ :multi-prefix", {":srv CAP * ACK :multi-prefix"}},
        {"CAP END", {Welcome}}},
       {"CAP LS 302", "PASS srvpass", "NICK Nick", user, "CAP REQ :multi-prefix", "CAP END"},
       {},
       true,
       {"multi-prefix"}},
      chunked("payload of exactly 400 bytes: one line and +", fill400),
      chunked("payload of 800 bytes: two lines and +", fill800),
      chunked("payload of 404 bytes: a full line and a short one", fill401),
  };
  // Each row runs on a fresh session, so no negotiation state carries from one row into the next.
  for (const Row& row : rows) RunRow(row);
}

// Without a mechanism or a capability (a user name and password alone are not a login), the
// registration is the one of old, byte for byte.
TEST_F(Capabilities, NothingWantedWritesNoCap) {
  ComponentSession s;
  s.irc.SetSASLUsername("ann");
  s.irc.SetSASLPassword(Password);
  s.irc.Connect();
  // The component writes an empty line after each command, so the bytes are compared directly. No
  // CAP LS may appear, even though a SASL user name and password are set.
  const std::string expected = "NICK Nick\r\n\r\n" + User() + "\r\n\r\n";
  ASSERT_TRUE(s.server.WaitForText(expected));
  // The server sends CAP LS and a welcome without being asked. The client must not answer the CAP
  // LS with a REQ.
  s.server.Send(":srv CAP * LS :sasl");
  s.server.Send(Welcome);
  ASSERT_TRUE(s.server.Barrier());
  // Comparing the prefix proves that nothing was written before NICK or between NICK and USER.
  EXPECT_EQ(s.server.Received().substr(0, expected.size()), expected);
  // Only three lines are counted: NICK, USER and the barrier's PONG, since blank lines are not
  // counted as lines here.
  EXPECT_EQ(s.server.ReceivedLines().size(), 3u) << s.server.Received();  // and the PONG
  EXPECT_TRUE(s.irc.EnabledCapabilities().empty());
  s.irc.Disconnect(true);
}

// The lines of the negotiation raise the events they raised before: CAP and AUTHENTICATE are
// unknown commands, 900 and 903 unknown numbers.
TEST_F(Capabilities, NegotiationLinesKeepTheirEvents) {
  ComponentSession s;
  Plain(s.irc);
  Lines unknown;
  // CAP, AUTHENTICATE and numerics handled by the negotiation must still reach OnUnknownCommand,
  // with the command word and the rest of the line.
  s.irc.OnUnknownCommand = [&](TObject*, TIdIRCUser*, const std::string& ACommand,
                               const std::string& AContent) {
    unknown.push_back(ACommand + " " + AContent);
  };
  s.irc.Connect();
  ASSERT_TRUE(s.server.WaitForLine(User()));
  s.server.Send(":srv CAP * LS :sasl");
  ASSERT_TRUE(s.server.WaitForLine("CAP REQ :sasl"));
  s.server.Send(":srv CAP * ACK :sasl");
  ASSERT_TRUE(s.server.WaitForLine("AUTHENTICATE PLAIN"));
  s.server.Send("AUTHENTICATE +");
  ASSERT_TRUE(s.server.WaitForLine("AUTHENTICATE " + PlainPayload("ann", Password)));
  s.server.Send(":srv 903 Nick :SASL authentication successful");
  ASSERT_TRUE(s.server.WaitForLine("CAP END"));
  EXPECT_EQ(unknown, (Lines{"CAP * LS :sasl", "CAP * ACK :sasl", "AUTHENTICATE +",
                            "903 Nick :SASL authentication successful"}));
  s.irc.Disconnect(true);
}

// A handler of the outcome may close the connection: nothing more is written or raised for it.
TEST_F(Capabilities, ResultHandlerThatDisconnects) {
  ComponentSession s;
  Plain(s.irc);
  // The login is optional, so without this handler a failure would go on to CAP END. The handler
  // disconnects while the 904 is still being handled.
  s.irc.SetSASLOptional(true);
  int results = 0;
  s.irc.OnSASLResult = [&](TObject*, bool, const std::string&) {
    ++results;
    s.irc.Disconnect(true);
  };
  s.irc.Connect();
  ASSERT_TRUE(s.server.WaitForLine(User()));
  s.server.Send(":srv CAP * LS :sasl");
  ASSERT_TRUE(s.server.WaitForLine("CAP REQ :sasl"));
  s.server.Send(":srv CAP * ACK :sasl");
  ASSERT_TRUE(s.server.WaitForLine("AUTHENTICATE PLAIN"));
  s.server.Send("AUTHENTICATE +");
  ASSERT_TRUE(s.server.WaitForLine("AUTHENTICATE " + PlainPayload("ann", Password)));
  // Clearing the recorder here means the check below sees only events caused by the 904 and what
  // came after it.
  s.rec.Clear();
  s.server.Send(":srv 904 Nick :SASL authentication failed");
  ASSERT_TRUE(s.server.WaitForClientClose());
  EXPECT_EQ(results, 1);
  EXPECT_EQ(s.irc.State(), lsClosed);
  // DisconnectReason stays empty because the owner closed the connection; the failed login did
  // not.
  EXPECT_EQ(s.irc.DisconnectReason(), "");  // the owner's Disconnect, not a failed login
  // Once the handler has closed the connection, the client neither sends CAP END nor raises an
  // OnError for a send on a closed connection.
  EXPECT_EQ(s.server.Received().find("CAP END"), std::string::npos);
  EXPECT_FALSE(s.rec.Has("OnError <none> [] Not connected to server."));
}

// A challenge that neither mechanism expects is answered with "*", which aborts the exchange.
TEST_F(Capabilities, UnexpectedChallengeAborts) {
  ComponentSession s;
  Plain(s.irc);
  s.irc.Connect();
  ASSERT_TRUE(s.server.WaitForLine(User()));
  s.server.Send(":srv CAP * LS :sasl");
  ASSERT_TRUE(s.server.WaitForLine("CAP REQ :sasl"));
  s.server.Send(":srv CAP * ACK :sasl");
  ASSERT_TRUE(s.server.WaitForLine("AUTHENTICATE PLAIN"));
  // PLAIN expects only the empty challenge "+". Any other challenge must be answered with
  // "AUTHENTICATE *" and must never receive the payload.
  s.server.Send("AUTHENTICATE Y2hhbGxlbmdl");
  ASSERT_TRUE(s.server.WaitForLine("AUTHENTICATE *"));
  EXPECT_EQ(s.server.Received().find(PlainPayload("ann", Password)), std::string::npos);
  s.irc.Disconnect(true);
}

TEST_F(Capabilities, MechanismProperty) {
  TIdIRC irc;
  EXPECT_EQ(irc.SASLMechanism(), "");
  EXPECT_FALSE(irc.SASLOptional());
  EXPECT_TRUE(irc.Capabilities().empty());
  // Known mechanism names are stored in upper case, whatever case they are given in.
  irc.SetSASLMechanism("plain");
  EXPECT_EQ(irc.SASLMechanism(), "PLAIN");
  irc.SetSASLMechanism("EXTERNAL");
  EXPECT_EQ(irc.SASLMechanism(), "EXTERNAL");
  // An unknown name throws EComponentError. The error text must not repeat the rejected value, and
  // the previously set mechanism must stay in place.
  try {
    irc.SetSASLMechanism("hunter2");
    ADD_FAILURE() << "an unknown mechanism was taken";
  } catch (const EComponentError& e) {
    EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
  }
  EXPECT_EQ(irc.SASLMechanism(), "EXTERNAL");
  // An empty name clears the mechanism, which means no login.
  irc.SetSASLMechanism("");
  EXPECT_EQ(irc.SASLMechanism(), "");
}

// RFC 4648 section 10 test vectors.
TEST(Base64, RfcVectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {{"", ""},
                                                                    {"f", "Zg=="},
                                                                    {"fo", "Zm8="},
                                                                    {"foo", "Zm9v"},
                                                                    {"foob", "Zm9vYg=="},
                                                                    {"fooba", "Zm9vYmE="},
                                                                    {"foobar", "Zm9vYmFy"}};
  for (const auto& [input, expected] : vectors) {
    EXPECT_EQ(irc_detail::Base64Encode(input), expected) << input;
  }
  // The bytes 00000000 11111111 10000000 split into the 6-bit groups 0, 15, 62 and 0, which are
  // "AP+A". This checks that NUL and bytes with the high bit set are encoded as unsigned values.
  EXPECT_EQ(irc_detail::Base64Encode(std::string("\0\xff\x80", 3)), "AP+A");
}

}  // namespace
