// The FTP client against the real loopback servers (operations, events,
// trace, faults injected by pyftpdlib) and against a tiny scripted server in
// this file for replies no real server sends.

#include "platform/ftp/ftp_client.h"
#include "tests/support/peak_memory.h"
#include "tests/support/services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace mv {
namespace {

using namespace std::chrono_literals;
using test::TestServices;

// A file that cannot be opened yields an empty string, since nothing is extracted from the
// unopened buffer.
std::string ReadLocal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode writes bytes without newline translation; the temporary stream flushes and closes at
// the end of the statement.
void WriteLocal(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Bounds every blocking call of a test: the hook throws after the deadline.
ServiceHook Deadline(std::chrono::seconds limit = 20s) {
    // The end time is fixed when the hook is built, so a Recorder's 20 seconds run from its
    // construction and cover the whole test.
    auto end = std::chrono::steady_clock::now() + limit;
    return [end] {
        if (std::chrono::steady_clock::now() > end) throw std::runtime_error("test deadline passed");
    };
}

// A client set up for one server, recording its events.
struct Recorder {
    FtpClient ftp;
    std::vector<std::string> status;
    std::vector<std::string> trace;
    std::vector<std::string> work;   // "begin R 0", "work R 12", "end R"
    int disconnected = 0;

    // Each handler captures this, so a Recorder must stay where it was built: a copy would keep
    // appending to the original's vectors.
    Recorder(int port, const std::string& user, const std::string& password, bool passive = true) {
        ftp.Host = "127.0.0.1";
        ftp.Port = port;
        ftp.User = user;
        ftp.Password = password;
        ftp.Passive = passive;
        ftp.Hook = Deadline();
        ftp.OnStatus = [this](const std::string& s) { status.push_back(s); };
        ftp.OnDisconnected = [this] { ++disconnected; };
        ftp.OnTrace = [this](FtpTraceKind k, std::string_view b) {
            // The table is indexed by the trace kind's integer value; the bytes follow the prefix,
            // so a sent command appears as "Sent: TYPE A\r\n".
            static const char* names[] = {"Sent: ", "Recv: ", "Connected.", "Disconnected."};
            trace.push_back(names[static_cast<int>(k)] + std::string(b));
        };
        auto m = [](FtpWorkMode mode) { return mode == FtpWorkMode::Read ? "R" : "W"; };
        ftp.OnWorkBegin = [this, m](FtpWorkMode mode, std::int64_t total) {
            work.push_back(std::string("begin ") + m(mode) + " " + std::to_string(total));
        };
        ftp.OnWork = [this, m](FtpWorkMode mode, std::int64_t n) {
            work.push_back(std::string("work ") + m(mode) + " " + std::to_string(n));
        };
        ftp.OnWorkEnd = [this, m](FtpWorkMode mode) { work.push_back(std::string("end ") + m(mode)); };
    }
    explicit Recorder(const test::FtpServer& server, bool passive = true)
        : Recorder(server.port, TestServices().ftpUser, TestServices().ftpPassword, passive) {}

    // Substring match over every entry, so a prefix such as "Recv: 220" matches a full reply line.
    bool Traced(const std::string& text) const {
        for (const auto& t : trace)
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
};

// A call that returns normally gives "(no error)", which several tests compare against to detect
// success.
template <class F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// ---------------------------------------------------------------------------
// Real servers

class FtpClientOnServer : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
protected:
    // An unknown name gives a default server whose port 0 makes the test skip.
    test::FtpServer Server() const {
        for (const auto& s : TestServices().FtpServers())
            if (s.name == std::get<0>(GetParam())) return s;
        return {};
    }
    bool Passive() const { return std::get<1>(GetParam()); }
};

TEST_P(FtpClientOnServer, EveryOperationOfTheCycles) {
    test::FtpServer server = Server();
    if (server.port == 0) GTEST_SKIP() << "server not installed";
    test::ScratchFolder local;
    const std::string name = test::UniqueName("ops");
    const std::string content = test::NoiseBytes(200000);
    // The file is placed directly in the server's home folder, so the client's view of it can be
    // checked against known bytes.
    test::PutFile(server.home, "out/" + name, content);

    Recorder r(server, Passive());
    r.ftp.Connect();
    ASSERT_TRUE(r.ftp.Connected());
    EXPECT_EQ(r.status, (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected."}));
    EXPECT_EQ(r.ftp.RetrieveCurrentDir(), "/");

    r.ftp.ChangeDir("out");
    EXPECT_EQ(r.ftp.RetrieveCurrentDir(), "/out");
    r.ftp.ChangeDirUp();
    EXPECT_EQ(r.ftp.RetrieveCurrentDir(), "/");

    auto lines = r.ftp.List("out");
    bool listed = false;
    // A line counts only for a regular file (leading '-') whose last field is the name.
    for (const auto& l : lines) listed = listed || (l.size() > name.size() && l.ends_with(" " + name) && l[0] == '-');
    EXPECT_TRUE(listed);
    EXPECT_EQ(r.ftp.Size("out/" + name), 200000);
    // A missing file gives -1 rather than an exception.
    EXPECT_EQ(r.ftp.Size("out/no-such-" + name), -1);

    r.work.clear();
    r.ftp.Get("out/" + name, local / name, false);
    EXPECT_EQ(ReadLocal(local / name), content);
    ASSERT_GE(r.work.size(), 3u);
    // A download starts with total 0, and its last progress event before the end carries all
    // 200000 bytes.
    EXPECT_EQ(r.work.front(), "begin R 0");
    EXPECT_EQ(r.work[r.work.size() - 2], "work R 200000");
    EXPECT_EQ(r.work.back(), "end R");

    r.work.clear();
    r.ftp.Put(local / name, "tmp/" + name);
    // An upload's total is the local file's size.
    EXPECT_EQ(r.work.front(), "begin W 200000");
    EXPECT_EQ(r.work.back(), "end W");
    r.ftp.Rename("tmp/" + name, "in/" + name);
    EXPECT_EQ(test::ReadFile(server.home, "in/" + name), content);
    r.ftp.Delete("in/" + name);
    r.ftp.Delete("out/" + name);
    EXPECT_FALSE(test::FileExists(server.home, "in/" + name));
    // Deleting the file again must be refused with an exception.
    EXPECT_NE(ErrorOf([&] { r.ftp.Delete("in/" + name); }), "(no error)");

    r.ftp.Noop();
    r.trace.clear();
    r.ftp.SetTransferType(FtpTransferType::Binary);   // already binary: nothing sent
    EXPECT_TRUE(r.trace.empty());
    r.ftp.SetTransferType(FtpTransferType::Ascii);
    EXPECT_TRUE(r.Traced("Sent: TYPE A\r\n"));
    EXPECT_FALSE(r.ftp.CommandInProgress());

    r.status.clear();
    r.ftp.Disconnect();
    EXPECT_FALSE(r.ftp.Connected());
    EXPECT_EQ(r.status, (std::vector<std::string>{"Disconnecting from 127.0.0.1.", "Disconnected."}));
    EXPECT_EQ(r.disconnected, 1);
    EXPECT_EQ(r.trace.back(), "Disconnected.");
    // After Disconnect a command fails at the socket, before any FTP reply is involved.
    EXPECT_EQ(ErrorOf([&] { r.ftp.Noop(); }).rfind("Socket Error # ", 0), 0u);
}

// Each server runs in passive and active mode. Hyphens are dropped because test names allow only
// letters, digits and underscores, so pure-ftpd with true becomes pureftpdPassive.
INSTANTIATE_TEST_SUITE_P(Servers, FtpClientOnServer,
                         ::testing::Combine(::testing::Values("pyftpdlib", "vsftpd", "pure-ftpd"), ::testing::Bool()),
                         [](const auto& info) {
                             std::string n = std::get<0>(info.param);
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n + (std::get<1>(info.param) ? "Passive" : "Active");
                         });

TEST(FtpClient, LoginTraceAndRefusals) {
    const auto& s = TestServices();
    Recorder r(s.pyftpd);
    // Set before Connect, so the login itself sends TYPE A.
    r.ftp.TransferType = FtpTransferType::Ascii;
    r.ftp.Connect();
    // The connect event is traced before the greeting is received.
    EXPECT_EQ(r.trace.front(), "Connected.");
    EXPECT_TRUE(r.Traced("Recv: 220"));
    EXPECT_TRUE(r.Traced("Sent: USER " + s.ftpUser + "\r\n"));
    EXPECT_TRUE(r.Traced("Sent: PASS " + s.ftpPassword + "\r\n"));   // masked by the trace view, not here
    EXPECT_TRUE(r.Traced("Sent: TYPE A\r\n"));
    EXPECT_TRUE(r.Traced("Sent: SYST\r\n"));

    // A refusal carries the last line of the reply, without its code.
    EXPECT_EQ(ErrorOf([&] { r.ftp.ChangeDir("no-such-folder"); }), "No such file or directory.");
    try {
        r.ftp.Rename("tmp/missing", "in/missing");
        FAIL();
    } catch (const EFtpReplyError& e) {
        // Code() carries the numeric reply code.
        EXPECT_EQ(e.Code(), 550);
    }
    // A command that would carry a second one is refused before it is sent.
    r.trace.clear();
    // A CR LF or a NUL in an argument would split it into a second command line.
    EXPECT_EQ(ErrorOf([&] { r.ftp.Delete("a\r\nDELE b"); }), "Invalid character in FTP command.");
    EXPECT_EQ(ErrorOf([&] { r.ftp.Delete(std::string("a\0b", 3)); }), "Invalid character in FTP command.");
    EXPECT_TRUE(r.trace.empty());
    r.ftp.Noop();   // the session is still in step

    // Built on the same server with a bad password, so only the authentication step differs.
    Recorder wrong(s.pyftpd.port, s.ftpUser, "wrong-password");
    EXPECT_EQ(ErrorOf([&] { wrong.ftp.Connect(); }), "Authentication failed.");
    EXPECT_TRUE(wrong.ftp.Connected());   // the caller closes it
}

TEST(FtpClient, ResolvingStatusOnlyForNames) {
    Recorder r(TestServices().vsftpd);
    // A name instead of the address is the only case that adds the Resolving status line.
    r.ftp.Host = "localhost";
    r.ftp.Connect();
    EXPECT_EQ(r.status, (std::vector<std::string>{"Resolving hostname localhost.", "Connecting to 127.0.0.1.",
                                                  "Connected."}));
}

TEST(FtpClient, DestinationFileAlreadyExists) {
    const auto& s = TestServices();
    test::ScratchFolder local;
    const std::string name = test::UniqueName("exists");
    test::PutFile(s.pyftpd.home, "out/" + name, "new content");
    WriteLocal(local / name, "old");
    Recorder r(s.pyftpd);
    r.ftp.Connect();
    r.trace.clear();
    // With overwrite false, an existing local file stops Get before any command is sent and leaves
    // the file as it was.
    EXPECT_EQ(ErrorOf([&] { r.ftp.Get("out/" + name, local / name, false); }), "Destination file already exists.");
    EXPECT_TRUE(r.trace.empty());   // nothing was sent
    EXPECT_EQ(ReadLocal(local / name), "old");
    r.ftp.Get("out/" + name, local / name, true);
    EXPECT_EQ(ReadLocal(local / name), "new content");
    test::RemoveFile(s.pyftpd.home, "out/" + name);
}

TEST(FtpClient, AbortFromTheProgressEventEndsTheTransferAndKeepsTheSession) {
    const auto& s = TestServices();
    test::ScratchFolder local;
    const std::string name = test::UniqueName("abort");
    test::PutFile(s.vsftpd.home, "out/" + name, test::NoiseBytes(20 * 1024 * 1024));
    Recorder r(s.vsftpd);
    r.ftp.Connect();
    std::int64_t lastSeen = 0;
    r.ftp.OnWork = [&](FtpWorkMode, std::int64_t n) {
        lastSeen = n;
        // Abort runs inside the progress callback, on the thread running Get; the 100000 threshold
        // stops the transfer long before the 20 MiB end.
        if (n > 100000) r.ftp.Abort();
    };
    bool ended = false;
    r.ftp.OnWorkEnd = [&](FtpWorkMode) { ended = true; };
    EXPECT_EQ(ErrorOf([&] { r.ftp.Get("out/" + name, local / name, false); }), "Transfer aborted.");
    EXPECT_TRUE(ended);
    EXPECT_FALSE(r.ftp.TransferInProgress());
    EXPECT_LT(lastSeen, 20 * 1024 * 1024);
    EXPECT_TRUE(r.Traced("Sent: ABOR\r\n"));
    // The replies of the aborted transfer were read: the next one is NOOP's.
    r.ftp.Noop();
    EXPECT_EQ(r.ftp.LastReply().Code, 200);
    // The server's file is untouched: only the local copy was cut short.
    EXPECT_EQ(r.ftp.Size("out/" + name), 20 * 1024 * 1024);
    test::RemoveFile(s.vsftpd.home, "out/" + name);

    r.ftp.Abort();   // nothing runs: nothing is sent
    EXPECT_EQ(r.ftp.RetrieveCurrentDir(), "/");
}

TEST(FtpClient, ServerFaultsDuringTransfers) {
    struct Case {
        std::vector<std::string> faults;
        bool upload;
        const char* startsWith;
    } cases[] = {
        {{"--drop-retr-after", "50000"}, false, "Socket Error # "},
        {{"--drop-retr-after", "50000", "--drop-mode", "rst"}, false, "Socket Error # "},
        {{"--drop-retr-after", "50000", "--drop-mode", "426"}, false, "Connection closed; transfer aborted"},
        {{"--drop-stor-after", "50000"}, true, "Socket Error # "},
    };
    for (const auto& c : cases) {
        // The label is the fault option and its drop mode, index 3, or "close" when no mode is
        // given.
        SCOPED_TRACE(c.faults[0] + " " + (c.faults.size() > 2 ? c.faults[3] : "close"));
        // Each case starts its own server with these options, so a dropped connection cannot reach
        // the next case.
        test::PrivateFtpServer server(c.faults);
        test::ScratchFolder local;
        const std::string content = test::NoiseBytes(3 * 1024 * 1024);
        test::PutFile(server.home, "out/big.bin", content);
        WriteLocal(local / "up.bin", content);
        Recorder r(server);
        r.ftp.Connect();
        std::string error = ErrorOf([&] {
            if (c.upload)
                r.ftp.Put(local / "up.bin", "tmp/up.bin");
            else
                r.ftp.Get("out/big.bin", local / "down.bin", false);
        });
        // rfind at position 0 tests for a prefix. The 426 mode ends with the server's reply text
        // rather than a socket error.
        EXPECT_EQ(error.rfind(c.startsWith, 0), 0u) << error;
        EXPECT_FALSE(r.ftp.TransferInProgress());
        // The end event fires even when the transfer fails.
        EXPECT_EQ(r.work.back(), c.upload ? "end W" : "end R");
        if (!c.upload) EXPECT_LT(ReadLocal(local / "down.bin").size(), content.size());   // kept, partial
    }
}

TEST(FtpClient, ListingIsBoundedFarAboveAnyRealFolder) {
    {
        test::PrivateFtpServer server({"--list-lines", "100000"});
        Recorder r(server);
        r.ftp.Connect();
        auto lines = r.ftp.List("out/*.*");
        // 100000 lines stay under the bound and come back whole.
        ASSERT_EQ(lines.size(), 100000u);
        EXPECT_EQ(lines.back(), "-rw-r--r--   1 edi      edi            10 Jan 01  2020 f00099999.txt");
    }
    // A server that lists without end: the client stops it and holds no
    // more than the bound.
    test::PrivateFtpServer server({"--list-lines", "-1"});
    Recorder r(server);
    r.ftp.Connect();
    test::PeakMemory memory;
    EXPECT_EQ(ErrorOf([&] { r.ftp.List("out/*.*"); }), "The listing from the FTP server is too long.");
    // The 256 MiB ceiling shows the client stops at its byte bound instead of buffering an endless
    // listing.
    EXPECT_LT(memory.Growth(), std::int64_t{256} << 20);
    // The client sends ABOR on the control connection to end the transfer it no longer wants.
    EXPECT_TRUE(r.Traced("Sent: ABOR"));
    EXPECT_EQ(r.work.back(), "end R");
    r.ftp.Noop();   // still in step
}

// Each line without its line end; empty lines are no entries.
TEST(ListingLines, KeepsEveryLineThatHoldsSomething) {
    // Only the CR right before a line end is removed, so "x\r\r\n" keeps one CR, and a final lone
    // "\r" counts as empty.
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb c\n", {"a", "b c"}},
        {"\n\r\n\n\r\na\n\n", {"a"}},
        {"no line end", {"no line end"}},
        {"x\r\r\n y \n", {"x\r", " y "}},
        {"", {}},
        {"\r", {}},
    };
    for (const auto& c : cases) {
        const ListingLines lines(c.text);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines) << c.text;
        EXPECT_EQ(lines.size(), c.lines.size()) << c.text;
    }
}

// A listing of the most bytes a server may send, in the shortest lines
// there are: held in a small multiple of its bytes, where a string a line
// took gigabytes.
TEST(ListingLines, ShortLinesTakeASmallMultipleOfTheListingsBytes) {
    // The loop fills the client's listing limit with whole copies of one line pattern.
    const std::size_t bytes = FtpClient::kMaxListingBytes;
    for (const std::string line : {"\n", "\r\n", "x\n"}) {
        std::string text;
        text.reserve(bytes);
        while (text.size() + line.size() <= bytes) text += line;
        // The first two patterns hold only empty lines and give no entries; "x\n" gives one entry
        // for every two bytes.
        const std::size_t count = line == "x\n" ? text.size() / line.size() : 0;
        test::PeakMemory memory;
        const ListingLines lines(std::move(text));
        // Growth must stay under three times the text, which one std::string per entry would far
        // exceed.
        EXPECT_LT(memory.Growth(), static_cast<std::int64_t>(3 * bytes)) << ::testing::PrintToString(line);
        EXPECT_EQ(lines.size(), count) << ::testing::PrintToString(line);
    }
}

// "450 No files found" is how some servers list an empty folder: an empty
// listing, in either mode. Any other refusal still fails. Either way the
// session stays in step.
TEST(FtpClient, ListAnswered450IsAnEmptyListing) {
    const struct {
        const char* code;
        bool passive;
        const char* error;
    } cases[] = {
        {"450", true, nullptr},
        {"450", false, nullptr},
        {"550", true, "LIST refused (fault injection)."},
        {"451", false, "LIST refused (fault injection)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + (c.passive ? " passive" : " active"));
        // The private server answers LIST with the given code.
        test::PrivateFtpServer server({"--refuse", std::string("LIST=") + c.code});
        test::PutFile(server.home, "out/a.txt", "a");
        Recorder r(server, c.passive);
        r.ftp.Connect();
        if (c.error) EXPECT_EQ(ErrorOf([&] { r.ftp.List("out"); }), c.error);
        else EXPECT_TRUE(r.ftp.List("out").empty());
        // A correct SIZE answer afterwards shows the LIST reply, refused or empty, was fully read.
        EXPECT_EQ(r.ftp.Size("out/a.txt"), 1);   // still in step
    }
}

// ---------------------------------------------------------------------------
// A scripted server for replies the real ones never give.

class FakeFtpServer {
public:
    using Script = std::function<void(FakeFtpServer&, TcpConnection&)>;

    // The listener's hook, and later the connection's, cancel on stop_, so a blocked Accept or
    // read ends once the destructor sets it.
    explicit FakeFtpServer(Script script) : listener_([this] { StopCheck(listener_.Cancel()); }) {
        // Listening starts before the thread, so Port() is valid as soon as the constructor
        // returns.
        listener_.Listen("127.0.0.1");
        thread_ = std::thread([this, script] {
            try {
                TcpConnection c = listener_.Accept();
                c.SetServiceHook([this, &c] { StopCheck(c.Cancel()); });
                script(*this, c);
            } catch (const std::exception&) {
                // the client went away or the test ended: the script stops
            }
        });
    }
    ~FakeFtpServer() {
        // stop_ must be set before join, or a script blocked on a read would never return.
        stop_ = true;
        thread_.join();
    }
    int Port() const { return listener_.Port(); }

    // Reads one command, records it, and answers it.
    std::string Answer(TcpConnection& c, const std::string& reply) {
        std::string command = c.ReceiveLine();
        {
            // Commands() reads this list from the test thread while the script thread appends to
            // it.
            std::lock_guard lock(mutex_);
            commands_.push_back(command);
        }
        if (!reply.empty()) c.SendAll(reply);
        return command;
    }
    // Greets, then answers four commands in turn with the replies a client expects for USER, PASS,
    // TYPE and SYST.
    void Login(TcpConnection& c) {
        c.SendAll("220 fake\r\n");
        Answer(c, "331 pass\r\n");
        Answer(c, "230 in\r\n");
        Answer(c, "200 type\r\n");
        Answer(c, "215 UNIX\r\n");
    }
    std::vector<std::string> Commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    void StopCheck(CancelFlag& flag) {
        if (stop_) flag.Set();
    }
    TcpListener listener_;
    // Written by the test thread and read by the hooks on the server thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> commands_;
};

TEST(FtpClient, BadServerInputGivesAClearErrorAndClosesTheConnection) {
    struct Case {
        const char* name;
        FakeFtpServer::Script script;
        const char* startsWith;
    } cases[] = {
        {"closes during the greeting", [](FakeFtpServer&, TcpConnection& c) { c.SendAll("220-wel"); },
         "Socket Error # "},
        {"garbled greeting", [](FakeFtpServer&, TcpConnection& c) { c.SendAll("HTTP/1.1 400 Bad\r\n"); },
         "Invalid reply from the FTP server: \"HTTP/1.1 400 Bad\""},
        {"overlong reply line",
         [](FakeFtpServer&, TcpConnection& c) {
             // 100000 characters without a line end exceed the reply-line limit. The sleep keeps
             // the connection open, so the client fails on length rather than on close.
             c.SendAll("220 " + std::string(100000, 'x'));
             std::this_thread::sleep_for(200ms);
         },
         "Reply line from the FTP server is too long."},
        {"refused greeting", [](FakeFtpServer&, TcpConnection& c) { c.SendAll("421 busy\r\n"); }, "busy"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server(c.script);
        Recorder r(server.Port(), "u", "p");
        std::string error = ErrorOf([&] { r.ftp.Connect(); });
        EXPECT_EQ(error.rfind(c.startsWith, 0), 0u) << error;
        // A 421 greeting is a well-formed refusal and is left out of the closed-connection check.
        if (std::string(c.name) != "refused greeting") EXPECT_FALSE(r.ftp.Connected());
    }
}

TEST(FtpClient, LoginRulesOfTheFakeServer) {
    // The answers a server may give to the login, and the commands the
    // client sends for them. TYPE later in the session takes the same
    // answer as at the login. After each login CDUP with 200 is a failure
    // and PWD without quotes is an empty folder.
    const struct Case {
        const char* what;
        std::vector<std::string> login;   // the greeting, then one answer a command up to TYPE
        std::string syst;
        std::vector<std::string> commands;
    } cases[] = {
        {"USER answered 230: no PASS; SYST 500 is fine",
         {"220 fake", "230 no password needed", "200 type"},
         "500 SYST not understood",
         {"USER u", "TYPE I", "SYST"}},
        {"greeting 230: logged in already",
         {"230 welcome, you are logged in", "200 type"},
         "215 UNIX",
         {"TYPE I", "SYST"}},
        {"USER answered 200: no password wanted",
         {"220 fake", "200 user ok", "200 type"},
         "215 UNIX",
         {"USER u", "TYPE I", "SYST"}},
        {"TYPE answered 226", {"220 fake", "331 pass", "230 in", "226 type set"}, "215 UNIX",
         {"USER u", "PASS secret", "TYPE I", "SYST"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replays the login answers, then SYST, then the TYPE answer again, then 200 to CDUP and a
        // 257 with no quoted path.
        FakeFtpServer server([&c](FakeFtpServer& s, TcpConnection& conn) {
            conn.SendAll(c.login[0] + "\r\n");
            for (std::size_t i = 1; i < c.login.size(); ++i) s.Answer(conn, c.login[i] + "\r\n");
            s.Answer(conn, c.syst + "\r\n");
            s.Answer(conn, c.login.back() + "\r\n");   // TYPE A
            s.Answer(conn, "200 CDUP ok\r\n");
            s.Answer(conn, "257 no quotes\r\n");
            // Blocks until the destructor's stop cancels the read, so the connection stays open
            // for the client's last command.
            conn.ReceiveLine();
        });
        Recorder r(server.Port(), "u", "secret");
        const std::string login = ErrorOf([&] { r.ftp.Connect(); });
        EXPECT_EQ(login, "(no error)");
        if (login != "(no error)") continue;
        r.ftp.SetTransferType(FtpTransferType::Ascii);
        EXPECT_EQ(ErrorOf([&] { r.ftp.ChangeDirUp(); }), "CDUP ok");
        EXPECT_EQ(r.ftp.RetrieveCurrentDir(), "");
        std::vector<std::string> commands = c.commands;
        // Every case ends with the same three commands sent after the login.
        commands.insert(commands.end(), {"TYPE A", "CDUP", "PWD"});
        EXPECT_EQ(server.Commands(), commands);
    }
}

TEST(FtpClient, PassiveDataGoesToTheControlHostWhateverThePasvReplyNames) {
    FakeFtpServer server([](FakeFtpServer& s, TcpConnection& c) {
        s.Login(c);
        TcpListener data;
        data.Listen("127.0.0.1");
        // p is sent as p/256 and p%256, so port 50000 becomes 195,80.
        int p = data.Port();
        // A PASV reply that names another host: the client must not go there.
        s.Answer(c, "227 Entering Passive Mode (10,9,9,9," + std::to_string(p / 256) + "," +
                        std::to_string(p % 256) + ").\r\n");
        s.Answer(c, "150 here\r\n");
        TcpConnection d = data.Accept();
        // "b c.txt" checks that a name with a space stays in one listing line.
        d.SendAll("-rw-r--r-- 1 u g 3 Jan 01 2020 a.txt\r\n-rw-r--r-- 1 u g 3 Jan 01 2020 b c.txt\r\n");
        d.Close();
        c.SendAll("226 done\r\n");
        s.Answer(c, "227 Entering Passive Mode\r\n");   // no numbers
        s.Answer(c, "200 ok\r\n");
        // Holds the connection open for the NOOP that follows.
        c.ReceiveLine();
    });
    Recorder r(server.Port(), "u", "p");
    r.ftp.Connect();
    EXPECT_THAT(r.ftp.List("out/*.*"), ::testing::ElementsAre("-rw-r--r-- 1 u g 3 Jan 01 2020 a.txt",
                                                              "-rw-r--r-- 1 u g 3 Jan 01 2020 b c.txt"));
    std::string error = ErrorOf([&] { r.ftp.List("out"); });
    EXPECT_EQ(error.rfind("Invalid PASV reply from the FTP server", 0), 0u) << error;
    r.ftp.Noop();   // a bad PASV reply leaves the session in step
}

TEST(FtpClient, ActiveModeServerThatNeverConnectsEndsWithItsReply) {
    FakeFtpServer server([](FakeFtpServer& s, TcpConnection& c) {
        s.Login(c);
        s.Answer(c, "200 PORT ok\r\n");
        // After 150 the server never connects; the later 425 is what ends the client's wait for
        // data.
        s.Answer(c, "150 opening\r\n");
        std::this_thread::sleep_for(200ms);
        c.SendAll("425 Can't open data connection.\r\n");
        s.Answer(c, "200 ok\r\n");
        c.ReceiveLine();
    });
    Recorder r(server.Port(), "u", "p", false);
    r.ftp.Connect();
    EXPECT_EQ(ErrorOf([&] { r.ftp.List("out"); }), "Can't open data connection.");
    r.ftp.Noop();
    auto commands = server.Commands();
    // Commands 0 to 3 are the login. PORT with the loopback address comes at index 4, and LIST at
    // 5.
    ASSERT_GE(commands.size(), 6u);
    EXPECT_EQ(commands[4].rfind("PORT 127,0,0,1,", 0), 0u) << commands[4];
    EXPECT_EQ(commands[5], "LIST out");
}

} // namespace
} // namespace mv
