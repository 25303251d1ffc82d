// The scripted fake server that the component tests stand on.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "FakeServer.h"
#include "TcpClient.h"
#include "Thread.h"

namespace {

constexpr int Deadline = 5000;

// A minimal client of the kind the component is: a reader thread that hands every line to the
// main thread, which answers PING with PONG and counts the rest.
class TLineReader : public TIdThread {
 public:
  TLineReader(std::shared_ptr<TIdSocket> ASocket, std::function<void(const std::string&)> AOnLine)
      : FSocket(std::move(ASocket)), FOnLine(std::move(AOnLine)) {}

 protected:
  void Run() override {
    FSocket->ReadLn(FLine);
    Synchronize([this] { FOnLine(FLine); });
  }

 private:
  std::shared_ptr<TIdSocket> FSocket;
  std::function<void(const std::string&)> FOnLine;
  std::string FLine;
};

class FakeServerTest : public ::testing::Test {
 protected:
  void Connect(TIdTCPClient& AClient) {
    AClient.SetHost("127.0.0.1");
    AClient.SetPort(Server.Port());
    AClient.Connect();
  }
  void StartReader(TIdTCPClient& AClient) {
    Reader =
        std::make_shared<TLineReader>(AClient.Socket(), [&AClient, this](const std::string& ALine) {
          if (ALine.rfind("PING ", 0) == 0) {
            AClient.WriteLn("PONG " + ALine.substr(5));
          } else {
            Lines.push_back(ALine);
          }
        });
    Reader->Start();
  }
  void TearDown() override {
    if (Reader) Reader->Terminate();
    Client.Disconnect();
    EXPECT_TRUE(WaitForThreads(Deadline));
  }

  FakeServer Server;
  TIdTCPClient Client;
  std::shared_ptr<TLineReader> Reader;
  std::vector<std::string> Lines;  // main thread only
};

TEST_F(FakeServerTest, RecordsExactBytesPerClient) {
  EXPECT_EQ(Server.ClientCount(), 0);
  Connect(Client);
  ASSERT_TRUE(Server.WaitForClient());
  Client.WriteLn("NICK a");
  Client.WriteLn("");
  Client.WriteLn("USER u\r");
  Client.Socket()->WriteLn("partial\rline");
  ASSERT_TRUE(Server.WaitForText("partial\rline\r\n"));
  EXPECT_EQ(Server.Received(), "NICK a\r\n\r\nUSER u\r\r\npartial\rline\r\n");
  EXPECT_EQ(Server.ReceivedLines(),
            (std::vector<std::string>{"NICK a", "USER u\r", "partial\rline"}));
  EXPECT_TRUE(Server.WaitForLine("USER u\r"));
  EXPECT_FALSE(Server.WaitForLine("USER u", 50)) << "lines compare whole";

  Server.ClearReceived();
  EXPECT_EQ(Server.Received(), "");

  // A second client replaces the first, whose connection the server closes.
  TIdTCPClient second;
  Connect(second);
  ASSERT_TRUE(PumpUntil([&] { return Server.ClientCount() == 2; }, Deadline));
  second.WriteLn("NICK b");
  ASSERT_TRUE(Server.WaitForLine("NICK b"));
  EXPECT_EQ(Server.Received(), "NICK b\r\n");
  std::string line;
  EXPECT_THROW(Client.Socket()->ReadLn(line), EIdConnClosedGracefully);
}

TEST_F(FakeServerTest, BarrierWaitsForTheClientsAnswer) {
  Connect(Client);
  ASSERT_TRUE(Server.WaitForClient());
  StartReader(Client);
  Server.Send("one");
  Server.Send("two");
  ASSERT_TRUE(Server.Barrier());
  EXPECT_EQ(Lines, (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(Server.Barrier());
  EXPECT_EQ(Server.ReceivedLines(), (std::vector<std::string>{"PONG :q1", "PONG :q2"}));
}

// The client reads only as fast as the main thread takes its lines, and the main thread is the
// one sending: a burst larger than the socket buffers must not wait for itself.
TEST_F(FakeServerTest, LargeBurstToAClientThatNeedsThePump) {
  Connect(Client);
  ASSERT_TRUE(Server.WaitForClient());
  StartReader(Client);
  const std::string line(2000, 'b');
  constexpr int Count = 4000;  // 8 MB
  std::string burst;
  for (int i = 0; i < Count; ++i) burst += line + "\r\n";
  Server.SendRaw(burst);
  ASSERT_TRUE(Server.Barrier(10000));
  EXPECT_EQ(Lines.size(), static_cast<std::size_t>(Count));
}

TEST_F(FakeServerTest, SeesTheClientCloseAndClosesItsOwnSide) {
  Connect(Client);
  ASSERT_TRUE(Server.WaitForClient());
  Client.Disconnect();
  EXPECT_TRUE(Server.WaitForClientClose());
  Server.Send("to nobody");  // the client is gone: no error, no signal

  TIdTCPClient second;
  Connect(second);
  ASSERT_TRUE(PumpUntil([&] { return Server.ClientCount() == 2; }, Deadline));
  Server.Send("last");
  Server.CloseClient();
  std::string got;
  second.Socket()->ReadLn(got);
  EXPECT_EQ(got, "last");
  EXPECT_THROW(second.Socket()->ReadLn(got), EIdConnClosedGracefully);
}

}  // namespace
