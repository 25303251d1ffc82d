// quorin-bot: a small IRC bot made of the TIdIRC component.
//
//   quorin-bot [--host HOST] [--port PORT] [--nick NICK] CHANNEL...
//
// It connects, joins every CHANNEL, answers "!ping" with "pong" (in the channel, or privately
// when asked privately), greets each user who joins one of its channels, and logs what happens
// to standard output, one line per event. It runs until SIGINT or SIGTERM, or until the server
// closes the connection. The server password, if any, comes from QUORIN_BOT_PASSWORD, so it
// never shows in the process list.
#include <quorin/Convert.h>
#include <quorin/Exceptions.h>
#include <quorin/IdIRC.h>
#include <quorin/Locale.h>
#include <quorin/Thread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t GStop = 0;

extern "C" void OnStopSignal(int) {
  GStop = 1;
}

struct TBotOptions {
  std::string Host = "127.0.0.1";
  int Port = 6667;
  std::string Nick = "quorinbot";
  std::vector<std::string> Channels;
};

const char* const UsageText =
    "Usage: quorin-bot [--host HOST] [--port PORT] [--nick NICK] CHANNEL...\n"
    "Joins each CHANNEL, answers !ping, greets users who join; logs to standard output.\n"
    "The server password, if the server wants one, is read from QUORIN_BOT_PASSWORD.\n";

// One log line: the time, then the text.
void Log(const std::string& AText) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::printf("%s %s\n", stamp, AText.c_str());
  std::fflush(stdout);
}

std::string NickOf(const TIdIRCUser* AUser) {
  return AUser != nullptr ? AUser->Nick() : std::string("?");
}

// A word that the bot puts on a command line (a nick, a channel name): not empty, and no blank,
// comma or control character that would change what the line asks for.
bool UsableWord(const std::string& AWord) {
  if (AWord.empty()) return false;
  for (unsigned char c : AWord) {
    if (c <= ' ' || c == ',' || c == 0x7f) return false;
  }
  return true;
}

bool UsableChannel(const std::string& AName) {
  return TIdIRC::IsChannelName(AName) && UsableWord(AName);
}

// Throws std::invalid_argument with a message for the user.
TBotOptions ReadOptions(int argc, char** argv) {
  TBotOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--host") {
      options.Host = value();
    } else if (arg == "--port") {
      const std::string text = value();
      const auto port = TryStrToInt(text);
      if (!port || *port < 1 || *port > 65535) throw std::invalid_argument("not a port: " + text);
      options.Port = *port;
    } else if (arg == "--nick") {
      options.Nick = value();
      if (!UsableWord(options.Nick) || TIdIRC::IsChannelName(options.Nick))
        throw std::invalid_argument("not a nick: " + options.Nick);
    } else if (UsableChannel(arg)) {
      options.Channels.push_back(arg);
    } else {
      throw std::invalid_argument("not a channel name: " + arg);
    }
  }
  if (options.Channels.empty()) throw std::invalid_argument("no channel given");
  return options;
}

// The bot's behaviour: the component's event handlers. Everything here runs on the main thread,
// which pumps the hand-over in Run().
class TBot {
 public:
  explicit TBot(const TBotOptions& AOptions) : FOptions(AOptions) {
    FIrc.SetHost(AOptions.Host);
    FIrc.SetPort(AOptions.Port);
    FIrc.SetNick(AOptions.Nick);
    FIrc.SetAltNick(AOptions.Nick + "_");
    FIrc.SetUsername("quorinbot");
    FIrc.SetRealName("Quorin example bot");
    if (const char* password = std::getenv("QUORIN_BOT_PASSWORD")) FIrc.SetPassword(password);

    FIrc.OnStateChange = [this](TObject*) {
      if (FIrc.State() == lsRegistered) {
        Log("* registered as " + FIrc.Nick());
        for (const std::string& channel : FOptions.Channels) FIrc.JoinChannel(channel, "");
      }
    };
    FIrc.OnJoined = [](TObject*, TIdIRCChannel* AChannel) { Log("* joined " + AChannel->Name()); };
    FIrc.OnJoin = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
      Log("* " + NickOf(AUser) + " joined " + AChannel->Name());
      FIrc.SendPrivMsg(AChannel->Name(),
                       "Hello, " + NickOf(AUser) + ", welcome to " + AChannel->Name() + "!");
    };
    FIrc.OnPart = [](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
      Log("* " + NickOf(AUser) + " left " + AChannel->Name());
    };
    FIrc.OnQuit = [](TObject*, TIdIRCUser* AUser) { Log("* " + NickOf(AUser) + " quit"); };
    FIrc.OnKicked = [](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
      Log("* kicked from " + AChannel->Name() + " by " + NickOf(AUser));
    };
    FIrc.OnMessage = [this](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                            const std::string& AContent) { Message(AUser, AChannel, AContent); };
    FIrc.OnNotice = [](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                       const std::string& AContent) {
      Log("-" + NickOf(AUser) + (AChannel ? ":" + AChannel->Name() : "") + "- " + AContent);
    };
    FIrc.OnError = [](TObject*, TIdIRCUser*, const std::string& ANumeric,
                      const std::string& AError) {
      Log("! " + (ANumeric.empty() ? std::string() : ANumeric + " ") + AError);
    };
    // Registration: both nicks taken; try the alternative with one more underscore.
    FIrc.OnNicksInUse = [](TObject*, std::string& ANick) {
      ANick += "_";
      Log("* nick taken, trying " + ANick);
    };
  }

  // Main thread: connects and pumps the hand-over until a stop signal or the end of the
  // connection. Returns the process status.
  int Run() {
    Log("* connecting to " + FOptions.Host + ":" + std::to_string(FOptions.Port));
    FIrc.Connect();
    while (GStop == 0 && FIrc.Connected()) CheckSynchronize(200);
    if (!FIrc.Connected()) {
      Log("* the server closed the connection");
      return 1;
    }
    Log("* stopping");
    FIrc.SendLine("QUIT :bye");
    FIrc.Disconnect(true);
    return 0;
  }

 private:
  void Message(TIdIRCUser* AUser, TIdIRCChannel* AChannel, const std::string& AContent) {
    const std::string nick = NickOf(AUser);
    Log("<" + nick + (AChannel ? ":" + AChannel->Name() : "") + "> " + AContent);
    if (AContent != "!ping" || AUser == nullptr) return;
    if (AChannel != nullptr) {
      FIrc.SendPrivMsg(AChannel->Name(), nick + ": pong");
    } else {
      FIrc.SendPrivMsg(nick, "pong");
    }
    Log("* answered " + nick + "'s ping");
  }

  const TBotOptions FOptions;
  TIdIRC FIrc;
};

}  // namespace

int main(int argc, char** argv) {
  TBotOptions options;
  try {
    options = ReadOptions(argc, argv);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "quorin-bot: %s\n\n%s", e.what(), UsageText);
    return 2;
  }
  InitLocale();  // before the reader thread exists
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);

  int status = 0;
  try {
    TBot bot(options);
    status = bot.Run();
  } catch (const std::exception& e) {
    Log(std::string("! ") + e.what());
    status = 1;
  }
  // Let the reader of the closed connection end before the program does.
  WaitForThreads(2000);
  return status;
}
