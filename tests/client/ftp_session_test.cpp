// The FTP session against the loopback servers: connect and disconnect with
// their log lines, failed connects, the connect test, the keep-alive rules,
// the work events with abort and a connection dropped in a transfer.

#include "client/client.h"
#include "client/ftp_session.h"
#include "platform/net/tcp_connection.h"
#include "tests/support/peak_memory.h"
#include "tests/support/services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <cstring>
#include <net/if.h>
#include <optional>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mv {
namespace {

using test::TestServices;

class SessionView : public ClientView {
public:
    void AddLogLine(const std::string& line) override { lines.push_back(line.substr(line.size() >= 20 ? 20 : 0)); }
    void AddTraceLine(const std::string& line) override { trace.push_back(line); }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void SetStatusText(const std::string& text) override {
        status.push_back(text);
        if (onStatus) onStatus(text);
    }
    void SetProgress(std::int64_t position, std::int64_t maximum) override {
        progress.push_back(std::to_string(position) + "/" + std::to_string(maximum));
    }
    void SetActionState(TActionState state) override { states.push_back(state); }
    void SetKeepAliveTimer(bool enabled) override { timer.push_back(enabled); }
    void ProcessEvents() override {
        if (onService) onService();
    }

    bool Sent(const std::string& command) const {
        for (const auto& t : trace)
            if (t.find("Sent: " + command) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> lines, trace, messages, status, progress;
    std::vector<TActionState> states;
    std::vector<bool> timer;
    std::function<void()> onService;
    std::function<void(const std::string&)> onStatus;
};

// A client over a scratch program folder with a language file, configured
// for one loopback server.
struct SessionFixture {
    test::ScratchFolder folder;
    SessionView view;
    Client client;

    explicit SessionFixture(int port, std::string password = TestServices().ftpPassword)
        : client(folder.Path() + "/", &view) {
        mkdir((folder / "Language").c_str(), 0755);
        std::ofstream(folder / "Language/mvtest.lng") << "[Messages]\r\nm01=Connection OK\r\nm02=No connection\r\n";
        client.LanguageFile = "mvtest.lng";
        client.Config.FtpHost = "127.0.0.1";
        client.Config.FtpPort = port;
        client.Config.FtpUser = TestServices().ftpUser;
        client.Config.FtpPassword = password;
        client.Config.TransferTypeText = "bin";
        client.Config.PassiveMode = true;
        client.TraceActive = true;
        client.FirstConnect = false;   // the system report has its own tests
        // Every blocking call of a test is bounded.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        view.onService = [end] {
            if (std::chrono::steady_clock::now() > end) throw std::runtime_error("test deadline passed");
        };
    }
    ~SessionFixture() {
        if (client.FtpClient) DisconnectFtp(client);
    }
};

int ClosedPort() {
    TcpListener l;
    l.Listen("127.0.0.1");
    return l.Port();   // closed again when l goes
}

TEST(FtpSession, ConnectAndDisconnectLogTheStatusTexts) {
    SessionFixture f(TestServices().pyftpd.port);
    ASSERT_TRUE(ConnectFtp(f.client));
    ASSERT_TRUE(f.client.FtpClient);
    EXPECT_TRUE(f.client.KeepAliveOn);
    EXPECT_EQ(f.view.lines, (std::vector<std::string>{"INFO:Connecting to 127.0.0.1.", "INFO:Connected."}));
    EXPECT_EQ(f.view.status.back(), "Connected.");

    // The trace view shows the control connection, the password masked.
    ASSERT_FALSE(f.view.trace.empty());
    EXPECT_NE(f.view.trace.front().find(": Connected."), std::string::npos);
    EXPECT_TRUE(f.view.Sent("USER ftptest"));
    bool masked = false;
    for (const auto& t : f.view.trace) {
        EXPECT_EQ(t.find(TestServices().ftpPassword), std::string::npos) << t;
        masked = masked || t.ends_with(": Sent: pass ********");
    }
    EXPECT_TRUE(masked);

    f.view.lines.clear();
    EXPECT_TRUE(DisconnectFtp(f.client));
    EXPECT_FALSE(f.client.FtpClient);
    EXPECT_FALSE(f.client.KeepAliveOn);
    EXPECT_EQ(f.view.lines, (std::vector<std::string>{"INFO:Disconnecting from 127.0.0.1.", "INFO:Disconnected.",
                                                      "INFO:Disconnected."}));
    EXPECT_FALSE(f.view.Sent("QUIT"));
}

TEST(FtpSession, FailedConnectLogsTheErrorAndFreesTheClient) {
    struct Case {
        const char* name;
        int port;
        std::string password;
        std::string line;
    } cases[] = {
        {"nothing listens", ClosedPort(), TestServices().ftpPassword,
         "ERROR:Socket Error # 111 Connection refused!"},
        {"wrong password", TestServices().pyftpd.port, "wrong", "ERROR:Authentication failed.!"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f(c.port, c.password);
        f.client.MessageMode = true;
        f.client.FirstConnect = true;   // the report stays pending for the next connect
        EXPECT_FALSE(ConnectFtp(f.client));
        EXPECT_FALSE(f.client.FtpClient);
        EXPECT_FALSE(f.client.KeepAliveOn);
        EXPECT_TRUE(f.client.FirstConnect);
        // The status bar no longer says "Connecting to ...".
        ASSERT_FALSE(f.view.status.empty());
        EXPECT_EQ(f.view.status.back(), "Disconnected.");
        ASSERT_FALSE(f.view.lines.empty());
        bool logged = false;
        for (const auto& l : f.view.lines) logged = logged || l == c.line;
        EXPECT_TRUE(logged) << f.view.lines.back();
        ASSERT_EQ(f.view.messages.size(), 1u);
        // The box shows the unchanged text, its line break kept.
        std::string text = c.line.substr(6, c.line.size() - 7);
        if (c.port != TestServices().pyftpd.port) text.replace(text.find(" Conn"), 1, "\r\n");
        EXPECT_EQ(f.view.messages[0], text);
    }
}

// Runs `body` in a child process with a network of its own (only its own
// loopback, brought up), where port 21 is free for sure. Empty when the
// body passed, else what went wrong; nothing when no such network can be
// had (not root, or no name spaces here).
std::optional<std::string> InPrivateNetwork(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "pipe failed";
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        std::string result = "\x01";   // no private network
        if (unshare(CLONE_NEWNET) == 0) {
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            ifreq lo {};
            std::strcpy(lo.ifr_name, "lo");
            if (s >= 0 && ioctl(s, SIOCGIFFLAGS, &lo) == 0) {
                lo.ifr_flags |= IFF_UP;
                if (ioctl(s, SIOCSIFFLAGS, &lo) == 0) result = body();
            }
        }
        if (write(pipeFds[1], result.data(), result.size()) < 0) _exit(1);
        _exit(0);
    }
    close(pipeFds[1]);
    std::string result;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (result == "\x01") return std::nullopt;
    return result;
}

TEST(FtpSession, ConnectTestUsesPort21WhateverFtpPortSays) {
    if (geteuid() != 0) GTEST_SKIP() << "a network of its own needs root";
    auto failure = InPrivateNetwork([]() -> std::string {
        // FtpPort and a proxy point at a port that accepts: only port 21 counts.
        TcpListener ftpPort;
        ftpPort.Listen("127.0.0.1");
        SessionFixture f(ftpPort.Port());
        f.client.Config.SocksVersion = 3;
        f.client.Config.ProxyHost = "127.0.0.1";
        f.client.Config.ProxyPort = ftpPort.Port();
        f.client.MessageMode = true;
        std::string out;
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok) out += what + "; ";
        };
        {
            TcpListener port21;
            port21.Listen("127.0.0.1", 21);
            TestConnection(f.client);
            expect(f.view.lines.back() == "INFO:Connection OK", "open 21: " + f.view.lines.back());
            expect(f.view.messages.size() == 1 && f.view.messages[0].find("INFO:Connection OK") != std::string::npos,
                   "open 21: no success box");
            // After a failed manual connect the success box stays away.
            f.client.LastConnectOk = false;
            TestConnection(f.client);
            expect(f.view.messages.size() == 1, "a box after a failed connect");
        }
        f.view.messages.clear();
        TestConnection(f.client);   // port 21 closed, FtpPort open
        expect(f.view.lines.back() == "ERROR:No connection", "closed 21: " + f.view.lines.back());
        expect(f.view.messages.size() == 1, "closed 21: no failure box");
        expect(!f.client.FtpClient, "a session was made");
        return out;
    });
    if (!failure) GTEST_SKIP() << "no network name space here";
    EXPECT_EQ(*failure, "");
}

TEST(FtpSession, KeepAliveSendsNoopOnlyWhenIdle) {
    test::PrivateFtpServer server({"--slow", "0.3", "--slow-cmds", "PWD"});
    SessionFixture f(server.port);
    ASSERT_TRUE(ConnectFtp(f.client));

    // A transfer runs: nothing is sent.
    f.view.trace.clear();
    f.client.TransferActive = true;
    Timer2Timer(f.client);
    EXPECT_FALSE(f.view.Sent("NOOP"));
    f.client.TransferActive = false;

    // A tick inside another command's wait for its reply: nothing is sent,
    // and that command still gets its own reply.
    int ticks = 0;
    auto bound = f.view.onService;
    f.view.onService = [&] {
        bound();
        ++ticks;
        Timer2Timer(f.client);
    };
    EXPECT_EQ(f.client.FtpClient->RetrieveCurrentDir(), "/");
    f.view.onService = bound;
    EXPECT_GT(ticks, 2);
    EXPECT_FALSE(f.view.Sent("NOOP"));

    // Idle: NOOP.
    Timer2Timer(f.client);
    EXPECT_TRUE(f.view.Sent("NOOP"));
    EXPECT_TRUE(f.client.FtpClient);
    EXPECT_TRUE(f.view.states.empty());
}

// A disconnect run from inside a command (a menu click while it waits for
// its reply) ends that command with the socket error of a closed
// connection, at once, and the session is gone.
TEST(FtpSession, ADisconnectInsideACommandEndsItWithTheSocketError) {
    test::PrivateFtpServer server({"--slow", "3", "--slow-cmds", "PWD"});
    SessionFixture f(server.port);
    ASSERT_TRUE(ConnectFtp(f.client));
    auto bound = f.view.onService;
    int ticksAfter = -1;
    f.view.onService = [&] {
        bound();
        if (ticksAfter >= 0) {
            ++ticksAfter;
            return;
        }
        ticksAfter = 0;
        DisconnectFtp(f.client);
    };
    FtpClient* ftp = f.client.FtpClient.get();
    try {
        ftp->RetrieveCurrentDir();
        ADD_FAILURE() << "the command returned";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Code(), ENOTCONN) << e.what();
    }
    f.view.onService = bound;
    EXPECT_EQ(ticksAfter, 0);
    EXPECT_FALSE(f.client.FtpClient);
    EXPECT_FALSE(ftp->Connected());
}

TEST(FtpSession, FailedNoopClosesTheSessionAndSetsIdle) {
    test::PrivateFtpServer server({"--refuse", "NOOP"});
    SessionFixture f(server.port);
    ASSERT_TRUE(ConnectFtp(f.client));
    Timer2Timer(f.client);
    EXPECT_FALSE(f.client.FtpClient);
    EXPECT_FALSE(f.client.KeepAliveOn);
    EXPECT_EQ(f.view.states, (std::vector<TActionState>{TActionState::asIdle}));
}

TEST(FtpSession, ServerGoneBetweenTicksStopsTheKeepAliveAndSendsNothing) {
    auto server = std::make_unique<test::PrivateFtpServer>();
    SessionFixture f(server->port);
    ASSERT_TRUE(ConnectFtp(f.client));
    server.reset();   // the server process ends; its sockets close
    f.view.trace.clear();
    for (int i = 0; i < 50 && f.client.KeepAliveOn; ++i) {
        Timer2Timer(f.client);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(f.client.KeepAliveOn);
    EXPECT_FALSE(f.view.Sent("NOOP"));
    EXPECT_TRUE(f.client.FtpClient);   // freed by the next DisconnectFtp
    EXPECT_TRUE(DisconnectFtp(f.client));
}

TEST(FtpSession, ServerTalkingWithoutEndIsALostSession) {
    // "200 noise" without end after the login: the next ticks find the
    // session broken, as if the server had closed it, and nothing piles up.
    test::PrivateFtpServer server({"--noise-after-syst"});
    SessionFixture f(server.port);
    ASSERT_TRUE(ConnectFtp(f.client));
    test::PeakMemory memory;
    for (int i = 0; i < 250 && f.client.KeepAliveOn; ++i) {
        Timer2Timer(f.client);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(memory.Growth(), std::int64_t{64} << 20);
    EXPECT_FALSE(f.client.KeepAliveOn);
    ASSERT_TRUE(f.client.FtpClient);   // freed by the next DisconnectFtp
    EXPECT_FALSE(f.client.FtpClient->Connected());
    EXPECT_TRUE(DisconnectFtp(f.client));
    EXPECT_FALSE(f.client.FtpClient);
}

TEST(FtpSession, WorkEventsShowSpeedAndProgressAndPerformTheAbort) {
    const auto& s = TestServices();
    const std::string name = test::UniqueName("session-abort");
    test::PutFile(s.vsftpd.home, "out/" + name, test::NoiseBytes(20 * 1024 * 1024));
    SessionFixture f(s.vsftpd.port);
    ASSERT_TRUE(ConnectFtp(f.client));

    f.client.ExpectedSize = 20 * 1024 * 1024;
    int works = 0;
    f.view.onStatus = [&](const std::string& text) {
        if (text.starts_with("Download speed ") && ++works == 3) f.client.AbortRequested = true;   // Abort menu
    };
    std::string error;
    try {
        f.client.FtpClient->Get("out/" + name, f.folder / name, false);
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Transfer aborted.");
    EXPECT_EQ(works, 3);
    EXPECT_TRUE(f.view.Sent("ABOR"));
    EXPECT_FALSE(f.client.TransferActive);
    EXPECT_FALSE(f.client.AbortRequested);
    EXPECT_EQ(f.client.ExpectedSize, 0);
    EXPECT_TRUE(f.client.KeepAliveOn);   // back on after the transfer end
    EXPECT_EQ(f.view.status.back(), "Transfer complete.");
    EXPECT_EQ(f.view.progress.front(), "0/" + std::to_string(20 * 1024 * 1024));
    EXPECT_EQ(f.view.progress.back(), "0/" + std::to_string(20 * 1024 * 1024));
    // The keep-alive timer was off during the transfer.
    ASSERT_GE(f.view.timer.size(), 3u);
    EXPECT_EQ(f.view.timer[f.view.timer.size() - 2], false);
    EXPECT_EQ(f.view.timer.back(), true);
    f.client.FtpClient->Noop();   // the session is still in step
    test::RemoveFile(s.vsftpd.home, "out/" + name);

    // An abort asked for while nothing runs has no effect on the next transfer.
    test::PutFile(s.vsftpd.home, "out/" + name, "small");
    f.view.onStatus = nullptr;
    f.client.AbortRequested = true;
    f.client.FtpClient->Get("out/" + name, f.folder / (name + "2"), false);
    test::RemoveFile(s.vsftpd.home, "out/" + name);
}

TEST(FtpSession, SpeedCountsWholeMillisecondsSoTheFirstOneShowsZero) {
    using namespace std::chrono;
    struct Case {
        double previous;
        std::int64_t bytes;
        steady_clock::duration elapsed;
        const char* shown;
    } cases[] = {
        {0, 94060, microseconds(200), "0.00 KB/s"},   // the first event of a transfer
        {0, 94060, microseconds(700), "0.00 KB/s"},
        {0, 94060, microseconds(999), "0.00 KB/s"},
        {5, 100, nanoseconds(0), "5.00 KB/s"},       // no time: the last speed stays
        {0, 1024, milliseconds(1), "1000.00 KB/s"},
        {0, 1024, microseconds(1999), "1000.00 KB/s"},
        {0, 4096, seconds(2), "2.00 KB/s"},
        {0, std::int64_t{1024} * 1024 * 100, hours(20), "1.42 KB/s"},   // longer than a 16-bit second count
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatTransferSpeed(TransferSpeedAfter(c.previous, c.bytes, c.elapsed)), c.shown) << c.shown;
}

TEST(FtpSession, UploadAnnouncesItsSizeAndSpeedStartsAtZero) {
    SessionFixture f(0);
    FtpClient sender;
    f.client.ExpectedSize = 1234;
    FtpWorkBegin(f.client, FtpWorkMode::Read, 0);
    EXPECT_EQ(f.view.progress.back(), "0/1234");
    EXPECT_FALSE(f.client.KeepAliveOn);
    FtpWorkEnd(f.client, FtpWorkMode::Read);
    FtpWorkBegin(f.client, FtpWorkMode::Write, 500);
    EXPECT_EQ(f.view.progress.back(), "0/500");
    f.client.TransferStart = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    FtpWork(f.client, sender, FtpWorkMode::Write, 4096);
    EXPECT_EQ(f.view.status.back(), "Uploade speed 2.00 KB/s");
    EXPECT_EQ(FormatTransferSpeed(1234.567), "1234.57 KB/s");
    // The first tick of an empty upload after a download end takes 0.
    FtpWorkEnd(f.client, FtpWorkMode::Write);
    FtpWorkBegin(f.client, FtpWorkMode::Write, 0);
    EXPECT_EQ(f.view.progress.back(), "0/0");
}

TEST(FtpSession, DroppedTransferGivesASocketErrorAndDisconnectInsideATransferIsSafe) {
    {
        test::PrivateFtpServer server({"--drop-retr-after", "100000"});
        test::PutFile(server.home, "out/big.bin", test::NoiseBytes(2 * 1024 * 1024));
        SessionFixture f(server.port);
        ASSERT_TRUE(ConnectFtp(f.client));
        std::string error;
        try {
            f.client.FtpClient->Get("out/big.bin", f.folder / "big.bin", false);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error.rfind("Socket Error # ", 0), 0u) << error;
        EXPECT_FALSE(f.client.TransferActive);
        Timer2Timer(f.client);   // the server closed the session: the tick only stops the keep-alive
        EXPECT_FALSE(f.client.KeepAliveOn);
    }
    {
        // A disconnect from inside the transfer (a menu command run by the
        // event servicing) ends it without freeing the client under it.
        const auto& s = TestServices();
        const std::string name = test::UniqueName("session-drop");
        test::PutFile(s.vsftpd.home, "out/" + name, test::NoiseBytes(20 * 1024 * 1024));
        SessionFixture f(s.vsftpd.port);
        ASSERT_TRUE(ConnectFtp(f.client));
        f.view.onStatus = [&](const std::string& text) {
            if (text.starts_with("Download speed ") && f.client.FtpClient) DisconnectFtp(f.client);
        };
        FtpClient* ftp = f.client.FtpClient.get();
        EXPECT_THROW(ftp->Get("out/" + name, f.folder / name, false), std::exception);
        EXPECT_FALSE(f.client.FtpClient);
        EXPECT_FALSE(f.client.TransferActive);
        test::RemoveFile(s.vsftpd.home, "out/" + name);
    }
}

} // namespace
} // namespace mv
