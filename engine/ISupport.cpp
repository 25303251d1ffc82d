// Server features: the tokens of the 005 (RPL_ISUPPORT) replies, kept as a map for the owner.
//
// Threads: main thread only, inside DispatchLine (005) and Connect (reset).
#include <cstddef>
#include <string>
#include <string_view>

#include "IRCPrivate.h"

namespace {

// A server can send any number of 005 lines; past this many keys new ones are ignored, so the
// map stays bounded (real servers announce a few dozen).
constexpr std::size_t MaxISupportKeys = 1024;

int HexDigit(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

// Values escape a blank, a backslash and an equals sign as \xHH. A backslash that does not start
// a complete escape is kept as it stands.
std::string DecodeValue(std::string_view AValue) {
  std::string out;
  out.reserve(AValue.size());
  for (std::size_t i = 0; i < AValue.size(); ++i) {
    if (AValue[i] == '\\' && i + 3 < AValue.size() && AValue[i + 1] == 'x') {
      const int high = HexDigit(AValue[i + 2]);
      const int low = HexDigit(AValue[i + 3]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 3;
        continue;
      }
    }
    out.push_back(AValue[i]);
  }
  return out;
}

}  // namespace

// Main thread, for one 005 line. Its grammar (the ISUPPORT draft):
//
//   005 <target> *( token " " ) ":" text
//   token = "-" key / key [ "=" value ]
//
// The parameter text is read rather than the token slots, so that a line with more tokens than
// slots loses none and the closing text is told apart by its colon. A 005 without tokens (the
// old "Try server" bounce) changes nothing.
void TIdIRC::ApplyISupport() {
  std::string_view rest(FContent);
  bool target = true;
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    const std::string_view word = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    if (!word.empty() && word.front() == ':') break;
    if (target) {
      target = false;
      continue;
    }
    if (word.empty()) continue;
    if (word.front() == '-') {
      if (word.size() > 1) FISupport.erase(std::string(word.substr(1)));
      continue;
    }
    const std::size_t equals = word.find('=');
    std::string key(word.substr(0, equals));
    if (key.empty()) continue;
    const std::string value =
        equals == std::string_view::npos ? std::string() : DecodeValue(word.substr(equals + 1));
    const auto found = FISupport.find(key);
    if (found != FISupport.end()) {
      found->second = value;
    } else if (FISupport.size() < MaxISupportKeys) {
      FISupport.emplace(std::move(key), value);
    }
  }
}

std::optional<std::string> TIdIRC::ISupportValue(const std::string& AKey) const {
  const auto found = FISupport.find(AKey);
  if (found == FISupport.end()) return std::nullopt;
  return found->second;
}
