// libFuzzer target: the line cut alone. Every input is cut at LF into lines (a CR before the LF
// dropped) and each is cut into its fields, which are then checked against the grammar:
//
//   line    = [ ":" prefix " " ] command [ " " params ]
//   params  = *( word " " ) [ word | ":" trailing ]
//
// with the 512-byte cut after the prefix's blank (RFC 1459 2.3), the sender split at the first
// "!", and 30 slots that are always there.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "IdIRC.h"
#include "TestAccess.h"

namespace {

constexpr std::size_t MaxCut = 512;

void Require(bool ACondition, const char* AWhat, std::string_view ALine) {
  if (ACondition) return;
  std::fprintf(stderr, "line cut check failed: %s\nline: [%.*s]\n", AWhat,
               static_cast<int>(ALine.size()), ALine.data());
  std::abort();
}

void CheckCut(TIdIRC& AIrc, const std::string& ALine) {
  TIdIRCTestAccess::Parse(AIrc, ALine);
  const TStringList& tokens = TIdIRCTestAccess::Tokens(AIrc);
  const std::string& nick = TIdIRCTestAccess::SenderNick(AIrc);
  const std::string& address = TIdIRCTestAccess::SenderAddress(AIrc);
  const std::string& content = TIdIRCTestAccess::Content(AIrc);

  Require(tokens.Count() == TIdIRC::TokenCount, "the slot count changed", ALine);
  Require(TIdIRCTestAccess::Rest(AIrc).empty(), "the working copy was not consumed", ALine);
  Require(tokens.Strings(1) == TIdIRCTestAccess::Command(AIrc), "slot 1 is not the command", ALine);
  Require(content.size() <= MaxCut, "the parameter text exceeds 512 bytes", ALine);

  // The prefix: up to the first blank; no blank leaves it empty.
  std::string_view rest = ALine;
  std::string prefix;
  if (!rest.empty() && rest.front() == ':') {
    const std::size_t blank = rest.find(' ');
    if (blank != std::string_view::npos) {
      prefix = std::string(rest.substr(1, blank - 1));
      rest = rest.substr(blank + 1);
    }
    rest = rest.substr(0, MaxCut);
  }
  Require(tokens.Strings(0) == prefix, "slot 0 is not the prefix", ALine);
  const std::size_t bang = prefix.find('!');
  if (bang == std::string::npos) {
    Require(nick.empty() && address == prefix, "a prefix without ! is all address", ALine);
  } else {
    Require(nick == prefix.substr(0, bang), "the nick is not the text before !", ALine);
    Require(address == prefix.substr(bang + 1, MaxCut), "the address is not the text after !",
            ALine);
  }

  // The command word: up to the first blank; a line without one has an empty command.
  const std::size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) {
    Require(TIdIRCTestAccess::Command(AIrc).empty(), "a line without a blank has a command", ALine);
    rest = rest.substr(0, MaxCut);
  } else {
    Require(TIdIRCTestAccess::Command(AIrc) == rest.substr(0, blank), "wrong command word", ALine);
    rest = rest.substr(blank + 1, MaxCut);
  }
  Require(content == rest, "the parameter text is not the rest of the line", ALine);

  // The parameters, one per slot; the 28th (slot 29) may also carry what did not fit.
  int slot = 2;
  while (!rest.empty() && slot < TIdIRC::TokenCount) {
    const std::string& token = tokens.Strings(slot);
    if (rest.front() == ':') {
      Require(token == rest.substr(1), "the trailing parameter is not the rest", ALine);
      rest = {};
    } else {
      const std::size_t end = rest.find(' ');
      const std::string_view word = rest.substr(0, end);
      if (slot == TIdIRC::TokenCount - 1)
        Require(rest.substr(0, token.size()) == token && token.size() >= word.size(),
                "the last slot is neither the word nor the rest", ALine);
      else
        Require(token == word, "a parameter slot is not its word", ALine);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    ++slot;
  }
  for (; slot < TIdIRC::TokenCount; ++slot)
    Require(tokens.Strings(slot).empty(), "a slot after the parameters is not empty", ALine);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static TIdIRC* irc = new TIdIRC();  // one component: its slots must never keep an old line
  const std::string_view input(reinterpret_cast<const char*>(AData), ASize);
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    CheckCut(*irc, std::string(line));
    start = end + 1;
  }
  return 0;
}
