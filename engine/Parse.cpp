// Server line parsing and dispatch: cuts the current line into sender, command and token slots,
// and routes it to the numeric replies, the named commands or OnUnknownCommand.
#include <cstddef>
#include <string_view>

#include "Convert.h"
#include "IRCPrivate.h"

namespace {

// Longest parameter text that is cut into fields (RFC 1459 2.3: 512 characters per message).
constexpr std::size_t MaxCut = 512;

void AssignView(std::string& ATarget, std::string_view AValue) {
  ATarget.assign(AValue.data(), AValue.size());  // reuses ATarget's capacity
}

// Drops everything before index AFrom (0-based) and keeps at most MaxCut characters of the rest.
std::string_view After(std::string_view AText, std::size_t AFrom) {
  if (AFrom >= AText.size()) return {};
  return AText.substr(AFrom, MaxCut);
}

// Whether a command word can be a number at all: the readings TryStrToInt takes all begin with a
// sign, a digit, "$" or "x". Saves the conversion for every named command.
bool MayBeNumber(const std::string& AWord) {
  if (AWord.empty()) return false;
  const char c = AWord.front();
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '$' || c == 'x' || c == 'X';
}

}  // namespace

// Main thread. The line grammar (RFC 1459 2.3.1) as this client reads it:
//
//   line    = [ ":" prefix " " ] command [ " " params ]
//   prefix  = servername / nick "!" user "@" host      (the "@" is not looked at)
//   params  = *( middle " " ) [ ":" trailing ]         (at most 28 land in slots 2..29)
//
// Only 512 characters after the prefix's blank (or after the command's blank, for a line without
// prefix) are cut; a blank at the very end gives no slot, two blanks give an empty one, and a
// colon marks the trailing parameter only at the start of a parameter. A line without any blank
// has an empty command word and its whole text as the first parameter.
//
// Works on views of FRest (itself a view of FReceivedLine) and assigns into the existing field and
// slot strings, so a line costs no allocation once the strings have grown to the sizes the traffic
// needs. FRest is left empty.
void TIdIRC::ParseLine() {
  FSenderNick.clear();
  FCommand.clear();

  std::string_view rest = FRest;
  std::string_view prefix;  // without its colon; stays empty for a line without one
  if (!rest.empty() && rest.front() == ':') {
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) {
      // No blank: no prefix to take, the whole line (colon included) is what follows.
      rest = rest.substr(0, MaxCut);
    } else {
      prefix = rest.substr(1, blank - 1);
      rest = After(rest, blank + 1);
    }
  }
  AssignView(FTokens.MutableString(0), prefix);
  // The address keeps user and host together: the "@" between them is not looked at.
  const std::size_t bang = prefix.find('!');
  if (bang == std::string_view::npos) {
    AssignView(FSenderAddress, prefix);
  } else {
    AssignView(FSenderNick, prefix.substr(0, bang));
    AssignView(FSenderAddress, prefix.substr(bang + 1, MaxCut));
  }

  const std::size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) {
    rest = rest.substr(0, MaxCut);
  } else {
    AssignView(FCommand, rest.substr(0, blank));
    rest = After(rest, blank + 1);
  }
  FTokens.MutableString(1) = FCommand;
  AssignView(FContent, rest);

  // Parameters beyond the 28th have no slot and are dropped: RFC 1459 allows 15 per message, so
  // no well-formed line loses anything, and each slot keeps holding exactly one parameter (the
  // mode walks read slots 4..29 as single words). FContent still carries the whole text.
  int slot = 2;
  while (!rest.empty() && slot < TokenCount) {
    std::string& token = FTokens.MutableString(slot++);
    if (rest.front() == ':') {
      AssignView(token, rest.substr(1));
      break;
    }
    const std::size_t end = rest.find(' ');
    if (end == std::string_view::npos) {
      AssignView(token, rest);
      break;
    }
    AssignView(token, rest.substr(0, end));
    rest = After(rest, end + 1);
  }
  // Slots the previous line left empty are still empty: clear only those it may have filled.
  const int filled = slot;
  for (; slot < FTokenEnd; ++slot) FTokens.MutableString(slot).clear();
  FTokenEnd = filled;
  FRest = {};
}

// Main thread; returns when the line and every handler it raised are done. A handler may throw:
// the sender's reference is given back all the same and the exception passes on.
void TIdIRC::DispatchLine() {
  ParseLine();
  const irc_detail::TUserHold sender(*FUsers, FSenderNick, FSenderAddress, &FSender);

  if (OnRaw) {
    bool suppress = false;
    OnRaw(this, FSender, FCommand, FContent, suppress);
    if (suppress) return;
  }

  int number = -1;
  if (MayBeNumber(FCommand)) {
    if (const auto value = TryStrToInt(FCommand)) number = *value;
  }
  // Capability negotiation and the server's feature list see the line before its own handling.
  if (!PreviewLine(number)) return;
  // The answer to the keep-alive's own PING is no news for the owner.
  if (number < 0 && AnswersKeepAlive()) return;
  if (number >= 0) {
    ProcessNumeric(number);
    return;
  }
  const int index = FindCommand();
  if (index >= 0) {
    ProcessCommand(index);
  } else if (OnUnknownCommand) {
    OnUnknownCommand(this, FSender, FCommand, FContent);
  }
}
