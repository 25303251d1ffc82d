// quorin-cli itself: over TLS against ngircd, it joins through a verified connection and refuses
// a server whose certificate names another host; against InspIRCd with Atheme services, it logs
// in over SASL with the password from its environment, and says why when the login fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "FakeServer.h"  // PumpUntil
#include "IdIRC.h"
#include "NgircdServer.h"
#include "SaslServices.h"
#include "TestCertificates.h"
#include "Thread.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WaitMs = 10000;

const char* const PasswordVariable = "QUORIN_SASL_PASSWORD";

// The test's own environment, without the SASL password variable, and with AExtra
// ("NAME=VALUE") added.
std::vector<std::string> Environment(const std::vector<std::string>& AExtra) {
  const std::string passwordPrefix = std::string(PasswordVariable) + "=";
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, passwordPrefix.c_str(), passwordPrefix.size()) != 0) {
      variables.emplace_back(*entry);
    }
  }
  variables.insert(variables.end(), AExtra.begin(), AExtra.end());
  return variables;
}

// quorin-cli started with the given arguments and extra environment variables, its standard
// output and error in one pipe; killed (if still running) and reaped by the destructor.
class CliProcess {
 public:
  explicit CliProcess(std::vector<std::string> AArgs,
                      const std::vector<std::string>& AEnvironment = {}) {
    AArgs.insert(AArgs.begin(), QUORIN_CLI_PATH);
    // Prepared before fork: between fork and exec only async-signal-safe calls are allowed.
    std::vector<char*> argv;
    for (std::string& arg : AArgs) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = Environment(AEnvironment);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::dup2(fds[1], STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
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

// Registers AAccount with NickServ through a component of the test's own, as a user would.
::testing::AssertionResult RegisterAccount(int APort, const std::string& AAccount,
                                           const std::string& APassword) {
  TIdIRC irc;
  irc.SetHost("127.0.0.1");
  irc.SetPort(APort);
  irc.SetNick(AAccount);
  bool registered = false;
  irc.OnNotice = [&](TObject*, TIdIRCUser* AUser, TIdIRCChannel*, const std::string& AText) {
    if (AUser != nullptr && AUser->Nick() == "NickServ" &&
        AText.find("registered") != std::string::npos) {
      registered = true;
    }
  };
  irc.Connect();
  if (!PumpUntil([&] { return irc.State() == lsRegistered; }, WaitMs)) {
    return ::testing::AssertionFailure() << "no registration as " << AAccount;
  }
  irc.SendPrivMsg("NickServ", "REGISTER " + APassword + " quorin@quorin.test");
  const bool done = PumpUntil([&] { return registered; }, WaitMs);
  irc.Disconnect(true);
  if (!WaitForThreads(WaitMs)) return ::testing::AssertionFailure() << "a reader outlived it";
  if (!done) return ::testing::AssertionFailure() << "NickServ did not register " << AAccount;
  return ::testing::AssertionSuccess();
}

TEST(CliRun, LogsInOverSaslWithThePasswordFromItsEnvironment) {
  SaslServices network;
  ASSERT_TRUE(network.Started()) << network.Error();
  const std::string password = "quorin-Cli-7";
  ASSERT_TRUE(RegisterAccount(network.Port(), "cliacct", password)) << network.Logs();
  const std::vector<std::string> login = {"--sasl-mechanism", "PLAIN",
                                          "--sasl-user",      "cliacct",
                                          "127.0.0.1",        std::to_string(network.Port())};

  {
    std::vector<std::string> args = login;
    args.insert(args.end(), {"cliuser", "#logged"});
    CliProcess cli(args, {std::string(PasswordVariable) + "=" + password});
    ASSERT_TRUE(cli.WaitForText("joined #logged")) << cli.Output << network.Logs();
    const std::size_t result = cli.Output.find("SASL login: ");
    ASSERT_NE(result, std::string::npos) << cli.Output;
    EXPECT_NE(cli.Output.find("cliacct", result), std::string::npos) << cli.Output;
    EXPECT_EQ(cli.Output.find("no SASL login"), std::string::npos) << cli.Output;
  }
  {
    // A wrong password: no registration; the program says why the connection ended.
    std::vector<std::string> args = login;
    args.insert(args.end(), {"clibad", "#logged"});
    CliProcess cli(args, {std::string(PasswordVariable) + "=not-the-password"});
    EXPECT_TRUE(cli.WaitForText("disconnected: SASL login failed: ")) << cli.Output;
    EXPECT_NE(cli.Output.find("no SASL login: "), std::string::npos) << cli.Output;
    // Both raisings of OnDisconnected come in one hand-over, so a second line would be in the
    // same flush of the program's output as the first.
    const std::size_t ended = cli.Output.find("disconnected");
    EXPECT_EQ(cli.Output.find("disconnected", ended + 1), std::string::npos)
        << "one line per connection\n"
        << cli.Output;
    EXPECT_EQ(cli.Output.find("joined"), std::string::npos) << cli.Output;
  }
}

TEST(CliRun, RefusesPlainWithoutThePasswordVariable) {
  CliProcess cli(
      {"--sasl-mechanism", "PLAIN", "--sasl-user", "cliacct", "127.0.0.1", "6667", "cliuser"});
  EXPECT_EQ(cli.ExitStatus(), 2);
  cli.WaitForText("QUORIN_SASL_PASSWORD");
  EXPECT_NE(cli.Output.find("--sasl-mechanism PLAIN needs the password in the environment "
                            "variable QUORIN_SASL_PASSWORD"),
            std::string::npos)
      << cli.Output;
}

}  // namespace
