// The FTP client against real servers (pyftpdlib, vsftpd, pure-ftpd when
// present) on 127.0.0.1, directly in passive and active mode and through
// every SOCKS proxy the loopback services offer. One session script runs
// every operation the transfer cycles use on each server and route; the
// fault tables use private pyftpdlib servers that refuse a command or drop
// the connection in the middle of a transfer.
#include "platform/ftp/ftp_client.h"
#include "tests/support/services.h"

#include <algorithm>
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
    std::string name;
    bool passive = true;
    SocksVersion version = SocksVersion::None;
    int Services::*proxyPort = nullptr;
    bool authentication = false;
    std::string host = "127.0.0.1";  // the server's host as configured
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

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
        client->Proxy.Port = s.*route.proxyPort;
        client->Proxy.Authentication = route.authentication;
        client->Proxy.User = s.proxyUser;
        client->Proxy.Password = s.proxyPassword;
    }
    return client;
}

std::optional<FtpServer> SharedServer(const std::string& name) {
    for (const FtpServer& server : TestServices().FtpServers())
        if (server.name == name)
            return server;
    return std::nullopt;
}

void WriteLocal(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string ReadLocal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ListsFile(const std::vector<std::string>& listing, const std::string& name) {
    return std::any_of(listing.begin(), listing.end(), [&](const std::string& line) {
        return line.starts_with("-") && line.size() > name.size() && line.ends_with(" " + name);
    });
}

// The server's reply text an operation fails with.
template <typename Operation>
std::string ReplyErrorOf(Operation operation, int* code = nullptr) {
    try {
        operation();
    } catch (const EFtpReplyError& e) {
        if (code)
            *code = e.Code();
        return e.what();
    }
    return "(no error)";
}

class ServersFtpMatrix : public ::testing::TestWithParam<std::tuple<std::string, Route>> {};

TEST_P(ServersFtpMatrix, EveryOperationOfTheCycles) {
    const auto& [serverName, route] = GetParam();
    std::optional<FtpServer> server = SharedServer(serverName);
    if (!server)
        GTEST_SKIP() << serverName << " is not installed";
    ScratchFolder local;
    const std::string name = UniqueName("matrix", ".bin");
    const std::string text = UniqueName("matrix", ".txt");
    const std::string waiting = NoiseBytes(300'000, 7);
    const std::string outgoing = NoiseBytes(200'000, 8);
    PutFile(server->home, "out/" + name, waiting);
    PutFile(server->home, "out/" + text, "line one\nline two\n");
    WriteLocal(local / "up.bin", outgoing);

    auto client = MakeClient(*server, route);
    std::vector<std::string> statuses;
    std::int64_t lastWork = -1;
    int begins = 0, ends = 0;
    client->OnStatus = [&](const std::string& t) { statuses.push_back(t); };
    client->OnWorkBegin = [&](FtpWorkMode, std::int64_t) { ++begins; };
    client->OnWork = [&](FtpWorkMode, std::int64_t bytes) { lastWork = bytes; };
    client->OnWorkEnd = [&](FtpWorkMode) { ++ends; };

    client->Connect();
    ASSERT_TRUE(client->Connected());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Connected."), statuses.end());

    // Receive side: list the out folder, size, download, delete.
    EXPECT_EQ(client->RetrieveCurrentDir(), "/");
    client->ChangeDir("out");
    EXPECT_EQ(client->RetrieveCurrentDir(), "/out");
    std::vector<std::string> listing = client->List("");
    EXPECT_TRUE(ListsFile(listing, name)) << ::testing::PrintToString(listing);
    EXPECT_EQ(client->Size(name), static_cast<std::int64_t>(waiting.size()));
    client->Get(name, local / "down.bin", false);
    EXPECT_EQ(ReadLocal(local / "down.bin"), waiting);
    EXPECT_EQ(lastWork, static_cast<std::int64_t>(waiting.size()));
    try {
        client->Get(name, local / "down.bin", false);
        ADD_FAILURE() << "a download over an existing file";
    } catch (const EFtpError& e) {
        EXPECT_STREQ(e.what(), "Destination file already exists.");
    }
    client->Delete(name);
    EXPECT_FALSE(FileExists(server->home, "out/" + name));
    client->ChangeDirUp();
    EXPECT_EQ(client->RetrieveCurrentDir(), "/");

    // Send side: store into tmp, rename into in.
    client->Put(local / "up.bin", "tmp/" + name);
    EXPECT_EQ(ReadFile(server->home, "tmp/" + name), outgoing);
    EXPECT_EQ(client->Size("tmp/" + name), static_cast<std::int64_t>(outgoing.size()));
    client->Rename("tmp/" + name, "in/" + name);
    EXPECT_FALSE(FileExists(server->home, "tmp/" + name));
    EXPECT_EQ(ReadFile(server->home, "in/" + name), outgoing);
    EXPECT_TRUE(ListsFile(client->List("in"), name));
    client->Noop();

    // The type switch reaches the server: pyftpdlib refuses SIZE in ASCII.
    client->SetTransferType(FtpTransferType::Ascii);
    EXPECT_EQ(client->LastReply().Code, 200);
    if (serverName == "pyftpdlib")
        EXPECT_EQ(client->Size("out/" + text), -1);
    client->Get("out/" + text, local / "text.txt", false);
    EXPECT_NE(ReadLocal(local / "text.txt").find("line two"), std::string::npos);
    client->SetTransferType(FtpTransferType::Binary);
    EXPECT_EQ(client->Size("out/" + text), 18);

    // Refusals carry the server's own reply text; the session goes on.
    int code = 0;
    EXPECT_NE(ReplyErrorOf([&] { client->ChangeDir("no-such-folder"); }, &code), "(no error)");
    EXPECT_EQ(code, 550);
    EXPECT_NE(ReplyErrorOf([&] { client->Rename("tmp/no-such-file", "in/x"); }, &code), "(no error)");
    EXPECT_EQ(code, 550);
    EXPECT_NE(ReplyErrorOf([&] { client->Delete("in/no-such-file"); }), "(no error)");
    EXPECT_EQ(client->Size("out/no-such-file"), -1);
    client->Noop();

    client->Delete("in/" + name);
    client->Delete("out/" + text);
    EXPECT_FALSE(FileExists(server->home, "in/" + name));
    EXPECT_EQ(begins, 5);  // two listings, two downloads, one upload
    EXPECT_EQ(ends, 5);
    client->Disconnect();
    EXPECT_FALSE(client->Connected());
    EXPECT_EQ(statuses.back(), "Disconnected.");
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ServersFtpMatrix,
    ::testing::Combine(::testing::Values("pyftpdlib", "vsftpd", "pure-ftpd"), ::testing::ValuesIn(Routes())),
    [](const auto& info) {
        std::string server = std::get<0>(info.param);
        server.erase(std::remove(server.begin(), server.end(), '-'), server.end());
        return server + "_" + std::get<1>(info.param).name;
    });

// ---- faults of a private pyftpdlib ----

enum class Step { Size, Pwd, CwdIn, Cdup, Rename, Delete, Get, Put, Login };

struct FaultCase {
    std::string title;
    std::vector<std::string> serverArgs;
    Step step;
    std::string expected;  // the error text, its start for "Socket Error"; "" = no error, see the step
    std::string route = "Passive";
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.title; }

const Route& RouteNamed(const std::string& name) {
    for (const Route& r : Routes())
        if (r.name == name)
            return r;
    throw std::runtime_error("no route " + name);
}

// Runs the step and returns the text it failed with ("" when it did not).
std::string RunStep(FtpClient& client, const FtpServer& server, Step step, const ScratchFolder& local) {
    const std::string big = NoiseBytes(2'000'000, 3);
    PutFile(server.home, "out/big.bin", big);
    PutFile(server.home, "tmp/stored.txt", "stored");
    PutFile(server.home, "in/old.txt", "old");
    WriteLocal(local / "up.bin", big);
    try {
        client.Connect();
        switch (step) {
        case Step::Size: EXPECT_EQ(client.Size("out/big.bin"), -1); break;
        case Step::Pwd: client.RetrieveCurrentDir(); break;
        case Step::CwdIn:
            client.ChangeDir("out");  // only "in" is refused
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
        case Step::Login: break;
        }
    } catch (const std::exception& e) {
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
    if (c.expected.starts_with("Socket Error"))
        EXPECT_TRUE(error.starts_with(c.expected)) << error;
    else
        EXPECT_EQ(error, c.expected);

    // What a refused step must leave as it was.
    if (c.step == Step::Rename) {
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
        EXPECT_LE(size, 100'000u);
    }
}

const std::string kSocketError = "Socket Error # ";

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
    const std::string big = NoiseBytes(20'000'000, 5);
    if (c.upload)
        WriteLocal(local / "up.bin", big);
    else
        PutFile(server->home, "out/" + name, big);
    PutFile(server->home, "out/" + name + ".small", "small");

    auto client = MakeClient(*server, RouteNamed(c.route));
    // The control dialogue, shown when the test fails: the order of the late
    // replies after ABOR is what goes wrong.
    std::string dialogue;
    client->OnTrace = [&](FtpTraceKind kind, std::string_view bytes) {
        dialogue += (kind == FtpTraceKind::Sent ? "> " : kind == FtpTraceKind::Recv ? "< " : "* ");
        dialogue.append(bytes);
        if (!dialogue.ends_with('\n'))
            dialogue += '\n';
    };
    int works = 0;
    client->OnWork = [&](FtpWorkMode, std::int64_t) {
        if (++works == 2)
            client->Abort();
    };
    client->Connect();
    try {
        if (c.upload)
            client->Put(local / "up.bin", "tmp/" + name);
        else
            client->Get("out/" + name, local / "down.bin", false);
        ADD_FAILURE() << "the transfer was not aborted";
    } catch (const EFtpAborted&) {
    }
    EXPECT_FALSE(client->TransferInProgress());
    if (!c.upload)
        EXPECT_LT(ReadLocal(local / "down.bin").size(), big.size());

    // The session stands and takes the next transfer.
    client->OnWork = nullptr;
    try {
        client->Noop();
        client->Get("out/" + name + ".small", local / "small.txt", false);
        EXPECT_EQ(ReadLocal(local / "small.txt"), "small");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "after the abort: " << e.what() << "\ncontrol connection:\n" << dialogue;
    }
    client->Disconnect();
    RemoveFile(server->home, "out/" + name);
    RemoveFile(server->home, "out/" + name + ".small");
    RemoveFile(server->home, "tmp/" + name);
}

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
