// quorin-cli itself: over TLS against ngircd it joins through a verified connection and refuses
// a server whose certificate names another host; against a scripted server it comes back after
// the server closed the connection (--reconnect) and gives a silent one up (--ping-...).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "NgircdServer.h"
#include "TestCertificates.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WaitMs = 10000;

// quorin-cli started with the given arguments, its standard output and error in one pipe;
// killed (if still running) and reaped by the destructor.
class CliProcess {
 public:
  explicit CliProcess(std::vector<std::string> AArgs) {
    AArgs.insert(AArgs.begin(), QUORIN_CLI_PATH);
    std::vector<char*> argv;
    for (std::string& arg : AArgs) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::dup2(fds[1], STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    FOutput = fds[0];
  }
  ~CliProcess() {
    if (FPid > 0 && !FExited) {
      ::kill(FPid, SIGTERM);
      ::waitpid(FPid, nullptr, 0);
    }
    if (FOutput >= 0) ::close(FOutput);
  }

  // Reads output until it contains AText or the program ends or the deadline passes.
  bool WaitForText(const std::string& AText) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(WaitMs);
    while (Output.find(AText) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || FOutput < 0) return false;
      pollfd pfd{FOutput, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(FOutput, buffer, sizeof buffer);
      if (n <= 0) return Output.find(AText) != std::string::npos;
      Output.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits for the program to end by itself; its exit status, or -1 at the deadline.
  int ExitStatus() {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(WaitMs);
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FExited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      WaitForText("\x01never printed");  // reads on meanwhile, for at most the deadline
    }
    return -1;
  }

  std::string Output;

 private:
  pid_t FPid = -1;
  int FOutput = -1;
  bool FExited = false;
};

const TestCertificates& Certificates() {
  return TestCertificates::Shared();
}

TEST(CliRun, JoinsOverAVerifiedTlsConnection) {
  ASSERT_TRUE(Certificates().Made()) << Certificates().Error();
  NgircdServer server(
      {Certificates().Server().CertFile, Certificates().Server().KeyFile, Certificates().DHFile()});
  ASSERT_TRUE(server.Started()) << server.Error();
  CliProcess cli({"--tls", "--tls-ca", Certificates().CAFile(), "localhost",
                  std::to_string(server.TLSPort()), "clitls", "#sealed"});
  EXPECT_TRUE(cli.WaitForText("joined #sealed")) << cli.Output;
}

TEST(CliRun, RefusesACertificateForAnotherHost) {
  ASSERT_TRUE(Certificates().Made()) << Certificates().Error();
  NgircdServer server({Certificates().WrongHost().CertFile, Certificates().WrongHost().KeyFile,
                       Certificates().DHFile()});
  ASSERT_TRUE(server.Started()) << server.Error();
  CliProcess cli({"--tls", "--tls-ca", Certificates().CAFile(), "localhost",
                  std::to_string(server.TLSPort()), "clitls", "#sealed"});
  EXPECT_EQ(cli.ExitStatus(), 1);
  cli.WaitForText("mismatch");
  EXPECT_NE(cli.Output.find("TLS: certificate verify failed (host name mismatch)"),
            std::string::npos)
      << cli.Output;
}

// The first registration joins the channel of the command line; after the server closed the
// connection the client comes back by itself and the engine rejoins it, once.
TEST(CliRun, ComesBackAfterALostConnectionAndRejoins) {
  FakeServer server;
  CliProcess cli({"--reconnect", "127.0.0.1", std::to_string(server.Port()), "clibot", "#c"});
  ASSERT_TRUE(server.WaitForText("USER ", WaitMs));
  server.Send(":srv 001 clibot :Welcome");
  server.Send(":srv 376 clibot :End of MOTD");
  ASSERT_TRUE(server.WaitForLine("JOIN #c", WaitMs));
  server.Send(":clibot!u@h JOIN #c");
  ASSERT_TRUE(cli.WaitForText("joined #c")) << cli.Output;

  server.CloseClient();
  EXPECT_TRUE(cli.WaitForText("disconnected: Connection closed by the server.")) << cli.Output;
  EXPECT_TRUE(cli.WaitForText("reconnecting in ")) << cli.Output;
  ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 2; }, WaitMs)) << cli.Output;
  ASSERT_TRUE(server.WaitForText("USER ", WaitMs));
  server.Send(":srv 001 clibot :Welcome");
  server.Send(":srv 376 clibot :End of MOTD");
  ASSERT_TRUE(server.WaitForLine("JOIN #c", WaitMs));
  ASSERT_TRUE(server.Barrier(WaitMs));
  int joins = 0;
  for (const std::string& line : server.ReceivedLines()) joins += line == "JOIN #c";
  EXPECT_EQ(joins, 1) << "rejoined by the engine, and not asked for again at the end of the MOTD";
}

TEST(CliRun, GivesASilentServerUp) {
  FakeServer server;
  CliProcess cli({"--ping-interval", "1", "--ping-timeout", "1", "127.0.0.1",
                  std::to_string(server.Port()), "clibot"});
  ASSERT_TRUE(server.WaitForLine("PING :keepalive", WaitMs));
  EXPECT_TRUE(cli.WaitForText("disconnected: Ping timeout")) << cli.Output;
}

}  // namespace
