// The FTP client against real servers (pyftpdlib, vsftpd, pure-ftpd when
// present) on 127.0.0.1, directly in passive and active mode and through
// every SOCKS proxy the loopback services offer. One session script runs
// every operation the transfer cycles use on each server and route; the
// fault tables use private pyftpdlib servers that refuse a command or drop
// the connection in the middle of a transfer.
#include "platform/ftp/ftp_client.h"
#include "tests/support/services.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace mv {
namespace {

using namespace mv::test;

// How the client reaches the server.
struct Route {
    // Shown in test names and in gtest's printout through PrintTo below.
    std::string name;
    bool passive = true;
    SocksVersion version = SocksVersion::None;
    // A pointer to the Services member that holds the proxy's port; null means the client connects
    // directly and no proxy settings are set.
    int Services::*proxyPort = nullptr;
    bool authentication = false;
    // The SshSocks4AName route sets "localhost" here, so it is the only route that gives the
    // client a host name instead of an address.
    std::string host = "127.0.0.1";  // the server's host as configured
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

// Built once on first call and returned by reference, so RouteNamed can hand out references that
// stay valid for the whole run.
const std::vector<Route>& Routes() {
    static const std::vector<Route> routes = {
        {"Passive", true},
        {"Active", false},
        {"DanteSocks4", true, SocksVersion::Socks4, &Services::dantePort},
        {"DanteSocks5", true, SocksVersion::Socks5, &Services::dantePort},
        {"DanteSocks5Login", true, SocksVersion::Socks5, &Services::danteAuthPort, true},
        {"MicrosocksSocks5", true, SocksVersion::Socks5, &Services::microsocksPort},
        {"MicrosocksSocks5Login", true, SocksVersion::Socks5, &Services::microsocksAuthPort, true},
        {"SshSocks4AName", true, SocksVersion::Socks4A, &Services::sshSocksPort, false, "localhost"},
    };
    return routes;
}

// The control dialogue, for the message of a failing test (with the
// timestamps of the client side, to compare with the server's log).
std::shared_ptr<std::string> Record(FtpClient& client) {
    auto dialogue = std::make_shared<std::string>();
    // The lambda captures the shared pointer, so the text stays alive as long as the client keeps
    // the callback, even after the caller drops its copy.
    client.OnTrace = [dialogue](FtpTraceKind kind, std::string_view bytes) {
        auto now = std::chrono::system_clock::now().time_since_epoch();
        // Keeps only the last five digits of the millisecond clock: seconds within a 100 s window
        // plus milliseconds, e.g. 1712345678901 ms prints as 78901.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 100000;
        *dialogue += std::to_string(ms) + (kind == FtpTraceKind::Sent ? " > " : kind == FtpTraceKind::Recv ? " < " : " * ");
        dialogue->append(bytes);
        // Adds a line end only when the traced bytes lack one, so each sent or received piece
        // takes exactly one line of the dump.
        if (!dialogue->ends_with('\n'))
            *dialogue += '\n';
    };
    return dialogue;
}

std::unique_ptr<FtpClient> MakeClient(const FtpServer& server, const Route& route) {
    const Services& s = TestServices();
    auto client = std::make_unique<FtpClient>();
    client->Host = route.host;
    client->Port = server.port;
    client->User = s.ftpUser;
    client->Password = s.ftpPassword;
    client->Passive = route.passive;
    if (route.proxyPort) {
        client->Proxy.Version = route.version;
        client->Proxy.Host = "127.0.0.1";
        // Reads the port through the member pointer, e.g. &Services::dantePort gives s.dantePort.
        client->Proxy.Port = s.*route.proxyPort;
        client->Proxy.Authentication = route.authentication;
        client->Proxy.User = s.proxyUser;
        client->Proxy.Password = s.proxyPassword;
    }
    return client;
}

// Looks the server up by name among the installed ones; nullopt lets the caller skip or fail when
// that server is absent.
std::optional<FtpServer> SharedServer(const std::string& name) {
    for (const FtpServer& server : TestServices().FtpServers())
        if (server.name == name)
            return server;
    return std::nullopt;
}

void WriteLocal(const std::string& path, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next line reads or uploads it.
    std::ofstream(path, std::ios::binary) << content;
}

std::string ReadLocal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Matches regular-file lines of a Unix-style listing whose last field is the name. The leading
// space before the name rejects a longer name that ends the same way, e.g. "xmatrix.bin" when name
// is "matrix.bin".
bool ListsFile(const ListingLines& listing, const std::string& name) {
    return std::any_of(listing.begin(), listing.end(), [&](std::string_view line) {
        return line.starts_with("-") && line.size() > name.size() && line.ends_with(" " + name);
    });
}

// The server's reply text an operation fails with.
template <typename Operation>
std::string ReplyErrorOf(Operation operation, int* code = nullptr) {
    try {
        // Any exception other than EFtpReplyError passes through to the test.
        operation();
    } catch (const EFtpReplyError& e) {
        if (code)
            *code = e.Code();
        return e.what();
    }
    // A sentinel the tests compare against, so a call that succeeds shows up as a failed
    // expectation instead of passing silently.
    return "(no error)";
}

class ServersFtpMatrix : public ::testing::TestWithParam<std::tuple<std::string, Route>> {
protected:
    // Every operation of the receive and send cycles, in their order.
    void RunSessionScript();

    std::string serverName_;
    std::optional<FtpServer> server_;
    std::unique_ptr<FtpClient> client_;
    ScratchFolder local_;
    // Unique names keep runs of different servers and routes from finding each other's files in a
    // server's folders.
    const std::string name_ = UniqueName("matrix", ".bin");
    const std::string text_ = UniqueName("matrix", ".txt");
    const std::string waiting_ = NoiseBytes(300'000, 7);
    const std::string outgoing_ = NoiseBytes(200'000, 8);
    // Stays -1 until OnWork fires, so a download that reports no progress fails the check against
    // the file size.
    std::int64_t lastWork_ = -1;
};

TEST_P(ServersFtpMatrix, EveryOperationOfTheCycles) {
    const Route& route = std::get<1>(GetParam());
    serverName_ = std::get<0>(GetParam());
    server_ = SharedServer(serverName_);
    if (!server_)
        GTEST_SKIP() << serverName_ << " is not installed";
    PutFile(server_->home, "out/" + name_, waiting_);
    PutFile(server_->home, "out/" + text_, "line one\nline two\n");
    WriteLocal(local_ / "up.bin", outgoing_);

    client_ = MakeClient(*server_, route);
    std::vector<std::string> statuses;
    int begins = 0, ends = 0;
    client_->OnStatus = [&](const std::string& t) { statuses.push_back(t); };
    client_->OnWorkBegin = [&](FtpWorkMode, std::int64_t) { ++begins; };
    client_->OnWork = [&](FtpWorkMode, std::int64_t bytes) { lastWork_ = bytes; };
    client_->OnWorkEnd = [&](FtpWorkMode) { ++ends; };
    auto dialogue = Record(*client_);

    client_->Connect();
    ASSERT_TRUE(client_->Connected());
    try {
        RunSessionScript();
    } catch (const std::exception& e) {
        // Any exception from the script ends the test with the control dialogue attached, so the
        // server's log can be matched by timestamp.
        FAIL() << e.what() << "\ncontrol connection:\n" << *dialogue;
    }
    client_->Disconnect();
    EXPECT_FALSE(client_->Connected());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Connected."), statuses.end());
    // The last status must be the disconnect, so nothing else may be reported after Disconnect.
    EXPECT_EQ(statuses.back(), "Disconnected.");
    // Listings are List("") and List("in"); downloads are name_ and text_. The refused second
    // download of name_ must not fire OnWorkBegin, or the count would be 6.
    EXPECT_EQ(begins, 5);  // two listings, two downloads, one upload
    EXPECT_EQ(ends, 5);
}

void ServersFtpMatrix::RunSessionScript() {
    // Receive side: list the out folder, size, download, delete.
    EXPECT_EQ(client_->RetrieveCurrentDir(), "/");
    client_->ChangeDir("out");
    EXPECT_EQ(client_->RetrieveCurrentDir(), "/out");
    const ListingLines listing = client_->List("");
    EXPECT_TRUE(ListsFile(listing, name_)) << ::testing::PrintToString(listing);
    EXPECT_EQ(client_->Size(name_), static_cast<std::int64_t>(waiting_.size()));
    client_->Get(name_, local_ / "down.bin", false);
    EXPECT_EQ(ReadLocal(local_ / "down.bin"), waiting_);
    // The last progress value equals the full size, so OnWork reports a running total rather than
    // the size of each piece.
    EXPECT_EQ(lastWork_, static_cast<std::int64_t>(waiting_.size()));
    try {
        // The local file from the first download is still there, so this call must throw before
        // any transfer starts.
        client_->Get(name_, local_ / "down.bin", false);
        ADD_FAILURE() << "a download over an existing file";
    } catch (const EFtpError& e) {
        EXPECT_STREQ(e.what(), "Destination file already exists.");
    }
    // The file is checked on the server's disk, not through the client, so a Delete that reports
    // success without deleting fails.
    client_->Delete(name_);
    EXPECT_FALSE(FileExists(server_->home, "out/" + name_));
    client_->ChangeDirUp();
    EXPECT_EQ(client_->RetrieveCurrentDir(), "/");

    // Send side: store into tmp, rename into in.
    client_->Put(local_ / "up.bin", "tmp/" + name_);
    EXPECT_EQ(ReadFile(server_->home, "tmp/" + name_), outgoing_);
    EXPECT_EQ(client_->Size("tmp/" + name_), static_cast<std::int64_t>(outgoing_.size()));
    client_->Rename("tmp/" + name_, "in/" + name_);
    EXPECT_FALSE(FileExists(server_->home, "tmp/" + name_));
    EXPECT_EQ(ReadFile(server_->home, "in/" + name_), outgoing_);
    EXPECT_TRUE(ListsFile(client_->List("in"), name_));
    // Confirms the control connection still answers after the rename and listing.
    client_->Noop();

    // The type switch reaches the server: pyftpdlib refuses SIZE in ASCII.
    client_->SetTransferType(FtpTransferType::Ascii);
    EXPECT_EQ(client_->LastReply().Code, 200);
    if (serverName_ == "pyftpdlib")
        EXPECT_EQ(client_->Size("out/" + text_), -1);
    client_->Get("out/" + text_, local_ / "text.txt", false);
    EXPECT_NE(ReadLocal(local_ / "text.txt").find("line two"), std::string::npos);
    client_->SetTransferType(FtpTransferType::Binary);
    // 18 bytes is "line one\nline two\n" as stored, counted in binary mode.
    EXPECT_EQ(client_->Size("out/" + text_), 18);

    // Refusals carry the server's own reply text; the session goes on.
    int code = 0;
    // The code pointer receives the reply code, so both the text and the 550 are checked.
    EXPECT_NE(ReplyErrorOf([&] { client_->ChangeDir("no-such-folder"); }, &code), "(no error)");
    EXPECT_EQ(code, 550);
    EXPECT_NE(ReplyErrorOf([&] { client_->Rename("tmp/no-such-file", "in/x"); }, &code), "(no error)");
    EXPECT_EQ(code, 550);
    // No code is checked for DELE, only that it fails with a reply error.
    EXPECT_NE(ReplyErrorOf([&] { client_->Delete("in/no-such-file"); }), "(no error)");
    EXPECT_EQ(client_->Size("out/no-such-file"), -1);
    // The session must still work after three refusals in a row.
    client_->Noop();

    client_->Delete("in/" + name_);
    client_->Delete("out/" + text_);
    EXPECT_FALSE(FileExists(server_->home, "in/" + name_));
}

// Every installed server is crossed with every route, 3 × 8 = 24 tests.
INSTANTIATE_TEST_SUITE_P(
    Routes, ServersFtpMatrix,
    ::testing::Combine(::testing::Values("pyftpdlib", "vsftpd", "pure-ftpd"), ::testing::ValuesIn(Routes())),
    [](const auto& info) {
        std::string server = std::get<0>(info.param);
        // gtest accepts only letters, digits and underscores in parameter names, so "pure-ftpd"
        // becomes "pureftpd", giving e.g. "pureftpd_DanteSocks5".
        server.erase(std::remove(server.begin(), server.end(), '-'), server.end());
        return server + "_" + std::get<1>(info.param).name;
    });

// ---- faults of a private pyftpdlib ----

enum class Step { Size, Pwd, CwdIn, Cdup, Rename, Delete, Get, Put, Login };

struct FaultCase {
    std::string title;
    std::vector<std::string> serverArgs;
    Step step;
    // Cases whose step expects "" are those where the client must not throw, e.g. Size returning
    // -1 on a refused SIZE.
    std::string expected;  // the error text, its start for "Socket Error"; "" = no error, see the step
    // Named after an entry in Routes; RouteNamed throws for an unknown name.
    std::string route = "Passive";
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.title; }

const Route& RouteNamed(const std::string& name) {
    for (const Route& r : Routes())
        if (r.name == name)
            return r;
    // A misspelt route in a case fails the test with this message instead of using a wrong route.
    throw std::runtime_error("no route " + name);
}

// Runs the step and returns the text it failed with ("" when it did not).
std::string RunStep(FtpClient& client, const FtpServer& server, Step step, const ScratchFolder& local) {
    // 2,000,000 bytes is far beyond the 100,000-byte drop point of the fault cases, so each drop
    // happens mid-transfer.
    const std::string big = NoiseBytes(2'000'000, 3);
    PutFile(server.home, "out/big.bin", big);
    PutFile(server.home, "tmp/stored.txt", "stored");
    PutFile(server.home, "in/old.txt", "old");
    WriteLocal(local / "up.bin", big);
    try {
        // Connect is inside the try, so a failed login is returned as text like any other step.
        client.Connect();
        switch (step) {
        // A refused SIZE must not throw; the step fails through the expectation instead.
        case Step::Size: EXPECT_EQ(client.Size("out/big.bin"), -1); break;
        case Step::Pwd: client.RetrieveCurrentDir(); break;
        case Step::CwdIn:
            client.ChangeDir("out");  // only "in" is refused
            // The absolute path leaves out, so the refusal comes from the "in" folder rather than
            // from a failed relative change.
            client.ChangeDir("/in");
            break;
        case Step::Cdup:
            client.ChangeDir("out");
            client.ChangeDirUp();
            break;
        case Step::Rename: client.Rename("tmp/stored.txt", "in/stored.txt"); break;
        case Step::Delete: client.Delete("in/old.txt"); break;
        case Step::Get: client.Get("out/big.bin", local / "down.bin", false); break;
        case Step::Put: client.Put(local / "up.bin", "tmp/up.bin"); break;
        // Nothing to do after Connect; the wrong password makes Connect itself fail.
        case Step::Login: break;
        }
    } catch (const std::exception& e) {
        // Catches every std::exception, so socket errors and reply errors come back the same way.
        return e.what();
    }
    return "";
}

class ServersFtpFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ServersFtpFault, FailsWithTheRightText) {
    const FaultCase& c = GetParam();
    PrivateFtpServer server(c.serverArgs);
    ScratchFolder local;
    auto client = MakeClient(server, RouteNamed(c.route));
    if (c.step == Step::Login)
        client->Password = "wrong-password";
    std::string error = RunStep(*client, server, c.step, local);
    // Only the prefix is compared for socket errors; the rest of their text is not checked.
    if (c.expected.starts_with("Socket Error"))
        EXPECT_TRUE(error.starts_with(c.expected)) << error;
    else
        EXPECT_EQ(error, c.expected);

    // What a refused step must leave as it was.
    if (c.step == Step::Rename) {
        // A failed RNFR or RNTO must leave the source in place and create no target.
        EXPECT_TRUE(FileExists(server.home, "tmp/stored.txt"));
        EXPECT_FALSE(FileExists(server.home, "in/stored.txt"));
    }
    if (c.step == Step::Delete)
        EXPECT_TRUE(FileExists(server.home, "in/old.txt"));
    if (c.step == Step::Get) {
        // The partly written local file stays, as far as the data came.
        std::error_code ec;
        auto size = std::filesystem::file_size(local / "down.bin", ec);
        EXPECT_FALSE(ec);
        // The server stops after 100,000 bytes, so the local file can hold no more than that.
        EXPECT_LE(size, 100'000u);
    }
}

const std::string kSocketError = "Socket Error # ";

// Each case starts its own server with the given fault, then runs one step through the named
// route.
INSTANTIATE_TEST_SUITE_P(
    Faults, ServersFtpFault,
    ::testing::Values(
        FaultCase{"SizeUnknownToTheServer", {"--refuse", "SIZE=500"}, Step::Size, ""},
        FaultCase{"SizeRefused", {"--refuse", "SIZE"}, Step::Size, ""},
        FaultCase{"PwdRefused", {"--refuse", "PWD"}, Step::Pwd, "PWD refused (fault injection)."},
        FaultCase{"CwdRefused", {"--refuse-cwd", "in"}, Step::CwdIn, "CWD refused (fault injection)."},
        // Only 250 is success for CDUP; a server that says 200 did not change folder.
        FaultCase{"CdupAnswered200", {"--refuse", "CDUP=200"}, Step::Cdup, "CDUP refused (fault injection)."},
        FaultCase{"RnfrRefused", {"--refuse", "RNFR"}, Step::Rename, "RNFR refused (fault injection)."},
        FaultCase{"RntoRefused", {"--refuse", "RNTO"}, Step::Rename, "RNTO refused (fault injection)."},
        FaultCase{"DeleRefused", {"--refuse", "DELE"}, Step::Delete, "DELE refused (fault injection)."},
        FaultCase{"RetrRefused", {"--refuse", "RETR"}, Step::Get, "RETR refused (fault injection)."},
        FaultCase{"StorRefused", {"--refuse", "STOR=553"}, Step::Put, "STOR refused (fault injection)."},
        FaultCase{"WrongPassword", {}, Step::Login, "Authentication failed."},
        FaultCase{"RetrDropped", {"--drop-retr-after", "100000"}, Step::Get, kSocketError},
        FaultCase{"RetrReset", {"--drop-retr-after", "100000", "--drop-mode", "rst"}, Step::Get, kSocketError},
        FaultCase{"RetrDroppedActive", {"--drop-retr-after", "100000"}, Step::Get, kSocketError, "Active"},
        FaultCase{"RetrDroppedThroughSocks5", {"--drop-retr-after", "100000"}, Step::Get, kSocketError,
                  "DanteSocks5"},
        // The server breaks the data connection off but keeps the session:
        // its 426 text, not success, even though the data ended in order.
        FaultCase{"RetrBrokenOffWith426", {"--drop-retr-after", "100000", "--drop-mode", "426"}, Step::Get,
                  "Connection closed; transfer aborted (fault injection)."},
        FaultCase{"StorDropped", {"--drop-stor-after", "100000"}, Step::Put, kSocketError},
        FaultCase{"StorReset", {"--drop-stor-after", "100000", "--drop-mode", "rst"}, Step::Put, kSocketError},
        FaultCase{"StorDroppedThroughSocks4", {"--drop-stor-after", "100000"}, Step::Put, kSocketError,
                  "DanteSocks4"}),
    [](const auto& info) { return info.param.title; });

// ---- abort from the progress event ----

struct AbortCase {
    std::string server;
    std::string route;
    bool upload;
};

void PrintTo(const AbortCase& c, std::ostream* out) { *out << c.server << " " << c.route; }

class ServersFtpAbort : public ::testing::TestWithParam<AbortCase> {};

TEST_P(ServersFtpAbort, EndsTheTransferAndKeepsTheSession) {
    const AbortCase& c = GetParam();
    std::optional<FtpServer> server = SharedServer(c.server);
    ASSERT_TRUE(server);
    ScratchFolder local;
    const std::string name = UniqueName("abort", ".bin");
    // 20,000,000 bytes gives many progress reports, so the abort on the second one lands long
    // before the end.
    const std::string big = NoiseBytes(20'000'000, 5);
    if (c.upload)
        WriteLocal(local / "up.bin", big);
    else
        PutFile(server->home, "out/" + name, big);
    PutFile(server->home, "out/" + name + ".small", "small");

    auto client = MakeClient(*server, RouteNamed(c.route));
    auto dialogue = Record(*client);
    int works = 0;
    client->OnWork = [&](FtpWorkMode, std::int64_t) {
        // Abort is called from inside the progress callback, during the transfer it interrupts.
        if (++works == 2)
            client->Abort();
    };
    client->Connect();
    try {
        if (c.upload)
            client->Put(local / "up.bin", "tmp/" + name);
        else
            client->Get("out/" + name, local / "down.bin", false);
        // Reached only if the transfer finished without the abort taking effect.
        ADD_FAILURE() << "the transfer was not aborted";
    } catch (const EFtpAborted&) {
    }
    // The client must no longer count a transfer as running, or the next command could be refused.
    EXPECT_FALSE(client->TransferInProgress());
    if (!c.upload)
        EXPECT_LT(ReadLocal(local / "down.bin").size(), big.size());

    // The session stands and takes the next transfer.
    client->OnWork = nullptr;
    try {
        // A NOOP first shows the control connection is back in step before a new data transfer
        // starts.
        client->Noop();
        client->Get("out/" + name + ".small", local / "small.txt", false);
        EXPECT_EQ(ReadLocal(local / "small.txt"), "small");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "after the abort: " << e.what() << "\ncontrol connection:\n" << *dialogue;
    }
    client->Disconnect();
    // The upload case leaves nothing under out/name, and the download case leaves nothing under
    // tmp/name, so one of these calls always targets a file that is not there.
    RemoveFile(server->home, "out/" + name);
    RemoveFile(server->home, "out/" + name + ".small");
    RemoveFile(server->home, "tmp/" + name);
}

// Both directions on pyftpdlib, plus vsftpd in active mode for an upload and through SOCKS5 for a
// download.
INSTANTIATE_TEST_SUITE_P(Transfers, ServersFtpAbort,
                         ::testing::Values(AbortCase{"pyftpdlib", "Passive", false},
                                           AbortCase{"pyftpdlib", "Passive", true},
                                           AbortCase{"vsftpd", "Passive", false},
                                           AbortCase{"vsftpd", "Active", true},
                                           AbortCase{"vsftpd", "DanteSocks5", false}),
                         [](const auto& info) {
                             return info.param.server + "_" + info.param.route +
                                    (info.param.upload ? "_Upload" : "_Download");
                         });

} // namespace
} // namespace mv
