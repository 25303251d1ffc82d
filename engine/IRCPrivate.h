// Helpers and tables shared by the engine's source files; not part of the public interface.
#pragma once

#include <cstddef>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

#include "IdIRC.h"

namespace irc_detail {

// Fills each "%s" of APattern, in order, with the next argument, unchanged (no trimming, no
// conversion). A "%s" without an argument left is filled with nothing.
inline std::string FormatPattern(std::string_view APattern,
                                 std::initializer_list<std::string_view> AArgs) {
  std::string out;
  out.reserve(APattern.size() + 64);
  auto arg = AArgs.begin();
  for (std::size_t i = 0; i < APattern.size(); ++i) {
    if (APattern[i] == '%' && i + 1 < APattern.size() && APattern[i + 1] == 's') {
      if (arg != AArgs.end()) out.append(*arg++);
      ++i;
    } else {
      out.push_back(APattern[i]);
    }
  }
  return out;
}

// Holds one reference on a user record from its construction to the end of the scope, by return
// or by exception (the line's sender, a kick victim, a CTCP sender). Given ASlot, the slot names
// the record for as long, and gets its earlier value back afterwards (the sender of an enclosing
// line, when a handler feeds lines itself).
class TUserHold {
 public:
  TUserHold(TIdIRCUsers& AUsers, const std::string& ANick, const std::string& AAddress,
            TIdIRCUser** ASlot = nullptr)
      : FUsers(AUsers), FUser(AUsers.Add(ANick, AAddress)), FSlot(ASlot) {
    if (FSlot != nullptr) {
      FOuter = *FSlot;
      *FSlot = FUser;
    }
  }
  ~TUserHold() {
    if (FSlot != nullptr) *FSlot = FOuter;
    FUsers.Release(FUser);
  }
  TUserHold(const TUserHold&) = delete;
  TUserHold& operator=(const TUserHold&) = delete;
  TIdIRCUser* User() const { return FUser; }

 private:
  TIdIRCUsers& FUsers;
  TIdIRCUser* FUser;
  TIdIRCUser** FSlot;
  TIdIRCUser* FOuter = nullptr;
};

// Tells a caller whether the component survived the owner's handlers that it raised: the
// component's destructor clears the innermost watch's flag (TIdIRC::FAliveFlag), and a watch that
// ends cleared passes that on to the one it nests in. Once Alive() is false, nothing of the
// component may be touched.
class TAliveWatch {
 public:
  explicit TAliveWatch(bool*& ASlot) : FSlot(&ASlot), FOuter(ASlot) { ASlot = &FAlive; }
  ~TAliveWatch() {
    if (FAlive) {
      *FSlot = FOuter;
    } else if (FOuter != nullptr) {
      *FOuter = false;
    }
  }
  TAliveWatch(const TAliveWatch&) = delete;
  TAliveWatch& operator=(const TAliveWatch&) = delete;
  bool Alive() const { return FAlive; }

 private:
  bool** FSlot;
  bool* FOuter;
  bool FAlive = true;
};

// Whether the words of a table are all different and none is empty (checked at compile time).
template <typename TRow, std::size_t N>
constexpr bool WordsAreDistinct(const TRow (&ATable)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (ATable[i].Word.empty()) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (ATable[j].Word == ATable[i].Word) return false;
  }
  return true;
}

// The index of AWord in a table of rows with a Word, compared whole and byte for byte; -1 when
// it is not there.
template <typename TRow, std::size_t N>
int FindWord(const TRow (&ATable)[N], std::string_view AWord) {
  for (std::size_t i = 0; i < N; ++i)
    if (ATable[i].Word == AWord) return static_cast<int>(i);
  return -1;
}

// Resource strings of the component.
inline constexpr const char* RSIRCNotConnected = "Not connected to server.";
inline constexpr const char* RSIRCConnectFailed = "IRC Connect Failed";

// The date and time text of the CTCP TIME answer (CTCP.cpp): the locale's short date, then one
// blank and the locale's long time unless the clock reads 00:00:00.
std::string CTCPTimeText(const std::tm& ATime);

// RFC 4648 base64 with padding (Base64.cpp): the AUTHENTICATE payload of a SASL login.
std::string Base64Encode(std::string_view ABytes);

}  // namespace irc_detail
