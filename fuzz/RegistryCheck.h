// Consistency checks of the user and channel registry for the fuzz targets; a failed check aborts.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "IdIRC.h"
#include "Locale.h"

namespace fuzz_check {

[[noreturn]] inline void Fail(const char* AWhat, const std::string& ADetail) {
  std::fprintf(stderr, "registry check failed: %s [%s]\n", AWhat, ADetail.c_str());
  std::abort();
}

inline void Require(bool ACondition, const char* AWhat, const std::string& ADetail = {}) {
  if (!ACondition) Fail(AWhat, ADetail);
}

// The index a linear scan from 0 would give for each fold key: the first record under it.
template <typename TItemName>
std::unordered_map<std::string, int> FirstByScan(int ACount, TItemName AName) {
  std::unordered_map<std::string, int> first;
  for (int i = 0; i < ACount; ++i) first.emplace(AnsiFoldKey(AName(i)), i);
  return first;
}

// Users: no negative reference count, and Find/Lookup of every record's nick agree with a linear
// scan (the first record whose nick matches, ignoring case).
inline void CheckUsers(TIdIRCUsers& AUsers) {
  const int count = AUsers.Count();
  const auto first = FirstByScan(count, [&](int i) { return AUsers.Items(i)->Nick(); });
  for (int i = 0; i < count; ++i) {
    const TIdIRCUser* user = AUsers.Items(i);
    Require(user != nullptr, "user slot is empty");
    Require(user->RefCount() >= 0, "negative RefCount", user->Nick());
    int index = -2;
    Require(AUsers.Find(user->Nick(), index), "user not found by its own nick", user->Nick());
    Require(index == first.at(AnsiFoldKey(user->Nick())), "user index disagrees with a scan",
            user->Nick());
    Require(AnsiSameText(AUsers.Items(index)->Nick(), user->Nick()), "found a different nick",
            user->Nick());
    Require(AUsers.Lookup(user->Nick()) == AUsers.Items(index), "Lookup disagrees with Find",
            user->Nick());
  }
}

// Channels: the index agrees with a scan, every record is a joined channel (a part or kick frees
// it right after its event), member flags are operator and voice only, and FindMember agrees with
// a scan of the member list.
inline void CheckChannels(TIdIRCChannels& AChannels) {
  const int count = AChannels.Count();
  const auto first = FirstByScan(count, [&](int i) { return AChannels.Items(i)->Name(); });
  for (int i = 0; i < count; ++i) {
    const TIdIRCChannel* channel = AChannels.Items(i);
    Require(channel != nullptr, "channel slot is empty");
    int index = -2;
    Require(AChannels.Find(channel->Name(), index), "channel not found by its name",
            channel->Name());
    Require(index == first.at(AnsiFoldKey(channel->Name())), "channel index disagrees with a scan",
            channel->Name());
    Require(AChannels.Lookup(channel->Name()) == AChannels.Items(index),
            "channel Lookup disagrees with Find", channel->Name());
    Require(channel->Active() && channel->CloseType() == ctNone, "a held channel is not active",
            channel->Name());

    const TIdIRCMemberList& names = channel->Names();
    const auto firstMember = FirstByScan(names.Count(), [&](int j) { return names.Strings(j); });
    for (int j = 0; j < names.Count(); ++j) {
      const std::intptr_t flags = names.Objects(j);
      Require(flags >= 0 && flags <= 3, "member flags out of range", names.Strings(j));
      int member = -2;
      Require(channel->FindMember(names.Strings(j), member), "member not found by its nick",
              names.Strings(j));
      Require(member == firstMember.at(AnsiFoldKey(names.Strings(j))),
              "member index disagrees with a scan", names.Strings(j));
    }
  }
}

// The references held between lines. Every other holder (the line's sender, a kick's victim, a
// CTCP message) gives its reference back before the line ends, so between lines the sum of all
// counts is the number of references that last: one per member entry made by AddMember, plus our
// own record's until Disconnect gives it back.
inline long SumOfReferences(TIdIRCUsers& AUsers) {
  long sum = 0;
  for (int i = 0; i < AUsers.Count(); ++i) sum += AUsers.Items(i)->RefCount();
  return sum;
}

// Member entry counts by channel name.
inline std::unordered_map<std::string, int> MemberCounts(TIdIRCChannels& AChannels) {
  std::unordered_map<std::string, int> counts;
  for (int i = 0; i < AChannels.Count(); ++i)
    counts[AChannels.Items(i)->Name()] = AChannels.Items(i)->Names().Count();
  return counts;
}

}  // namespace fuzz_check
