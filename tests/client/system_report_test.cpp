// The system report: its 29 lines, and its upload once per run against a
// real FTP server on 127.0.0.1 (a private pyftpdlib per test, so the fixed
// remote name never meets another test's).

#include "client/client.h"
#include "client/ftp_session.h"
#include "client/system_report.h"
#include "platform/ftp/ftp_client.h"
#include "platform/ini_file.h"
#include "platform/system_info.h"
#include "tests/support/services.h"

#include <filesystem>
#include <functional>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace mv {
namespace {

namespace fs = std::filesystem;

// Keeps every line handed to AddLogLine, in order, so tests can count error lines and check what
// each one ends with.
class RecordingView : public ClientView {
public:
    void AddLogLine(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

// Reads in binary mode so the CRLF line ends stay as they are and the local report can be compared
// byte for byte with the uploaded copy.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SystemReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings file carries a password in both [Options] and [Proxy], plus a proxy host,
        // so the report test can prove that none of them leak into the text.
        std::ofstream(folder / "Marvolt.ini", std::ios::binary)
            << "[Options]\r\nHost=ftp.centre.example\r\nPassword=8FE534FB27ED42EC\r\nFileSender=4711\r\n"
               "AllowReceive=1\r\nAllowSend=0\r\nRemoteInPath=in\r\nRemoteOutPath=out\r\n"
               "LocalInPath=/data/in\r\nLocalInPath1=/data/in1\r\n"
               "[Proxy]\r\nPassword=0011223344556677\r\nHost=proxy.example\r\n"
               "[System]\r\nAutoUpgrade=1\r\n";
        Configuration& c = client.Config;
        c.FtpHost = "127.0.0.1";
        c.FtpUser = "ftptest";
        c.FtpPassword = "ftptest-pw";
        c.TransferTypeText = "BIN";
        c.PassiveMode = true;
        c.Cnc102Mode = true;
        c.TimeIntervalText = "10";
        c.LogTimeOutText = "30";
        c.MVTimeOutText = "120";
        // A SOCKS version and proxy credentials are set only so that the secrets check also covers
        // proxy settings. UseServer sets SocksVersion back to 0 for real connects.
        c.SocksVersion = 3;
        c.ProxyHost = "proxy.example";
        c.ProxyUser = "proxytest";
        c.ProxyPassword = "proxytest-pw";
        // Reported as LogStep=Day and ServiceMode=0.
        client.LogStepText = "Day";
        client.ServiceMode = false;
    }

    // A logged-in session on `server`, its sent commands recorded.
    std::unique_ptr<FtpClient> Login(const test::FtpServer& server) {
        // Logs in with the shared test account, not Config's user, because the private server only
        // knows that account.
        auto ftp = std::make_unique<FtpClient>();
        ftp->Host = "127.0.0.1";
        ftp->Port = server.port;
        ftp->User = test::TestServices().ftpUser;
        ftp->Password = test::TestServices().ftpPassword;
        // Follows Config.TransferTypeText, ignoring letter case, so the session is in the mode the
        // report code expects: "bin" and "BIN" give binary; "ASC" and "" give ASCII.
        ftp->TransferType = ToUpperIsBin() ? FtpTransferType::Binary : FtpTransferType::Ascii;
        ftp->Passive = true;
        // The lambda captures this, so a returned session must not outlive the fixture.
        ftp->OnTrace = [this](FtpTraceKind kind, std::string_view bytes) {
            if (kind == FtpTraceKind::Sent) sent.append(bytes);
        };
        ftp->Connect();
        // Clearing after Connect drops the login commands, so sent holds only what
        // MakeSystemReport sends.
        sent.clear();
        return ftp;
    }

    bool ToUpperIsBin() const {
        std::string t = client.Config.TransferTypeText;
        // The unsigned char cast keeps std::toupper away from negative values. For example, "bin"
        // becomes "BIN" and the method returns true.
        for (auto& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return t == "BIN";
    }

    // The commands sent since the login, without their arguments past the verb
    // for data connections (PASV) that say nothing here.
    std::vector<std::string> Commands() const {
        // Splits the recorded bytes at LF and strips any trailing CR. It drops PASV and any line
        // starting with EPSV, so "TYPE I\r\nPASV\r\nSTOR x\r\n" gives {"TYPE I", "STOR x"}.
        std::vector<std::string> out;
        std::istringstream in(sent);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // rfind with position 0 only matches at the start, so this is a prefix test for EPSV
            // and its variants.
            if (line != "PASV" && line.rfind("EPSV", 0) != 0) out.push_back(line);
        }
        return out;
    }

    std::string RemoteName() const { return SystemReportRemoteName(LocalIpAddress()); }

    // Members are built in declaration order, so folder exists before client and ini take its
    // path.
    test::ScratchFolder folder;
    RecordingView view;
    Client client {folder.Path(), &view};
    TIniFile ini {folder / "Marvolt.ini"};
    std::string sent;
};

TEST_F(SystemReportTest, HoldsTheTwentyNineLinesInOrderAndNoPassword) {
    // Each field fills one Win32 line of the report: platform 4, major 6, minor 1, build 76, and
    // "18-amd64" as the CSD version.
    SystemVersion system {4, 6, 1, 76, "18-amd64"};

    // The address is passed in, so the expected text does not depend on the machine.
    const std::string text = SystemReportText(client, ini, "10.1.2.3", system);

    // FileSender, AllowReceive, AllowSend and the paths come from the settings file. LocalOutPath
    // is empty because the file has none, and LocalInPath1 is not reported at all.
    EXPECT_EQ(text,
              "Version=1.42\r\nLocalIP=10.1.2.3\r\nWin32Platform=4\r\nWin32MajorVersion=6\r\n"
              "Win32MinorVersion=1\r\nWin32BuildNumber=76\r\nWin32CSDVersion=18-amd64\r\nAutoUpgrade=1\r\n"
              "LogStep=Day\r\nHost=127.0.0.1\r\nPort=0\r\nUsername=ftptest\r\nPassive=1\r\nTransferType=BIN\r\n"
              "FileSender=4711\r\nAllowReceive=1\r\nAllowSend=0\r\nWinXPFirewall=0\r\nAutoMode=0\r\n"
              "TRAYMode=0\r\nServiceMode=0\r\nCNC102=1\r\nRemoteInPath=in\r\nRemoteOutPath=out\r\n"
              "LocalInPath=/data/in\r\nLocalOutPath=\r\nTimeInterval=10\r\nLogTimeOut=30\r\nMVTimeOut=120\r\n");
    // "proxy" also catches ProxyUser ("proxytest"), so no proxy setting of any kind may appear.
    for (const char* secret : {"ftptest-pw", "proxytest-pw", "8FE534FB27ED42EC", "0011223344556677", "proxy"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(SystemReportRemoteName("10.1.2.3"), "MVinf_10_1_2_3.txt");
}

TEST(SystemVersionTest, ReadsTheKernelReleaseAsNumbers) {
    struct Case {
        const char* release;
        int major, minor, build;
        const char* rest;
    };
    // Traced from the cases: the leading dotted numbers fill major, minor and build, and missing
    // ones stay 0. Text after the first '-' becomes the rest, and a trailing '+' is dropped. A
    // release with no leading number gives zeros and keeps the whole string as the rest.
    for (const Case& c : {Case {"6.1.0-18-amd64", 6, 1, 0, "18-amd64"}, Case {"6.18.44-fc-v1782", 6, 18, 44, "fc-v1782"},
                          Case {"5.10", 5, 10, 0, ""}, Case {"4.19.0+", 4, 19, 0, ""}, Case {"weird", 0, 0, 0, "weird"}}) {
        SystemVersion v = ParseKernelRelease(c.release);
        // The platform id is 4 for every release.
        EXPECT_EQ(v.platformId, 4) << c.release;
        EXPECT_EQ(v.major, c.major) << c.release;
        EXPECT_EQ(v.minor, c.minor) << c.release;
        EXPECT_EQ(v.build, c.build) << c.release;
        EXPECT_EQ(v.csdVersion, c.rest) << c.release;
    }
}

TEST_F(SystemReportTest, UploadsOncePerRunAndOnlyWrapsAsciiSessionsInBinary) {
    struct Case {
        const char* transferType;
        std::vector<std::string> commands;
    };
    const std::string stor = "STOR " + RemoteName();
    for (const Case& c : {Case {"bin", {stor}}, Case {"BIN", {stor}}, Case {"ASC", {"TYPE I", stor, "TYPE A"}},
                          Case {"", {"TYPE I", stor, "TYPE A"}}}) {
        SCOPED_TRACE(c.transferType);
        // A new server per case keeps one case's uploaded file away from the next.
        test::PrivateFtpServer server;
        client.Config.TransferTypeText = c.transferType;
        // Reset so each case starts as the first connect of a run.
        client.FirstConnect = true;
        {
            auto ftp = Login(server);
            MakeSystemReport(client, *ftp, ini);
            EXPECT_EQ(Commands(), c.commands);
            EXPECT_FALSE(client.FirstConnect);
            EXPECT_EQ(test::ReadFile(server.home, RemoteName()), Slurp(folder / kSystemReportFileName));
            EXPECT_NE(Slurp(folder / kSystemReportFileName).find("LocalIP=" + LocalIpAddress() + "\r\n"),
                      std::string::npos);
        }
        // A second connect of the same run makes no report.
        test::RemoveFile(server.home, RemoteName());
        auto ftp = Login(server);
        MakeSystemReport(client, *ftp, ini);
        EXPECT_TRUE(Commands().empty());
        EXPECT_FALSE(test::FileExists(server.home, RemoteName()));
        EXPECT_TRUE(view.lines.empty());
    }
}

TEST_F(SystemReportTest, AFailedUploadIsLoggedAndNotRetried) {
    test::PrivateFtpServer server({"--refuse", "STOR=553"});
    client.Config.TransferTypeText = "ASC";
    {
        auto ftp = Login(server);
        EXPECT_NO_THROW(MakeSystemReport(client, *ftp, ini));
        // The switch back to ASCII is skipped: the session stays binary.
        EXPECT_EQ(Commands(), (std::vector<std::string> {"TYPE I", "STOR " + RemoteName()}));
        EXPECT_TRUE(ftp->Connected());
    }
    // FirstConnect is cleared even though the upload failed, so a refused upload is not retried in
    // this run.
    EXPECT_FALSE(client.FirstConnect);
    ASSERT_EQ(view.lines.size(), 1u);
    const std::string& line = view.lines[0];
    EXPECT_NE(line.find("ERROR:"), std::string::npos) << line;
    // An upload failure is logged without a final '!'; compare the report-file failure at the last
    // connect test, whose line ends with '!'.
    EXPECT_NE(line.back(), '!') << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;

    // A new session in the same run sends nothing at all.
    auto ftp = Login(server);
    MakeSystemReport(client, *ftp, ini);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(SystemReportTest, AReportFileThatCannotBeWrittenFailsAndStaysPending) {
    test::PrivateFtpServer server;
    // The existing folder makes writing the local report fail before any FTP command is sent.
    fs::create_directory(folder / kSystemReportFileName);  // nothing can write a file there
    auto ftp = Login(server);

    try {
        MakeSystemReport(client, *ftp, ini);
        ADD_FAILURE() << "no failure";
    } catch (const SystemReportError& e) {
        EXPECT_NE(std::string(e.what()).find(kSystemReportFileName), std::string::npos) << e.what();
    }
    // Unlike a failed upload, a failed write leaves FirstConnect set, so the next call tries
    // again.
    EXPECT_TRUE(client.FirstConnect);
    EXPECT_TRUE(Commands().empty());

    // Once the path is free, the same session uploads and the report is no longer pending.
    fs::remove(folder / kSystemReportFileName);
    MakeSystemReport(client, *ftp, ini);
    EXPECT_FALSE(client.FirstConnect);
    EXPECT_TRUE(test::FileExists(server.home, RemoteName()));
}

// The report as part of the connect.
class ConnectReportTest : public SystemReportTest {
protected:
    // Points the client at the private server with the shared account. SocksVersion 0 connects
    // directly, and IniFileName makes the connect read the fixture's settings file.
    void UseServer(const test::FtpServer& server) {
        client.IniFileName = folder / "Marvolt.ini";
        client.Config.FtpPort = server.port;
        client.Config.FtpUser = test::TestServices().ftpUser;
        client.Config.FtpPassword = test::TestServices().ftpPassword;
        client.Config.SocksVersion = 0;
    }
    std::vector<std::string> Errors() const {
        std::vector<std::string> errors;
        for (const auto& line : view.lines)
            if (line.find("ERROR:") != std::string::npos) errors.push_back(line);
        return errors;
    }
    // Always disconnects if a session was made, so each call is a fresh connect. It returns
    // ConnectFtp's own result.
    bool Connect() {
        const bool ok = ConnectFtp(client);
        if (client.FtpClient) DisconnectFtp(client);
        return ok;
    }
};

TEST_F(ConnectReportTest, TwoConnectsInOneRunUploadOneReport) {
    test::PrivateFtpServer server;
    UseServer(server);

    ASSERT_TRUE(Connect());
    EXPECT_TRUE(test::FileExists(server.home, RemoteName()));
    test::RemoveFile(server.home, RemoteName());
    ASSERT_TRUE(Connect());
    EXPECT_FALSE(test::FileExists(server.home, RemoteName()));
    EXPECT_TRUE(Errors().empty());
}

// The refused upload does not fail the connect. After that, a new accepting server still gets no
// report, because the run has already used its attempt.
TEST_F(ConnectReportTest, AFailedUploadKeepsTheConnectAndIsNotTriedAgain) {
    test::PrivateFtpServer refusing({"--refuse", "STOR=553"});
    UseServer(refusing);
    EXPECT_TRUE(Connect());
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].back(), '!') << Errors()[0];

    test::PrivateFtpServer accepting;
    UseServer(accepting);
    EXPECT_TRUE(Connect());
    EXPECT_FALSE(test::FileExists(accepting.home, RemoteName()));
}

TEST_F(ConnectReportTest, AReportFileThatCannotBeWrittenFailsTheConnectUntilItCan) {
    const std::string report = folder / kSystemReportFileName;
    struct Case {
        const char* name;
        std::function<void()> block, unblock;
    } cases[] = {
        {"a folder in its place", [&] { fs::create_directory(report); }, [&] { fs::remove(report); }},
        // Refused as a read-only settings file is, also for root.
        {"read-only", [&] { std::ofstream(report) << "kept"; fs::permissions(report, fs::perms::owner_read | fs::perms::group_read); },
         [&] { fs::permissions(report, fs::perms::owner_read | fs::perms::owner_write); }},
    };
    // Each case resets the log and FirstConnect. It then expects one failing connect with no
    // session and one error line naming the path and ending in '!'. A second connect must also
    // fail, and the connect after unblocking must upload.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateFtpServer server;
        UseServer(server);
        view.lines.clear();
        client.FirstConnect = true;
        c.block();

        EXPECT_FALSE(Connect());
        EXPECT_FALSE(client.FtpClient);
        ASSERT_EQ(Errors().size(), 1u);
        const std::string line = Errors()[0];
        EXPECT_NE(line.find("ERROR:Cannot create the system report " + report), std::string::npos) << line;
        EXPECT_EQ(line.back(), '!') << line;
        EXPECT_FALSE(Connect());  // every connect fails while the file cannot be written
        // Only the read-only case leaves a regular file, and its content must be untouched.
        if (fs::is_regular_file(report)) EXPECT_EQ(Slurp(report), "kept");
        EXPECT_FALSE(test::FileExists(server.home, RemoteName()));

        c.unblock();
        EXPECT_TRUE(Connect());
        EXPECT_TRUE(test::FileExists(server.home, RemoteName()));
    }
}

TEST(LocalIpAddressTest, ANameThatGivesOnlyLoopbackSaysNothingAboutTheComputer) {
    struct Case {
        std::vector<std::string> name;
        const char* connection;
        std::vector<std::string> interfaces;
        const char* chosen;
    } cases[] = {
        {{"10.1.2.3"}, "192.168.0.9", {"172.16.0.1"}, "10.1.2.3"},
        {{"127.0.1.1", "10.1.2.3"}, "192.168.0.9", {}, "10.1.2.3"},
        {{"127.0.1.1"}, "192.168.0.9", {"172.16.0.1"}, "192.168.0.9"},   // the Debian default
        {{"127.0.0.1"}, "127.0.0.1", {"172.16.0.1", "10.0.0.7"}, "172.16.0.1"},   // a server on this computer
        {{"127.0.1.1"}, "", {"172.16.0.1"}, "172.16.0.1"},   // through a proxy
        {{"127.0.1.1"}, "127.0.0.1", {}, "127.0.1.1"},   // nothing else there
        {{}, "192.168.0.9", {"172.16.0.1"}, "192.168.0.9"},   // a name nobody knows
        {{}, "127.0.0.1", {"172.16.0.1"}, "172.16.0.1"},
        {{}, "127.0.0.1", {}, "127.0.0.1"},
        {{}, "", {}, ""},   // nothing at all: the report cannot be made
    };
    // The cases give this order: a non-loopback name address, then a non-empty non-loopback
    // connection address, then the first interface, then a loopback name address, then the
    // connection address. With none of these, the result is empty.
    for (const Case& c : cases)
        EXPECT_EQ(ChooseLocalIpAddress(c.name, c.connection, c.interfaces), c.chosen)
            << (c.name.empty() ? "no name address" : c.name[0]) << " " << c.connection;
    // Any 127.x.x.x counts as loopback, not just 127.0.0.1.
    EXPECT_TRUE(IsLoopbackAddress("127.255.0.1"));
    EXPECT_FALSE(IsLoopbackAddress("128.0.0.1"));
}

bool HasInterfaceBesidesLoopback() {
    ifaddrs* list = nullptr;
    // If the list cannot be read, the result is false, so the later check allows a loopback
    // address.
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    // ifa_addr is checked first because entries can come without an address. Only an up IPv4
    // interface that is not loopback counts.
    for (const ifaddrs* i = list; i; i = i->ifa_next)
        found = found || (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) &&
                          !(i->ifa_flags & IFF_LOOPBACK));
    freeifaddrs(list);
    return found;
}

// The computer's name set in a name space of its own (a child process, as
// root): to "localhost", which gives only loopback addresses, and to a name
// that no hosts file or name server knows. The connect goes on, and the
// report names a real address where the computer has one.
TEST_F(ConnectReportTest, ReportsAnAddressWhateverTheHostNameGives) {
    // Setting the host name needs root, so other users skip the test.
    if (geteuid() != 0) GTEST_SKIP() << "a host name of its own needs root";
    const bool realAddress = HasInterfaceBesidesLoopback();
    for (const std::string name : {"localhost", "nohost-mv-unknown"}) {
        SCOPED_TRACE(name);
        test::PrivateFtpServer server;
        UseServer(server);
        // Forking keeps the new UTS name space and host name in the child. The child reports only
        // through its exit status.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exit status 77 means the name space or host name could not be set, and the parent
            // skips on it. _exit also keeps the child's copy of the fixture from doing its own
            // cleanup.
            if (unshare(CLONE_NEWUTS) != 0 || sethostname(name.data(), name.size()) != 0) _exit(77);
            if (!Connect()) _exit(1);
            const std::string text = Slurp(folder / kSystemReportFileName);
            const std::size_t at = text.find("LocalIP=");
            if (at == std::string::npos) _exit(2);
            const std::string address = text.substr(at + 8, text.find("\r\n", at) - at - 8);
            // A loopback address is accepted only when the computer has no other up IPv4
            // interface.
            if (address.empty() || (realAddress && IsLoopbackAddress(address))) _exit(3);
            _exit(test::FileExists(server.home, SystemReportRemoteName(address)) ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no UTS name space here";
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "1: the connect failed, 2: no LocalIP line, 3: no address or a loopback one, 4: not uploaded";
    }
}

} // namespace
} // namespace mv
