// The lines of joining a big channel, as both NAMES benchmarks (time and heap) feed them: our JOIN
// of #big, its names replies with 15 names a line (some operators and voiced members, as on a
// real channel), and the end of names.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> JoinBurst(int AMembers) {
  constexpr int NamesPerLine = 15;
  std::vector<std::string> lines;
  lines.push_back(":me!u@host JOIN #big");
  std::string line;
  for (int i = 0; i < AMembers; ++i) {
    if (i % NamesPerLine == 0) {
      if (!line.empty()) lines.push_back(line);
      line = ":irc.example.net 353 me = #big :";
    } else {
      line += ' ';
    }
    if (i % 50 == 0)
      line += '@';
    else if (i % 20 == 0)
      line += '+';
    line += "member" + std::to_string(i);
  }
  if (!line.empty()) lines.push_back(line);
  lines.push_back(":irc.example.net 366 me #big :End of /NAMES list.");
  return lines;
}
