// quorin-cli's command line. Flags are a table: a new one is one row and one field.
#include "Options.h"

#include <charconv>
#include <functional>
#include <string_view>

namespace {

struct TFlag {
  std::string_view Short;
  std::string_view Long;
  std::string_view Help;
  std::function<void(TCliOptions&)> Apply;
};

const TFlag Flags[] = {
    {"-q", "--quiet", "print nothing", [](TCliOptions& o) { o.Quiet = true; }},
    {"-h", "--help", "show this text", [](TCliOptions& o) { o.Help = true; }},
};

const TFlag* FindFlag(std::string_view AArg) {
  for (const TFlag& flag : Flags) {
    if (AArg == flag.Short || AArg == flag.Long) return &flag;
  }
  return nullptr;
}

}  // namespace

std::string ParseOptions(int argc, const char* const* argv, TCliOptions& AOptions) {
  std::vector<std::string_view> positional;
  bool flagsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!flagsEnded && arg == "--") {
      flagsEnded = true;
    } else if (!flagsEnded && arg.size() > 1 && arg[0] == '-') {
      const TFlag* flag = FindFlag(arg);
      if (flag == nullptr) return "unknown option " + std::string(arg);
      flag->Apply(AOptions);
    } else {
      positional.push_back(arg);
    }
  }
  if (AOptions.Help) return {};
  if (positional.size() < 3) return "HOST, PORT and NICK are needed";
  AOptions.Host = positional[0];
  const std::string_view port = positional[1];
  int value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
    return "PORT must be a number from 1 to 65535";
  }
  AOptions.Port = value;
  AOptions.Nick = positional[2];
  if (AOptions.Nick.empty()) return "NICK must not be empty";
  AOptions.Channels.assign(positional.begin() + 3, positional.end());
  return {};
}

std::string Usage(const std::string& AProgram) {
  std::string text = "usage: " + AProgram + " [options] HOST PORT NICK [CHANNEL...]\n" +
                     "Connects, registers, joins the channels once the server's MOTD has ended, " +
                     "prints what happens, and runs until it is killed.\n";
  for (const TFlag& flag : Flags) {
    text += "  " + std::string(flag.Short) + ", " + std::string(flag.Long);
    text.append(flag.Long.size() < 12 ? 12 - flag.Long.size() : 1, ' ');
    text += std::string(flag.Help) + "\n";
  }
  return text;
}
