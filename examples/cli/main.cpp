// quorin-cli: a headless IRC client on the engine. Connects, registers, joins the channels named
// on its command line once the server's MOTD has ended, prints what happens as plain lines (or
// nothing with -q), answers PING through the engine, and runs until it is killed.
#include <quorin/IdIRC.h>
#include <quorin/Thread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "Options.h"

namespace {

void Print(const std::string& ALine) {
  std::fwrite(ALine.data(), 1, ALine.size(), stdout);
  std::fputc('\n', stdout);
}

std::string NickOf(const TIdIRCUser* AUser) {
  return AUser != nullptr && !AUser->Nick().empty() ? AUser->Nick() : "*";
}

std::string Where(const TIdIRCChannel* AChannel) {
  return AChannel != nullptr ? AChannel->Name() : "(private)";
}

// What a person watching the connection wants to see, one plain line per event.
void PrintEvents(TIdIRC& AIrc) {
  // A closing connection raises OnDisconnected twice (the socket's and the component's close):
  // one line per connection.
  const auto online = std::make_shared<bool>(false);
  AIrc.OnConnected = [&AIrc, online](TObject*) {
    *online = true;
    Print("connected to " + AIrc.Host());
  };
  AIrc.OnDisconnected = [&AIrc, online](TObject*) {
    if (!*online) return;
    *online = false;
    const std::string& reason = AIrc.DisconnectReason();
    Print(reason.empty() ? "disconnected" : "disconnected: " + reason);
  };
  AIrc.OnMessage = [](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                      const std::string& AText) {
    Print(Where(AChannel) + " <" + NickOf(AUser) + "> " + AText);
  };
  AIrc.OnNotice = [](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                     const std::string& AText) {
    Print(Where(AChannel) + " -" + NickOf(AUser) + "- " + AText);
  };
  AIrc.OnAction = [](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel,
                     const std::string& AText) {
    Print(Where(AChannel) + " * " + NickOf(AUser) + " " + AText);
  };
  AIrc.OnJoined = [](TObject*, TIdIRCChannel* AChannel) { Print("joined " + AChannel->Name()); };
  AIrc.OnJoin = [](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
    Print(Where(AChannel) + " " + NickOf(AUser) + " joined");
  };
  AIrc.OnPart = [](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
    Print(Where(AChannel) + " " + NickOf(AUser) + " left");
  };
  AIrc.OnParted = [](TObject*, TIdIRCChannel* AChannel) { Print("left " + AChannel->Name()); };
  AIrc.OnKick = [](TObject*, TIdIRCUser* AUser, TIdIRCUser* AVictim, TIdIRCChannel* AChannel) {
    Print(Where(AChannel) + " " + NickOf(AVictim) + " was kicked by " + NickOf(AUser));
  };
  AIrc.OnKicked = [](TObject*, TIdIRCUser* AUser, TIdIRCChannel* AChannel) {
    Print("kicked from " + Where(AChannel) + " by " + NickOf(AUser));
  };
  AIrc.OnQuit = [](TObject*, TIdIRCUser* AUser) { Print(NickOf(AUser) + " quit"); };
  AIrc.OnNickChange = [](TObject*, TIdIRCUser* AUser, const std::string& ANewNick) {
    Print(NickOf(AUser) + " is now " + ANewNick);
  };
  AIrc.OnNickChanged = [&](TObject*, const std::string&) { Print("you are now " + AIrc.Nick()); };
  AIrc.OnTopic = [](TObject*, TIdIRCUser*, TIdIRCChannel*, const std::string& AChanName,
                    const std::string& ATopic) { Print(AChanName + " topic: " + ATopic); };
  AIrc.OnNames = [](TObject*, TIdIRCUsers*, TIdIRCChannel* AChannel) {
    if (AChannel != nullptr) {
      Print(AChannel->Name() + " has " + std::to_string(AChannel->Names().Count()) + " members");
    }
  };
  AIrc.OnSystem = [](TObject*, TIdIRCUser*, int, const std::string&, const std::string& AText) {
    Print("-!- " + AText);
  };
  AIrc.OnError = [](TObject*, TIdIRCUser*, const std::string& ANumeric, const std::string& AText) {
    Print("error " + ANumeric + ": " + AText);
  };
  AIrc.OnSASLResult = [](TObject*, bool ASuccess, const std::string& AMessage) {
    Print((ASuccess ? "SASL login: " : "no SASL login: ") + AMessage);
  };
}

}  // namespace

int main(int argc, char** argv) {
  TCliOptions options;
  const std::string problem = ParseOptions(argc, argv, options, std::getenv(SASLPasswordVariable));
  if (options.Help) {
    std::fputs(Usage(argv[0]).c_str(), stdout);
    return 0;
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s\n%s", argv[0], problem.c_str(), Usage(argv[0]).c_str());
    return 2;
  }

  TIdIRC irc;
  irc.SetHost(options.Host);
  irc.SetPort(options.Port);
  irc.SetNick(options.Nick);
  irc.SetUseTLS(options.UseTLS);
  irc.SetTLSVerifyPeer(options.TLSVerifyPeer);
  irc.SetTLSCAFile(options.TLSCAFile);
  irc.SetTLSFingerprint(options.TLSFingerprint);
  irc.SetTLSCertFile(options.TLSCertFile);
  irc.SetTLSKeyFile(options.TLSKeyFile);
  irc.SetSASLMechanism(options.SASLMechanism);
  irc.SetSASLUsername(options.SASLUsername);
  irc.SetSASLPassword(options.SASLPassword);
  irc.SetSASLOptional(options.SASLOptional);
  irc.SetCapabilities(options.Capabilities);
  if (!options.Quiet) PrintEvents(irc);
  // The end of the MOTD (376), or the server's word that there is none (422), means the
  // registration is through: the time to join.
  irc.OnRaw = [&](TObject*, TIdIRCUser*, const std::string& ACommand, const std::string&, bool&) {
    if (ACommand == "376" || ACommand == "422") {
      for (const std::string& channel : options.Channels) irc.JoinChannel(channel, "");
    }
  };

  try {
    irc.Connect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  // The main thread runs every event; the reader thread hands the lines over to it here.
  // Output to a file or pipe is flushed whenever the connection goes quiet for a moment.
  for (;;) {
    if (!CheckSynchronize(200)) std::fflush(stdout);
  }
}
