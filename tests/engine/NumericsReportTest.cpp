// Numeric replies fed on the test's thread: every report row, the unknown numbers, the error
// range, and the replies that drive dedicated events and the registry.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "IdIRC.h"
#include "NumericsRecorder.h"
#include "TestAccess.h"

namespace {

using Events = std::vector<std::string>;

// One case of the table: a test name for SCOPED_TRACE, the raw line fed, and the recorded event.
struct ReportRow {
  const char* Name;
  const char* Line;
  const char* Expected;  // the one event the line raises
};

// Each pattern row of the reply table, with both ends of each range.
const ReportRow kReports[] = {
    {"welcome 001", ":srv 001 me :Welcome", "OnSystem [srv] 1 WELCOME me :Welcome"},
    {"welcome 004", ":srv 004 me srv v1 io tn", "OnSystem [srv] 4 WELCOME me srv v1 io tn"},
    {"map 006", ":srv 006 me :map line", "OnSystem [srv] 6 MAP map line"},
    {"map end 007", ":srv 007 me :End of MAP", "OnSystem [srv] 7 MAP End of MAP"},
    {"trace 200", ":srv 200 me Link v1 a b", "OnSystem [srv] 200 TRACE me Link v1 a b"},
    {"trace 206", ":srv 206 me Serv 1", "OnSystem [srv] 206 TRACE me Serv 1"},
    {"trace 208", ":srv 208 me new :x", "OnSystem [srv] 208 TRACE me new :x"},
    {"stats 211", ":srv 211 me link 0 1", "OnSystem [srv] 211 STATS me link 0 1"},
    {"stats 216", ":srv 216 me K h * u", "OnSystem [srv] 216 STATS me K h * u"},
    {"stats 218", ":srv 218 me Y 1 2", "OnSystem [srv] 218 STATS me Y 1 2"},
    {"end of stats", ":srv 219 me l :End of STATS report",
     "OnSystem [srv] 219 STATS l End of STATS report"},
    {"user modes: the target and its modes", ":srv 221 me +i", "OnSystem [srv] 221 UMODE me +i"},
    {"stats 241", ":srv 241 me L h * s", "OnSystem [srv] 241 STATS me L h * s"},
    {"stats 244", ":srv 244 me H h * s", "OnSystem [srv] 244 STATS me H h * s"},
    {"luser 250", ":srv 250 me :Highest connection count: 7",
     "OnSystem [srv] 250 LUSER Highest connection count: 7 "},
    {"luser 252", ":srv 252 me 36 :IRC Operators online",
     "OnSystem [srv] 252 LUSER 36 IRC Operators online"},
    {"luser 255", ":srv 255 me :I have 4 clients", "OnSystem [srv] 255 LUSER I have 4 clients "},
    {"admin 256", ":srv 256 me srv :Admin info", "OnSystem [srv] 256 ADMIN me srv :Admin info"},
    {"admin 259", ":srv 259 me :a@b", "OnSystem [srv] 259 ADMIN me :a@b"},
    {"trace log 261", ":srv 261 me File log 1", "OnSystem [srv] 261 TRACE me File log 1"},
    {"local users 265", ":srv 265 me 4723 7446 :Current local users",
     "OnSystem [srv] 265 LUSER 4723"},
    {"global users 266", ":srv 266 me :Current global users 5",
     "OnSystem [srv] 266 LUSER Current global users 5"},
    {"userhost", ":srv 302 me :ann=+u@h", "OnSystem [srv] 302 USERHOST ann=+u@h"},
    {"ison", ":srv 303 me :ann bob", "OnSystem [srv] 303 ISON ann bob"},
    {"whois 307", ":srv 307 me ann :is a registered nick",
     "OnSystem [srv] 307 WHOIS ann is a registered nick"},
    {"whois user", ":srv 311 me ann u h * :Ann", "OnSystem [srv] 311 WHOIS ann is u@h * Ann"},
    {"whois server", ":srv 312 me ann irc.x :The Server",
     "OnSystem [srv] 312 WHOIS ann is using irc.x The Server"},
    {"whois operator", ":srv 313 me ann :is an IRC operator",
     "OnSystem [srv] 313 WHOIS ann is an IRC operator"},
    {"whowas user", ":srv 314 me ann u h * :Ann", "OnSystem [srv] 314 WHOWAS ann was u@h * Ann"},
    {"end of who", ":srv 315 me #c :End of WHO list", "OnSystem [srv] 315 WHO #c :End of WHO list"},
    {"whois idle: numbers pass as received", ":srv 317 me ann 5 42 :seconds idle",
     "OnSystem [srv] 317 WHOIS ann has been idle 5 seconds, signed on at 42"},
    {"end of whois", ":srv 318 me ann :End of WHOIS", "OnSystem [srv] 318 WHOIS ann :End of WHOIS"},
    {"whois channels", ":srv 319 me ann :@#c +#d", "OnSystem [srv] 319 WHOIS ann is on @#c +#d"},
    {"list start", ":srv 321 me Channel :Users Name", "OnSystem [srv] 321 LIST Start of LIST"},
    {"list end", ":srv 323 me :End of LIST", "OnSystem [srv] 323 LIST End of LIST"},
    {"creation time: its command text", ":srv 329 me #c 1379357591",
     "OnSystem [srv] 329 329 me #c 1379357591"},
    {"summoning", ":srv 342 me ann :Summoning", "OnSystem [srv] 342 SUMMON ann has been summoned"},
    {"version", ":srv 351 me 2.0.debug srv :comments",
     "OnSystem [srv] 351 VERSION 2.0.debug srv comments"},
    {"who reply: slot 3 only", ":srv 352 me #c u h srv ann H :0 Ann", "OnSystem [srv] 352 WHO #c"},
    {"names, channel not held", ":srv 353 me = #x :@ann +bob",
     "OnSystem [srv] 353 NAMES #x :@ann +bob"},
    {"end of links", ":srv 365 me * :End of LINKS", "OnSystem [srv] 365 LINKS * End of LINKS"},
    {"ban list", ":srv 367 me #c *!*@h", "OnSystem [srv] 367 BANS #c *!*@h"},
    {"end of ban list", ":srv 368 me #c :End of ban list",
     "OnSystem [srv] 368 BANS #c :End of ban list"},
    {"end of whowas", ":srv 369 me ann :End of WHOWAS",
     "OnSystem [srv] 369 WHOWAS ann :End of WHOWAS"},
    {"info", ":srv 371 me :info line", "OnSystem [srv] 371 INFO info line"},
    {"motd", ":srv 372 me :- hello", "OnSystem [srv] 372 MOTD - hello"},
    {"end of info", ":srv 374 me :End of INFO", "OnSystem [srv] 374 INFO End of INFO"},
    {"motd start", ":srv 375 me :- srv Message of the Day -",
     "OnSystem [srv] 375 MOTD - srv Message of the Day -"},
    {"end of motd", ":srv 376 me :End of MOTD", "OnSystem [srv] 376 MOTD End of MOTD"},
    {"youre oper", ":srv 381 me :You are now an IRC operator",
     "OnSystem [srv] 381 OPER You are now an IRC operator"},
    {"rehashing", ":srv 382 me ircd.conf :Rehashing",
     "OnSystem [srv] 382 REHASH ircd.conf :Rehashing"},
    {"time: name repeated", ":srv 391 me srv :noon", "OnSystem [srv] 391 TIME srv :noon"},
    {"time: name left out", ":srv 391 me :noon", "OnSystem [srv] 391 TIME srv :noon"},
    {"time: name in other letter case", ":srv 391 me SRV :noon",
     "OnSystem [srv] 391 TIME srv :noon"},
    {"time: another name", ":srv 391 me srv2 :noon", "OnSystem [srv] 391 TIME srv :srv2"},
    // Only a to z fold: a prefix with a byte above 127 matches itself only.
    {"time: non-ASCII letters are not folded", ":s\xe9 391 me S\xc9 :noon",
     "OnSystem [s\xe9] 391 TIME s\xe9 :S\xc9"},
    {"users start 392", ":srv 392 me :UserID Terminal Host",
     "OnSystem [srv] 392 USERS UserID Terminal Host"},
    {"no users 395", ":srv 395 me :Nobody logged in", "OnSystem [srv] 395 USERS Nobody logged in"},
    {"whois 614", ":srv 614 me ann :is using a secure connection", "OnSystem [srv] 614 WHOIS ann"},
    {"missing slots fill with nothing", ":srv 311 me ann", "OnSystem [srv] 311 WHOIS ann is @  "},
};

// Every row uses a fresh component, so a line that changes state cannot affect the next row. The
// listener is removed because 321 would otherwise raise OnList before its report, giving two
// events.
TEST(NumericReports, EachRowReportsItsCategoryAndContent) {
  for (const ReportRow& row : kReports) {
    SCOPED_TRACE(row.Name);
    FedComponent c;
    c.irc.OnList = nullptr;  // the listing's own events are NumericList's business
    c.Feed(row.Line);
    EXPECT_EQ(c.rec.Events(), Events{row.Expected});
  }
}

// The numbers RFC 1459 and the reply table leave unhandled (0 and 999 included).
bool Unhandled(int ANumber) {
  // Inclusive ranges. INT_MAX as the last upper end covers 1000 and 2147483647, which the test
  // feeds past the three-digit range.
  static const std::pair<int, int> ranges[] = {
      {0, 0},     {5, 5},     {8, 199},   {207, 207}, {209, 210}, {217, 217}, {220, 220},
      {222, 240}, {245, 249}, {260, 260}, {262, 264}, {267, 300}, {304, 304}, {308, 310},
      {316, 316}, {320, 320}, {325, 328}, {330, 330}, {333, 340}, {343, 350}, {354, 363},
      {370, 370}, {373, 373}, {377, 380}, {383, 390}, {396, 400}, {503, 613}, {615, INT_MAX}};
  // Returns true as soon as any range holds the number. The ranges do not overlap, so their order
  // does not matter.
  for (const auto& [first, last] : ranges) {
    if (ANumber >= first && ANumber <= last) return true;
  }
  return false;
}

// One component serves every number, and the recorder is cleared before each line. Only the events
// of the current number are checked.
TEST(NumericReports, NumbersWithoutARowAreUnknownCommands) {
  FedComponent c;
  std::vector<int> numbers;
  for (int n = 0; n <= 999; ++n) numbers.push_back(n);
  numbers.push_back(1000);
  numbers.push_back(2147483647);
  // Counts the numbers the table marks as unhandled. The final check expects 1000 - 85 - 102 + 2 =
  // 815.
  int unknown = 0;
  for (int n : numbers) {
    // %03d pads to three digits, so 5 gives "005" and 1000 gives "1000". INT_MAX has ten digits,
    // which fits the 16 bytes with the terminator.
    char command[16];
    std::snprintf(command, sizeof command, "%03d", n);
    SCOPED_TRACE(command);
    c.rec.Clear();
    // The same words follow every number. Only the command differs, so any difference in the
    // events comes from how that number is handled.
    c.Feed(std::string(":srv ") + command + " me a :b c");
    const std::string unknownEvent =
        std::string("OnUnknownCommand [srv] ") + command + " me a :b c";
    // An unhandled number must raise exactly one event, OnUnknownCommand, which carries the
    // command and the rest of the line as received.
    if (Unhandled(n)) {
      ++unknown;
      EXPECT_EQ(c.rec.Events(), Events{unknownEvent});
    } else {
      // A handled number may raise any set of events, depending on its row. The only check is that
      // none of them is OnUnknownCommand.
      for (const std::string& event : c.rec.Events()) {
        EXPECT_EQ(event.rfind("OnUnknownCommand", 0), std::string::npos) << event;
      }
    }
  }
  // Cross-checks the table above: 85 numbers have a row, 102 form the error range, and the two
  // numbers past 999 are unknown too.
  EXPECT_EQ(unknown, 1000 - 85 - 102 + 2);
}

TEST(NumericReports, ErrorRangeGoesToOnError) {
  // Both ends of the error range, 401 and 502, plus two numbers inside it. Each goes to OnError
  // with its number and the rest of the line as received, colon included.
  for (const char* number : {"401", "433", "482", "502"}) {
    SCOPED_TRACE(number);
    FedComponent c;
    c.Feed(std::string(":srv ") + number + " me bob :No such nick");
    EXPECT_EQ(c.rec.Events(),
              Events{std::string("OnError [srv] ") + number + " me bob :No such nick"});
  }
}

}  // namespace
