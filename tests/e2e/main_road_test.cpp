// The client as the watchdog runs it: "marvolt SRV" as a real process in a
// program folder of its own, against the loopback FTP server, with files
// waiting on both sides. Then the same under SIGKILL at many moments of its
// cycles: no file may be lost, and nothing may appear twice except under
// the "!" names of the free-name rules.

#include "cipher/password_cipher.h"
#include "tests/support/ascii_copy.h"
#include "tests/support/child_environment.h"
#include "tests/support/network_namespace.h"
#include "tests/support/peak_memory.h"
#include "tests/support/services.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/wait_for.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using test::WaitFor;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Names of the regular, not hidden files of a folder.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name[0] != '.') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "yyyymm" of today: the monthly logs' and backup folders' date.
std::string ThisMonth() {
    char month[8];
    const std::time_t now = std::time(nullptr);
    std::strftime(month, sizeof month, "%Y%m", std::localtime(&now));
    return month;
}

std::string StripBangs(std::string name) {
    while (!name.empty() && name.back() == '!') name.pop_back();
    return name;
}

// A program folder with the built client and a real settings file: an
// enciphered password, two receive and two send pairs, the CNC102 pass.
class ProgramFolder {
public:
    // The settings point at `server` (the shared pyftpdlib server unless
    // given) and cycle every `interval` minutes.
    explicit ProgramFolder(const test::FtpServer& server = test::TestServices().pyftpd,
                           const std::string& interval = "0.02", const std::string& transferType = "BIN")
        : remote_(test::UniqueName("road", "")) {
        const auto& s = test::TestServices();
        home_ = server.home;
        const std::string dir = folder_.Path() + "/";
        fs::copy_file(MV_PROGRAM_DIR "/marvolt", dir + "marvolt");
        fs::create_directories(dir + "Language");
        fs::copy_file(MV_SOURCE_DIR "/Language/mvEnglish.ini", dir + "Language/mvEnglish.ini");
        for (const std::string& r : {"out/" + remote_, "out/" + remote_ + "1", "in/" + remote_,
                                     "in/" + remote_ + "1", "in/" + remote_ + "ex"})
            fs::create_directories(home_ + "/" + r);
        std::ostringstream ini;
        ini << "[Options]\nHost=127.0.0.1\nPort=" << server.port << "\nUserID=" << s.ftpUser
            << "\nPassword=" << EncryptToHex(s.ftpPassword, PasswordKey()) << "\nFileSender=ABC\n"
            << "TransferType=" << transferType << "\nPassive=1\nTimeInterval=" << interval << "\nCNC102=1\n"
            << "LocalInPath=" << dir << "INBOX\nRemoteOutPath=out/" << remote_ << "\n"
            << "LocalInPath1=" << dir << "INBOX1\nRemoteOutPath1=out/" << remote_ << "1\n"
            << "LocalOutPath=" << dir << "OUTBOX\nRemoteInPath=in/" << remote_ << "\n"
            << "LocalOutPath1=" << dir << "OUTBOX1\nRemoteInPath1=in/" << remote_ << "1\n"
            << "LocalExPath=" << dir << "EX\nRemoteExPath=in/" << remote_ << "ex\n"
            << "LanguageFile=mvEnglish.ini\n"
            << "[Proxy]\nProxyType=0\nAuthentication=0\nHost=\nPort=0\nUserID=\nPassword=\n"
            << "[System]\nLogStep=Month\nMessage=1\n[Default]\n";
        Write(dir + "Marvolt.ini", ini.str());
    }
    ~ProgramFolder() {
        for (pid_t pid : running_) Kill(pid);
    }

    std::string Dir() const { return folder_.Path() + "/"; }
    // Further lines of [Options], each ending in "\n".
    void AddOptions(const std::string& lines) {
        std::string ini = Slurp(Dir() + "Marvolt.ini");
        ini.insert(ini.find("[Options]\n") + 10, lines);
        Write(Dir() + "Marvolt.ini", ini);
    }

    // NAME=VALUE for the programs started from now on.
    void AddEnvironment(const std::string& entry) { environment_.push_back(entry); }
    // A SOCKS5 proxy without authentication on 127.0.0.1:port.
    void UseSocks5Proxy(int port) {
        std::string ini = Slurp(Dir() + "Marvolt.ini");
        const std::string none = "[Proxy]\nProxyType=0\nAuthentication=0\nHost=\nPort=0\n";
        ini.replace(ini.find(none), none.size(),
                    "[Proxy]\nProxyType=3\nAuthentication=0\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\n");
        Write(Dir() + "Marvolt.ini", ini);
    }
    std::string Remote(const std::string& relative) const { return home_ + "/" + relative; }
    const std::string& RemoteName() const { return remote_; }

    // As the watchdog starts it where there is no desktop: no display and no
    // Qt platform named, so the client picks its unseen one itself.
    pid_t StartService() { return Start({"SRV"}, false); }
    pid_t Start(const std::vector<std::string>& args, bool offscreen = true) {
        std::vector<std::string> env = mv::test::ChildEnvironment(
            {"MV_MESSAGE_LOG=" + Dir() + "boxes.log", "XDG_RUNTIME_DIR=" + Dir(), "PATH=/usr/bin:/bin"});
        env.insert(env.end(), environment_.begin(), environment_.end());
        if (offscreen) env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<std::string> argv = {Dir() + "marvolt"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto pointers = [](std::vector<std::string>& v) {
            std::vector<char*> p;
            for (auto& s : v) p.push_back(s.data());
            p.push_back(nullptr);
            return p;
        };
        auto argp = pointers(argv), envp = pointers(env);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        running_.push_back(pid);
        return pid;
    }

    void Kill(pid_t pid) {
        if (std::find(running_.begin(), running_.end(), pid) == running_.end()) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        running_.erase(std::find(running_.begin(), running_.end(), pid));
    }

    // The exit status (128 + the signal for a process a signal ended), or -1
    // when it is still running after the limit.
    int WaitExit(pid_t pid, std::chrono::seconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        do {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                running_.erase(std::find(running_.begin(), running_.end(), pid));
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < until);
        return -1;
    }

    std::string SysLog() const {
        std::string all;
        if (fs::is_directory(Dir() + "LOG"))
            for (const auto& e : fs::directory_iterator(Dir() + "LOG"))
                if (e.path().filename().string().rfind("MVSYS", 0) == 0) all += Slurp(e.path());
        return all;
    }
    std::string TransferLog() const {
        std::string all;
        for (const auto& e : fs::directory_iterator(Dir() + "LOG"))
            if (e.path().filename().string().rfind("MVTSF", 0) == 0) all += Slurp(e.path());
        return all;
    }
    std::size_t CyclesEnded() const {
        // Each cycle ends with its disconnect, which writes "INFO:Disconnected." twice.
        const std::string log = SysLog();
        std::size_t count = 0;
        for (auto at = log.find("INFO:Disconnected."); at != std::string::npos;
             at = log.find("INFO:Disconnected.", at + 1))
            ++count;
        return count / 2;
    }
    // Waits until `more` further cycles have ended; false after the limit.
    bool WaitCycles(std::size_t more, std::chrono::seconds limit = 30s) {
        const std::size_t target = CyclesEnded() + more;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (CyclesEnded() >= target) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

private:
    test::ScratchFolder folder_;
    std::string home_;
    std::string remote_;
    std::vector<pid_t> running_;
    std::vector<std::string> environment_;
};

const char* kFlat = "00:IFTMIN:1:2:ABC:CENTRE:x\n10:line\n99:2\n";

TEST(MainRoad, ServiceModeReceivesAndSendsEveryFileUnattended) {
    ProgramFolder p;
    const std::string r = p.RemoteName();
    Write(p.Remote("out/" + r + "/in-a.txt"), "UNA:+.? 'UNB+UNOC:3+CENTRE+ABC+250101:1200+1'UNH+1+INVOIC'");
    Write(p.Remote("out/" + r + "1/in-b.txt"), "00:X:1:2:CENTRE:ABC\n");
    Write(p.Dir() + "OUTBOX/good.txt", kFlat);
    Write(p.Dir() + "OUTBOX/foreign.txt", "00:IFTMIN:1:2:XYZ:CENTRE:x\n");
    Write(p.Dir() + "OUTBOX1/second.txt", kFlat);
    Write(p.Dir() + "EX/cnc.txt", "10:a\n\n20:b\n");

    pid_t pid = p.StartService();
    ASSERT_TRUE(p.WaitCycles(1)) << p.SysLog();
    p.Kill(pid);

    EXPECT_THAT(Names(p.Dir() + "INBOX"), ::testing::ElementsAre("in-a.txt"));
    EXPECT_THAT(Names(p.Dir() + "INBOX1"), ::testing::ElementsAre("in-b.txt"));
    EXPECT_TRUE(Names(p.Remote("out/" + r)).empty());
    EXPECT_EQ(Slurp(p.Remote("in/" + r + "/good.txt")), kFlat);
    EXPECT_EQ(Slurp(p.Remote("in/" + r + "1/second.txt")), kFlat);
    EXPECT_THAT(Slurp(p.Remote("in/" + r + "ex/cnc.txt")), HasSubstr("10:a"));
    EXPECT_TRUE(Names(p.Dir() + "OUTBOX").empty());
    EXPECT_TRUE(Names(p.Dir() + "EX").empty());
    EXPECT_THAT(Names(p.Dir() + "ERROR"), ::testing::ElementsAre("foreign.txt"));
    EXPECT_EQ(Slurp(p.Dir() + "BACKUP/" + ThisMonth() + "/good.txt"), kFlat);

    const std::string sys = p.SysLog();
    EXPECT_THAT(sys, HasSubstr("INFO:Start Marvolt System!"));
    EXPECT_THAT(sys, HasSubstr("INFO:Success Download File->in-a.txt"));
    EXPECT_THAT(sys, HasSubstr("INFO:Success Upload File->good.txt"));
    EXPECT_THAT(sys, HasSubstr("ERROR:foreign.txt "));
    EXPECT_THAT(sys, HasSubstr("INFO:Total Send 2 Files!"));  // the CNC102 file and good.txt
    EXPECT_THAT(sys, HasSubstr("INFO:Total Send 1 Files!"));
    const std::string transfers = p.TransferLog();
    EXPECT_THAT(transfers, HasSubstr("Download File->in-b.txt FileSize:"));
    EXPECT_THAT(transfers, HasSubstr("Upload File->cnc.txt FileSize:"));
    // No box can be answered in service mode: none was shown.
    EXPECT_EQ(Slurp(p.Dir() + "boxes.log"), "");
}

// Files the server holds under the names of the client's own work files
// (or of its work folder) arrive like any other and stay in the inbox
// through the cycles after; the work files a killed run left in an outbox
// and in the error folder are gone after the next cycle.
TEST(MainRoad, ServerFilesNamedLikeWorkFilesStayAndLeftoverWorkFilesGo) {
    ProgramFolder p;
    const std::string r = p.RemoteName();
    const std::vector<std::string> names = {".ORDER.~copy-999999999", ".X.~stamp-4000000", ".~work"};
    for (const std::string& name : names) Write(p.Remote("out/" + r + "/" + name), "message " + name);
    const std::string dead = std::to_string(test::DeadPid());
    Write(p.Dir() + "OUTBOX/.~work/.a.txt.~stamp-" + dead, "half a rewrite");
    Write(p.Dir() + "ERROR/.~work/.b.txt.~copy-" + dead, "half a copy");
    Write(p.Dir() + "BACKUP/" + ThisMonth() + "/.~work/.c.txt.~copy-" + dead, "half a backup copy");

    pid_t pid = p.StartService();
    ASSERT_TRUE(p.WaitCycles(3)) << p.SysLog();
    p.Kill(pid);

    for (const std::string& name : names) {
        EXPECT_EQ(Slurp(p.Dir() + "INBOX/" + name), "message " + name) << name;
        EXPECT_FALSE(fs::exists(p.Remote("out/" + r + "/" + name))) << name;
    }
    EXPECT_FALSE(fs::exists(p.Dir() + "OUTBOX/.~work"));
    EXPECT_FALSE(fs::exists(p.Dir() + "ERROR/.~work"));
    EXPECT_FALSE(fs::exists(p.Dir() + "BACKUP/" + ThisMonth() + "/.~work"));
    EXPECT_THAT(p.SysLog(), HasSubstr("INFO:Removed Partial Copy->.c.txt.~copy-" + dead));
    EXPECT_THAT(p.SysLog(), HasSubstr("INFO:Removed Partial Copy->.a.txt.~stamp-" + dead));
    EXPECT_THAT(p.SysLog(), HasSubstr("INFO:Removed Partial Copy->.b.txt.~copy-" + dead));
}

// Listings and answers of other servers, each case one cycle of the
// program as the watchdog runs it. With SIZE refused the listing's size is
// the one a transfer must meet, in the 8-column form too (no group column;
// a name with a blank stays whole), and with ISO dates or times with
// seconds. A listing in no form the client reads says so; a CWD answered
// with a line of many kilobytes succeeds; SYST 502 connects; a LIST
// answered 450 is an empty folder, no restart; a transfer cut short to a
// count that does not fit the size asks for no restart either (a fresh
// start brings the same count); a line of millions of slashes (read in one
// pass: erasing the head at each one took minutes) and 64 MiB of line
// feeds cost little.
TEST(MainRoad, ListingFormsAndAnswersOfOtherServers) {
    const std::vector<std::string> sizeRefused = {"--refuse", "SIZE=500"};
    const std::vector<std::string> eight = {"--refuse", "SIZE=500", "--list-form", "eight"};
    const std::vector<std::string> longIso = {"--refuse", "SIZE=500", "--list-form", "long-iso"};
    const std::vector<std::string> seconds = {"--refuse", "SIZE=500", "--list-form", "seconds"};
    const auto with = [](std::vector<std::string> faults, std::vector<std::string> more) {
        faults.insert(faults.end(), more.begin(), more.end());
        return faults;
    };
    // The entries of one folder and the line feeds behind them stay just
    // below the listing's bound.
    const std::string feeds = std::to_string((64 << 20) - 4096);
    const struct Case {
        const char* what;
        std::vector<std::string> faults;
        std::string name;  // of the file waiting on the server
        bool received;     // it is in the inbox, whole, and gone from the server
        bool sent;         // the outgoing file is on the server, whole, and gone from the outbox
        bool restart;      // MustReBoot asks for a restart
        std::string line;      // in the system log
        std::string noLine;    // not in it
    } cases[] = {
        {"8 columns, whole", eight, "my file.txt", true, true, false, "INFO:Success Download File->my file.txt",
         "ERROR:"},
        {"8 columns, download cut", with(eight, {"--cut-retr-after", "65536"}), "order.edi", false, true, false,
         "ERROR:Download size mismatch: the server has 200000 bytes, got 65536.!!!", "INFO:Success Download"},
        {"8 columns, upload cut", with(eight, {"--cut-stor-after", "65536"}), "order.edi", true, false, false,
         "ERROR:Upload size mismatch: sent ", "INFO:Success Upload"},
        {"long-ISO dates, whole", longIso, "my file.txt", true, true, false,
         "INFO:Success Download File->my file.txt", "ERROR:"},
        {"long-ISO dates, download cut", with(longIso, {"--cut-retr-after", "65536"}), "order.edi", false, true, false,
         "ERROR:Download size mismatch: the server has 200000 bytes, got 65536.!!!", "Could Not Be Read"},
        {"times with seconds, whole", seconds, "my file.txt", true, true, false,
         "INFO:Success Download File->my file.txt", "ERROR:"},
        {"times with seconds, download cut", with(seconds, {"--cut-retr-after", "65536"}), "order.edi", false, true,
         false, "ERROR:Download size mismatch: the server has 200000 bytes, got 65536.!!!", "Could Not Be Read"},
        {"CWD reply of 17,000 bytes", {"--cwd-reply-bytes", "17000"}, "order.edi", true, true, false,
         "INFO:Success Download File->order.edi", "ERROR:"},
        {"DOS listing", {"--list-form", "dos"}, "order.edi", false, true, false,
         "ERROR:FTP LIST Lines Could Not Be Read!!!->out/", "INFO:Start Download"},
        {"SYST 502", {"--refuse", "SYST=502"}, "order.edi", true, true, false, "INFO:Success Download File->order.edi",
         "ERROR:"},
        {"LIST 450", {"--refuse", "LIST=450"}, "order.edi", false, true, false, "INFO:End Receive!", "ERROR:"},
        {"millions of slashes", with(sizeRefused, {"--list-slashes", "4000000"}), "my file.txt", true, true, false,
         "INFO:Success Download File->my file.txt", "ERROR:"},
        {"64 MiB of line feeds", with(sizeRefused, {"--list-feeds", feeds}), "my file.txt", true, true, false,
         "INFO:Success Download File->my file.txt", "ERROR:"},
    };
    const std::string incoming = test::NoiseBytes(200000);
    const std::string outgoing = std::string(kFlat) + std::string(200000, 'o');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::PrivateFtpServer server(c.faults);
        ProgramFolder p(server);
        const std::string r = p.RemoteName();
        Write(p.Remote("out/" + r + "/" + c.name), incoming);
        Write(p.Dir() + "OUTBOX/sent.txt", outgoing);

        const pid_t pid = p.StartService();
        ASSERT_TRUE(p.WaitCycles(1, 60s)) << p.SysLog();
        const std::int64_t peak = test::PeakResidentBytes(pid);
        p.Kill(pid);

        const std::string sys = p.SysLog();
        EXPECT_THAT(sys, HasSubstr(c.line));
        EXPECT_THAT(sys, Not(HasSubstr(c.noLine)));
        if (c.received) {
            EXPECT_TRUE(Slurp(p.Dir() + "INBOX/" + c.name) == incoming);
            EXPECT_TRUE(Names(p.Remote("out/" + r)).empty());
        } else {
            EXPECT_TRUE(Names(p.Dir() + "INBOX").empty());
            EXPECT_TRUE(Slurp(p.Remote("out/" + r + "/" + c.name)) == incoming);
        }
        if (c.sent) {
            EXPECT_TRUE(Slurp(p.Remote("in/" + r + "/sent.txt")) == outgoing);
            EXPECT_TRUE(Names(p.Dir() + "OUTBOX").empty());
        } else {
            EXPECT_TRUE(Names(p.Remote("in/" + r)).empty());
            EXPECT_TRUE(Slurp(p.Dir() + "OUTBOX/sent.txt") == outgoing);
        }
        EXPECT_EQ(Slurp(p.Dir() + "Marvolt.ini").find("MustReBoot=1") != std::string::npos, c.restart);
        // A listing is held in a small multiple of its bytes: 64 MiB of line
        // feeds took over 4 GB as a string a line.
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, std::int64_t{768} << 20);
    }
}

TEST(MainRoad, KilledAtAnyMomentItLosesNoFile) {
    // A server of its own: a killed run leaves its work files in the
    // server's tmp, where another test's file of the same name would take
    // a "!" name or be renamed away.
    test::PrivateFtpServer server;
    ProgramFolder p(server);
    const std::string r = p.RemoteName();
    std::map<std::string, std::string> outgoing, incoming;
    for (int i = 0; i < 12; ++i) {
        std::string body = std::string(kFlat) + std::string(30000 + 977 * i, static_cast<char>('a' + i));
        outgoing["o" + std::to_string(i) + ".txt"] = body;
        Write(p.Dir() + "OUTBOX/o" + std::to_string(i) + ".txt", body);
        std::string in = test::NoiseBytes(50000 + 1311 * i, 100 + i);
        incoming["i" + std::to_string(i) + ".bin"] = in;
        Write(p.Remote("out/" + r + "/i" + std::to_string(i) + ".bin"), in);
    }

    std::mt19937 random(20261215);
    for (int round = 0; round < 14; ++round) {
        pid_t pid = p.StartService();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 900)(random)));
        p.Kill(pid);
    }
    pid_t pid = p.StartService();
    ASSERT_TRUE(p.WaitCycles(2, 60s)) << p.SysLog();
    p.Kill(pid);

    // Every outgoing file reached the server, whole, under its name or a "!"
    // name; copies beyond the first exist only under "!" names.
    std::map<std::string, int> onServer;
    for (const std::string& name : Names(p.Remote("in/" + r))) {
        const std::string base = StripBangs(name);
        ASSERT_TRUE(outgoing.count(base)) << name;
        EXPECT_EQ(Slurp(p.Remote("in/" + r + "/" + name)), outgoing[base]) << name;
        ++onServer[base];
    }
    for (const auto& [name, body] : outgoing) EXPECT_GE(onServer[name], 1) << name;
    EXPECT_TRUE(Names(p.Dir() + "OUTBOX").empty());

    // Every incoming file is in the inbox, whole; none is left on the server.
    std::map<std::string, int> inInbox;
    for (const std::string& name : Names(p.Dir() + "INBOX")) {
        const std::string base = StripBangs(name);
        ASSERT_TRUE(incoming.count(base)) << name;
        EXPECT_EQ(Slurp(p.Dir() + "INBOX/" + name), incoming[base]) << "partial file " << name;
        ++inInbox[base];
    }
    for (const auto& [name, body] : incoming) EXPECT_GE(inInbox[name], 1) << name;
    EXPECT_TRUE(Names(p.Remote("out/" + r)).empty());
    // A kill leaves at most the one file whose deletion on the server was
    // under way in the inbox and on the server, to come again.
    int again = 0;
    for (const auto& [name, copies] : inInbox) again += copies - 1;
    EXPECT_LE(again, 15);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// An end request (SIGTERM) at several moments of the start-up and the first
// cycle, in service mode and in the window's tray mode: every time the
// client closes orderly (exit 0, settings backup, closing line last), and
// every file is whole either where it came from or where it went. The
// server sends downloads slowly, so each moment falls inside the cycle; one
// moment is "the first bytes of a download are in TMP".
TEST(MainRoad, AnEndRequestDuringTheFirstCycleClosesOrderlyAndLosesNoFile) {
    test::PrivateFtpServer server({"--retr-rate", "20000"});
    ProgramFolder p(server, "10");
    const std::string r = p.RemoteName();
    const std::map<std::string, std::string> incoming = {{"a.bin", test::NoiseBytes(30000, 3)},
                                                         {"b.bin", test::NoiseBytes(30000, 4)}};
    for (const auto& [name, body] : incoming) Write(p.Remote("out/" + r + "/" + name), body);
    Write(p.Dir() + "OUTBOX/good.txt", kFlat);

    const int kInTransfer = -1;
    const struct {
        std::vector<std::string> args;
        int delayMs;  // after the start line, or kInTransfer
    } moments[] = {{{"SRV"}, 0}, {{"SRV"}, 100}, {{"SRV"}, 400}, {{"SRV"}, kInTransfer}, {{"SRV"}, 1200},
                   {{"AUTO"}, 0}, {{"AUTO"}, kInTransfer}};
    std::size_t round = 0;
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.args[0] + " " + std::to_string(moment.delayMs));
        ++round;
        fs::remove(p.Dir() + "mvini.bak");
        fs::remove_all(p.Dir() + "TMP");
        // Service mode as the watchdog starts it, unseen; tray mode on a (virtual) desktop.
        const pid_t pid = p.Start(moment.args, moment.args[0] != "SRV");
        ASSERT_TRUE(WaitFor([&] { return Count(p.SysLog(), "INFO:Start Marvolt System!") == round; }));
        if (moment.delayMs == kInTransfer) {
            ASSERT_TRUE(WaitFor([&] {
                std::error_code ec;
                for (const auto& [name, body] : incoming)
                    if (fs::file_size(p.Dir() + "TMP/" + name, ec) > 0 && !ec) return true;
                return false;
            })) << p.SysLog();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(moment.delayMs));
        }
        ::kill(pid, SIGTERM);
        ASSERT_EQ(p.WaitExit(pid), 0) << p.SysLog();

        const std::string sys = p.SysLog();
        EXPECT_EQ(Count(sys, "INFO:Marvolt System Close!"), round);
        EXPECT_EQ(sys.substr(sys.rfind("\r\n", sys.size() - 3) + 2).substr(20), "INFO:Marvolt System Close!\r\n");
        EXPECT_EQ(Slurp(p.Dir() + "mvini.bak"), Slurp(p.Dir() + "Marvolt.ini"));
        for (const auto& [name, body] : incoming) {
            const bool onServer = fs::exists(p.Remote("out/" + r + "/" + name));
            const bool inInbox = fs::exists(p.Dir() + "INBOX/" + name);
            EXPECT_NE(onServer, inInbox) << name;
            if (onServer) EXPECT_EQ(Slurp(p.Remote("out/" + r + "/" + name)), body) << name;
            if (inInbox) {
                EXPECT_EQ(Slurp(p.Dir() + "INBOX/" + name), body) << name;
                EXPECT_THAT(sys, HasSubstr("INFO:Success Download File->" + name));
            }
        }
        const bool sent = fs::exists(p.Remote("in/" + r + "/good.txt"));
        EXPECT_NE(sent, fs::exists(p.Dir() + "OUTBOX/good.txt"));
        if (sent) EXPECT_EQ(Slurp(p.Remote("in/" + r + "/good.txt")), kFlat);
    }
}

// An end request while the server has gone silent, at each thing the
// session may wait for: a greeting, a reply after the login, a data
// connection of a download, an upload or a listing. The client ends within
// a few seconds all the same and orderly (exit 0, the closing line last, the
// settings backup); the file in flight stays where it came from and no
// further file starts (no upload after the receive). Where the server still
// answers, the transfer is aborted with ABOR; where it does not, the
// connections are dropped. SIGINT and SIGHUP close as SIGTERM does.
TEST(MainRoad, AnEndRequestEndsTheClientWithinSecondsWhateverTheSilentServerWaitsFor) {
    const struct {
        const char* name;
        std::vector<std::string> faults;
        int signal;
        const char* waitFor;  // a line of the system log
        bool aborted;         // "INFO:Abort Transfer!" is logged
        bool uploading;       // the file in flight is the outgoing one
    } cases[] = {
        {"a greeting that never comes", {"--silent", "greeting"}, SIGTERM, "INFO:Connected.", false, false},
        {"no reply after the login", {"--silent", "login"}, SIGINT, "INFO:Connected.", false, false},
        {"a silent download", {"--silent-data", "RETR:in.bin"}, SIGTERM, "Start Download File->in.bin", true, false},
        {"a download and its control silent",
         {"--silent-data", "RETR:in.bin", "--silent", "transfer"}, SIGHUP, "Start Download File->in.bin", true, false},
        {"a silent upload", {"--silent-data", "STOR:out.txt"}, SIGTERM, "Start Upload File->out.txt", true, true},
        {"a silent listing", {"--silent-data", "LIST"}, SIGTERM, "Now Receive From FTP Dir:", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateFtpServer server(c.faults);
        ProgramFolder p(server, "10");
        const std::string r = p.RemoteName();
        const std::string incoming = test::NoiseBytes(300000, 5);
        Write(p.Remote("out/" + r + "/in.bin"), incoming);
        // The upload larger than the socket buffers, so a server that reads
        // nothing holds it up.
        const std::string outgoing = std::string(kFlat) + std::string(c.uploading ? 16 << 20 : 10, 'x');
        Write(p.Dir() + "OUTBOX/out.txt", outgoing);

        const pid_t pid = p.StartService();
        ASSERT_TRUE(WaitFor([&] { return p.SysLog().find(c.waitFor) != std::string::npos; })) << p.SysLog();
        std::this_thread::sleep_for(300ms);  // the wait has begun
        ::kill(pid, c.signal);
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_EQ(p.WaitExit(pid, 10s), 0) << p.SysLog();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 6s);

        const std::string sys = p.SysLog();
        EXPECT_EQ(sys.substr(sys.rfind("\r\n", sys.size() - 3) + 2).substr(20), "INFO:Marvolt System Close!\r\n");
        EXPECT_EQ(Slurp(p.Dir() + "mvini.bak"), Slurp(p.Dir() + "Marvolt.ini"));
        EXPECT_EQ(sys.find("INFO:Abort Transfer!") != std::string::npos, c.aborted) << sys;
        // The outgoing file is still in the outbox and not on the server.
        EXPECT_EQ(Slurp(p.Dir() + "OUTBOX/out.txt"), outgoing);
        EXPECT_FALSE(fs::exists(p.Remote("in/" + r + "/out.txt")));
        if (c.uploading) continue;
        EXPECT_EQ(sys.find("Start Upload File->"), std::string::npos) << sys;
        EXPECT_EQ(Slurp(p.Remote("out/" + r + "/in.bin")), incoming);
        EXPECT_TRUE(Names(p.Dir() + "INBOX").empty());
    }
}

// The state letter of /proc/PID/stat (R, S, T, Z...), or 0 for no such process.
char ProcessState(pid_t pid) {
    const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

// Gone, or a zombie that only waits for a parent to collect it.
bool ProcessGone(pid_t pid) {
    const char state = ProcessState(pid);
    return state == 0 || state == 'Z';
}

// An end request while the send waits for the program run before it (a
// script whose command would run for 100 s, far inside its limit of
// 200 s): the script and its command are ended, and the client closes
// within seconds, orderly, with the outbox file unsent.
TEST(MainRoad, AnEndRequestDuringAWaitedProgramEndsItAndWhatItStartedAndCloses) {
    ProgramFolder p(test::TestServices().pyftpd, "10");
    const std::string script = p.Dir() + "before send.sh";
    Write(script, "#!/bin/sh\nsleep 100 &\necho $$ $! > \"$0.pids\"\nwait\n");
    fs::permissions(script, fs::perms::owner_all);
    p.AddOptions("RunBefore=1\nExclusiveRunBefore=1\nProgramRunBefore=" + script + "\nParameterRunBefore=\n");
    Write(p.Dir() + "OUTBOX/good.txt", kFlat);

    const pid_t pid = p.StartService();
    ASSERT_TRUE(WaitFor([&] { return Slurp(script + ".pids").find('\n') != std::string::npos; })) << p.SysLog();
    pid_t shell = 0, sleep = 0;
    std::istringstream(Slurp(script + ".pids")) >> shell >> sleep;
    ASSERT_GT(sleep, 0);
    struct Leftovers {  // whatever the client left running, ended at the test's end
        pid_t shell, sleep;
        ~Leftovers() {
            for (pid_t left : {shell, sleep})
                if (!ProcessGone(left)) ::kill(left, SIGKILL);
        }
    } leftovers{shell, sleep};
    ::kill(pid, SIGTERM);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(p.WaitExit(pid, 15s), 0) << p.SysLog();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);

    const std::string sys = p.SysLog();
    EXPECT_THAT(sys, HasSubstr("INFO:Run Program " + script));
    EXPECT_EQ(sys.substr(sys.rfind("\r\n", sys.size() - 3) + 2).substr(20), "INFO:Marvolt System Close!\r\n");
    EXPECT_EQ(Slurp(p.Dir() + "mvini.bak"), Slurp(p.Dir() + "Marvolt.ini"));
    EXPECT_TRUE(ProcessGone(shell));
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(sleep); }, 2s)) << "the script's sleep lives on";
    EXPECT_EQ(sys.find("Start Upload File->"), std::string::npos) << sys;
    EXPECT_EQ(Slurp(p.Dir() + "OUTBOX/good.txt"), kFlat);
}

// An end request in mid-cycle with many small files on both sides, at
// moments of the receive and of the send: no file starts after the signal.
// The client is stopped (SIGSTOP) at the moment, so its log is still while
// the test counts the files begun; the end request is sent then and the
// client let go on. Only the file in hand may write its start line after
// it (its SIZE may have been under way), never a further one.
TEST(MainRoad, AnEndRequestInMidCycleStartsNoFurtherFile) {
    test::PrivateFtpServer server;
    ProgramFolder p(server, "10");
    const std::string r = p.RemoteName();
    const int kFiles = 150;
    for (int i = 0; i < kFiles; ++i) {
        const std::string n = std::to_string(i);
        Write(p.Dir() + "OUTBOX/o" + n + ".txt", std::string(kFlat) + n + "\n");
        Write(p.Remote("out/" + r + "/i" + n + ".txt"), "00:X:1:2:CENTRE:ABC\n" + n + "\n");
    }
    const auto begun = [](const std::string& log) {
        return Count(log, "INFO:Start Download File->") + Count(log, "INFO:Start Upload File->");
    };
    const struct {
        const char* moment;
        const char* line;  // counted in this run's log until there are `after` of them
        std::size_t after;
    } moments[] = {{"receiving", "INFO:Start Download File->", 20},
                   {"receiving again", "INFO:Start Download File->", 40},
                   {"sending", "INFO:Start Upload File->", 20},
                   {"sending again", "INFO:Start Upload File->", 40}};
    for (const auto& m : moments) {
        SCOPED_TRACE(m.moment);
        const std::size_t from = p.SysLog().size();
        const pid_t pid = p.StartService();
        ASSERT_TRUE(WaitFor([&] { return Count(p.SysLog().substr(from), m.line) >= m.after; }, 60s)) << p.SysLog();
        ::kill(pid, SIGSTOP);
        ASSERT_TRUE(WaitFor([&] { return ProcessState(pid) == 'T'; }));
        const std::size_t atSignal = begun(p.SysLog().substr(from));
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGCONT);
        ASSERT_EQ(p.WaitExit(pid), 0) << p.SysLog();

        const std::string run = p.SysLog().substr(from);
        EXPECT_LE(begun(run), atSignal + 1) << run;
        EXPECT_EQ(run.substr(run.rfind("\r\n", run.size() - 3) + 2).substr(20), "INFO:Marvolt System Close!\r\n");
    }
    // Every file is whole in one place, where it came from or where it went.
    for (int i = 0; i < kFiles; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_NE(fs::exists(p.Dir() + "INBOX/i" + n + ".txt"), fs::exists(p.Remote("out/" + r + "/i" + n + ".txt")))
            << n;
        EXPECT_NE(fs::exists(p.Dir() + "OUTBOX/o" + n + ".txt"), fs::exists(p.Remote("in/" + r + "/o" + n + ".txt")))
            << n;
    }
}

// The watchdog service's pause and continue (SIGUSR1, SIGUSR2) reach every
// process of its unit, and a broken pipe (SIGPIPE) is a failed write: the
// client goes on cycling.
TEST(MainRoad, PauseContinueAndBrokenPipeSignalsLeaveTheClientCycling) {
    ProgramFolder p(test::TestServices().pyftpd, "0.01");
    const pid_t pid = p.StartService();
    ASSERT_TRUE(p.WaitCycles(1)) << p.SysLog();
    for (int signal : {SIGUSR1, SIGUSR2, SIGPIPE}) {
        ::kill(pid, signal);
        ASSERT_TRUE(p.WaitCycles(1)) << signal << "\n" << p.SysLog();
    }
    EXPECT_EQ(p.WaitExit(pid, 0s), -1);  // still running
    ::kill(pid, SIGTERM);
    EXPECT_EQ(p.WaitExit(pid), 0);
}

// How often each name has a line of this kind ("Download File->" or
// "Upload File->") in a transfer log.
std::map<std::string, int> TransferLines(const std::string& log, const std::string& kind) {
    std::map<std::string, int> count;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(kind);
        if (at == std::string::npos) continue;
        const auto end = line.find(" FileSize:", at);
        if (end != std::string::npos) ++count[line.substr(at + kind.size(), end - at - kind.size())];
    }
    return count;
}

// Killed at a few moments of its first cycles, with many small files on both
// sides: every file that stands in the inbox, and every file gone from the
// outbox, has its transfer line at that moment; the log is the only record of
// which file moved.
TEST(MainRoad, KilledInMidCycleEveryMovedFileHasItsTransferLine) {
    // A server of its own: a killed run leaves its work files in the
    // server's tmp, where another test's file of the same name would take
    // a "!" name or be renamed away.
    test::PrivateFtpServer server;
    ProgramFolder p(server);
    const std::string r = p.RemoteName();
    std::vector<std::string> outgoing;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        outgoing.push_back("o" + n + ".txt");
        Write(p.Dir() + "OUTBOX/o" + n + ".txt", std::string(kFlat) + n + "\n");
        Write(p.Remote("out/" + r + "/i" + n + ".txt"), "00:X:1:2:CENTRE:ABC\n" + n + "\n");
    }
    for (int wait : {250, 400, 550, 700, 900, 1200}) {
        SCOPED_TRACE("killed after " + std::to_string(wait) + " ms");
        pid_t pid = p.StartService();
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        p.Kill(pid);
        if (!fs::is_directory(p.Dir() + "LOG")) continue;

        const std::string log = p.TransferLog();
        std::map<std::string, int> inInbox;
        for (const std::string& name : Names(p.Dir() + "INBOX")) ++inInbox[StripBangs(name)];
        const auto downloads = TransferLines(log, "Download File->");
        for (const auto& [name, copies] : inInbox) {
            auto lines = downloads.find(name);
            EXPECT_GE(lines == downloads.end() ? 0 : lines->second, copies) << "in the inbox without its line: " << name;
        }
        const auto uploads = TransferLines(log, "Upload File->");
        const auto left = Names(p.Dir() + "OUTBOX");
        for (const std::string& name : outgoing)
            if (std::find(left.begin(), left.end(), name) == left.end())
                EXPECT_TRUE(uploads.count(name)) << "gone from the outbox without its line: " << name;
    }
}

// ---- whole files only, in ASCII too ----

// A flat file from sender ABC of `size` bytes in lines of `lineBytes`,
// each ending in `lineEnd` (LF or CR LF), every third in `thirdLineEnd`
// (a file put together on two systems).
std::string FlatText(std::size_t size, std::size_t lineBytes, const std::string& lineEnd,
                     const std::string& thirdLineEnd = "") {
    std::string text;
    for (int i = 0; text.size() < size; ++i) {
        const std::string& end = i % 3 == 2 && !thirdLineEnd.empty() ? thirdLineEnd : lineEnd;
        std::string line = i == 0 ? "00:IFTMIN:1:2:ABC:CENTRE:" : "10:line " + std::to_string(i) + ":";
        line.resize(lineBytes - end.size(), 'x');
        text += line + end;
    }
    text.resize(size);
    return text;
}

const std::string kLfText = FlatText(120'000, 40, "\n");      // 123,000 bytes with a CR before each LF
const std::string kCrLfText = FlatText(120'000, 40, "\r\n");  // 3,000 CR LF pairs
const std::string kMixedText = FlatText(120'000, 40, "\r\n", "\n");  // 2,000 CR LF pairs, 1,000 lone LFs
const std::string kCrEndText = kMixedText + "99:3\r";  // that, and a last line that ends in a lone CR

// The test server's line ends in TYPE A: its own (a Unix server's), none
// at all (as vsftpd), or CR LF for every LF.
const std::vector<std::string> kConverting = {};
const std::vector<std::string> kAsIs = {"--ascii-lines", "as-is"};
const std::vector<std::string> kCrLfServer = {"--ascii-lines", "crlf"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An ASCII transfer that a server cuts near its end and answers 226 all the
// same, each way, on a server that converts line ends and on one that does
// not, the last byte included: it fails, the file stays where it was
// (nothing in the inbox and the server copy kept; nothing on the server and
// the outbox file not backed up), and no transfer line is written. The one
// cut no count tells, a converting server's stream cut at exactly the
// file's size, is not among them. A mixed file cut by a server that cuts
// every fetch at that byte, ASCII and binary alike, fails too, though its
// count lies where a whole one's may (the engine's tests cut it at every
// offset of its last bytes).
TEST(MainRoad, AsciiTransfersCutNearTheirEndFailAndTheFileStays) {
    const std::string lf60k = FlatText(60'000, 10, "\n");  // 66,000 bytes converted
    const struct {
        const char* name;
        bool upload;
        std::vector<std::string> lineEnds;  // the server's switches for TYPE A
        const std::string& text;
        std::int64_t cut;  // bytes of the data connection the server keeps
        bool sizeRefused;
    } cases[] = {
        {"download, converting, LF, 2,000 short", false, kConverting, kLfText, 121'000, false},
        {"download, converting, LF, the last LF missing", false, kConverting, kLfText, 122'999, false},
        {"download, converting, LF, the last CR LF missing", false, kConverting, kLfText, 122'998, false},
        {"download, converting, LF, listing size", false, kConverting, kLfText, 121'000, true},
        {"download, converting, LF, listing size, the last LF missing", false, kConverting, kLfText, 122'999, true},
        {"download, converting, 60,000 bytes cut at 65,536", false, kConverting, lf60k, 65'536, false},
        {"download, as is, LF, the last byte missing", false, kAsIs, kLfText, 119'999, false},
        {"download, as is, CR LF, the last LF missing", false, kAsIs, kCrLfText, 119'999, false},
        {"download, as is, CR LF, the last CR LF missing", false, kAsIs, kCrLfText, 119'998, false},
        {"download, CR before every LF, CR LF, the last LF missing", false, kCrLfServer, kCrLfText, 122'999, false},
        {"download, CR before every LF, CR LF, 2,000 short", false, kCrLfServer, kCrLfText, 121'000, false},
        {"download, converting, mixed, the last LF missing", false, kConverting, kMixedText, 120'999, false},
        {"download, converting, mixed, the lone CR at the end missing", false, kConverting, kCrEndText, 121'004, false},
        {"upload, as is, CR LF, 2,000 short", true, kAsIs, kCrLfText, 118'000, false},
        {"upload, as is, CR LF, the last LF missing", true, kAsIs, kCrLfText, 119'999, false},
        {"upload, as is, CR LF, listing size", true, kAsIs, kCrLfText, 118'000, true},
        {"upload, as is, LF, the last LF missing", true, kAsIs, kLfText, 119'999, false},
        {"upload, converting, CR LF, the last LF missing", true, kConverting, kCrLfText, 119'999, false},
        {"upload, converting, CR LF, the last CR LF missing", true, kConverting, kCrLfText, 119'998, false},
        {"upload, CR LF kept, LF, the last LF missing", true, kCrLfServer, kLfText, 119'999, false},
        {"upload, CR LF kept, LF, 2,000 short", true, kCrLfServer, kLfText, 118'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args =
            Join(c.lineEnds, {c.upload ? "--cut-stor-after" : "--cut-retr-after", std::to_string(c.cut)});
        if (c.sizeRefused) args = Join(args, {"--refuse", "SIZE=500"});
        test::PrivateFtpServer server(args);
        ProgramFolder p(server, "10", "ASCII");
        const std::string r = p.RemoteName();
        if (c.upload) Write(p.Dir() + "OUTBOX/order.txt", c.text);
        else Write(p.Remote("out/" + r + "/order.txt"), c.text);

        const pid_t pid = p.StartService();
        ASSERT_TRUE(p.WaitCycles(1)) << p.SysLog();
        p.Kill(pid);

        const std::string sys = p.SysLog();
        EXPECT_THAT(p.TransferLog(), Not(HasSubstr("order.txt")));
        if (c.upload) {
            EXPECT_THAT(sys, HasSubstr("ERROR:Send File Failed!!!->order.txt"));
            EXPECT_THAT(sys, HasSubstr("ERROR:Upload size mismatch: sent " + std::to_string(c.text.size()) + " bytes"));
            EXPECT_TRUE(Slurp(p.Dir() + "OUTBOX/order.txt") == c.text);
            EXPECT_TRUE(Names(p.Remote("in/" + r)).empty());
            EXPECT_TRUE(Names(p.Dir() + "BACKUP/" + ThisMonth()).empty());
        } else {
            EXPECT_THAT(sys, HasSubstr("ERROR:Download File Failed!!!->order.txt"));
            EXPECT_THAT(sys, HasSubstr("ERROR:Download size mismatch: the server has " +
                                       std::to_string(c.text.size()) + " bytes, got " + std::to_string(c.cut) + "."));
            EXPECT_TRUE(Names(p.Dir() + "INBOX").empty());
            EXPECT_TRUE(Slurp(p.Remote("out/" + r + "/order.txt")) == c.text);
        }
    }
}

// A download whose count does not fit the size, also one the second fetch
// in binary proved cut, is no broken connection: the watchdog is asked for
// no restart, which would bring the same count. A download whose
// connection breaks still asks for one.
TEST(MainRoad, ASizeThatDoesNotFitAsksForNoRestartABrokenConnectionDoes) {
    const struct {
        const char* name;
        std::vector<std::string> faults;
        const char* line;
        bool restart;
    } cases[] = {
        {"cut, proved in binary", {"--cut-retr-after", "120999"},
         "ERROR:Download size mismatch: the server has 120000 bytes, got 120999.!!!", false},
        {"dropped", {"--drop-retr-after", "65536"}, "ERROR:Socket Error # ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateFtpServer server(c.faults);
        ProgramFolder p(server, "10", "ASCII");
        Write(p.Remote("out/" + p.RemoteName() + "/mixed.txt"), kMixedText);

        const pid_t pid = p.StartService();
        EXPECT_TRUE(WaitFor([&] { return p.SysLog().find(c.line) != std::string::npos; }, 30s)) << p.SysLog();
        // The whole cycle: nothing later in it asks for a restart either.
        if (!c.restart) EXPECT_TRUE(WaitFor([&] { return p.CyclesEnded() >= 1; }, 30s)) << p.SysLog();
        p.Kill(pid);

        EXPECT_THAT(p.SysLog(), HasSubstr("ERROR:Download File Failed!!!->mixed.txt"));
        EXPECT_EQ(Slurp(p.Dir() + "Marvolt.ini").find("MustReBoot=1") != std::string::npos, c.restart);
        EXPECT_TRUE(Slurp(p.Remote("out/" + p.RemoteName() + "/mixed.txt")) == kMixedText);
    }
}

// Whole files with LF and with CR LF ends, and with both, still go both
// ways in ASCII, on a server that converts line ends (pyftpdlib's own, a
// CR only before each LF that has none; also where it refuses SIZE), on
// one that does not, and on one that gives every LF a CR; a whole file
// that really ends in a lone CR comes from each of them.
TEST(MainRoad, WholeAsciiFilesWithEitherLineEndGoBothWaysOnEveryServer) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::function<std::string(const std::string&)> downloaded;  // what the inbox then holds
    } servers[] = {
        {"converting", kConverting, [](const std::string& t) { return test::WithCrs(t, false); }},
        {"converting, SIZE refused", {"--refuse", "SIZE=500"}, [](const std::string& t) { return test::WithCrs(t, false); }},
        {"as is", kAsIs, [](const std::string& t) { return t; }},
        {"CR before every LF", kCrLfServer, [](const std::string& t) { return test::WithCrs(t, true); }},
    };
    const std::map<std::string, const std::string*> files = {
        {"lf.txt", &kLfText}, {"crlf.txt", &kCrLfText}, {"mixed.txt", &kMixedText}, {"cr-end.txt", &kCrEndText}};
    const auto sent = [](const std::string& name) { return name != "cr-end.txt"; };  // downloaded only
    for (const auto& server : servers) {
        SCOPED_TRACE(server.name);
        test::PrivateFtpServer ftp(server.args);
        ProgramFolder p(ftp, "10", "ASCII");
        const std::string r = p.RemoteName();
        for (const auto& [name, text] : files) {
            Write(p.Remote("out/" + r + "/" + name), *text);
            if (sent(name)) Write(p.Dir() + "OUTBOX/" + name, *text);
        }

        const pid_t pid = p.StartService();
        ASSERT_TRUE(p.WaitCycles(1)) << p.SysLog();
        p.Kill(pid);

        const std::string sys = p.SysLog();
        EXPECT_THAT(sys, Not(HasSubstr("ERROR:"))) << sys;
        for (const auto& [name, text] : files) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(Slurp(p.Dir() + "INBOX/" + name) == server.downloaded(*text));
            EXPECT_FALSE(fs::exists(p.Remote("out/" + r + "/" + name)));
            EXPECT_THAT(sys, HasSubstr("INFO:Success Download File->" + name));
            if (!sent(name)) continue;
            EXPECT_TRUE(fs::exists(p.Remote("in/" + r + "/" + name)));
            EXPECT_FALSE(fs::exists(p.Dir() + "OUTBOX/" + name));
            EXPECT_THAT(sys, HasSubstr("INFO:Success Upload File->" + name));
        }
    }
}

// A file waiting in the server's folder (sent earlier, not yet fetched by
// the other side) or in its "tmp", on a server that refuses SIZE: the
// listing's line of the name takes it, so the waiting file keeps its bytes
// and the new one of that name arrives under "!", in binary and in ASCII,
// also where the listing gives no size. Only where LIST is refused as well
// does nothing tell, and the new file takes the name.
TEST(MainRoad, AFileWaitingOnTheServerIsKeptWhereItRefusesSize) {
    const std::vector<std::string> sizeRefused = {"--refuse", "SIZE"};
    const struct {
        const char* what;
        std::vector<std::string> faults;
        const char* transferType;
        const char* waitingIn;  // "in" (the pair's remote folder) or "tmp"
        const char* arrivesAs;
    } cases[] = {
        {"BIN, SIZE 550", sizeRefused, "BIN", "in", "a.txt!"},
        {"ASCII, SIZE 550", sizeRefused, "ASCII", "in", "a.txt!"},
        {"BIN, SIZE 500", {"--refuse", "SIZE=500"}, "BIN", "in", "a.txt!"},
        {"ASCII, no size listed", Join(sizeRefused, {"--listed-size", "67K"}), "ASCII", "in", "a.txt!"},
        {"BIN, waiting in tmp", sizeRefused, "BIN", "tmp", "a.txt!"},
        {"ASCII, waiting in tmp", sizeRefused, "ASCII", "tmp", "a.txt!"},
        {"BIN, SIZE and LIST refused", Join(sizeRefused, {"--refuse", "LIST"}), "BIN", "in", "a.txt"},
    };
    const std::string waiting = std::string(kFlat) + "the file sent earlier\n";
    const std::string fresh = std::string(kFlat) + "the new file\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::PrivateFtpServer server(c.faults);
        ProgramFolder p(server, "10", c.transferType);
        const std::string r = p.RemoteName();
        const std::string waitingPath = p.Remote(std::string(c.waitingIn) == "tmp" ? "tmp/a.txt" : "in/" + r + "/a.txt");
        Write(waitingPath, waiting);
        Write(p.Dir() + "OUTBOX/a.txt", fresh);

        const pid_t pid = p.StartService();
        ASSERT_TRUE(p.WaitCycles(1)) << p.SysLog();
        p.Kill(pid);

        EXPECT_THAT(p.SysLog(), HasSubstr("INFO:Success Upload File->a.txt"));
        EXPECT_TRUE(Slurp(p.Remote("in/" + r + "/" + c.arrivesAs)) == fresh);
        if (std::string(c.arrivesAs) != "a.txt") {
            EXPECT_TRUE(Slurp(waitingPath) == waiting) << "the waiting file was replaced";
        }
        EXPECT_TRUE(Names(p.Dir() + "OUTBOX").empty());
    }
}

// ---- downloads whose only size is the opening reply's, or none ----

// SIZE refused and a listing size that is no number ("67K"): the size the
// RETR's 150 reply names is the one to meet, so 20 bytes of 67 are a failed
// download and the file stays on the server; the whole file arrives.
TEST(MainRoad, ADownloadWhoseOnlySizeIsTheOpeningRepliesMeetsIt) {
    const std::string text = std::string(kFlat) + std::string(67 - std::string(kFlat).size(), 'x');
    const std::vector<std::string> noSize = {"--refuse", "SIZE=500", "--listed-size", "67K", "--opening-size"};
    for (bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut after 20 bytes" : "whole");
        test::PrivateFtpServer server(cut ? Join(noSize, {"--cut-retr-after", "20"}) : noSize);
        ProgramFolder p(server, "10");
        const std::string r = p.RemoteName();
        Write(p.Remote("out/" + r + "/order.txt"), text);

        const pid_t pid = p.StartService();
        ASSERT_TRUE(p.WaitCycles(1)) << p.SysLog();
        p.Kill(pid);

        const std::string sys = p.SysLog();
        if (cut) {
            EXPECT_THAT(sys, HasSubstr("ERROR:Download size mismatch: the server has 67 bytes, got 20."));
            EXPECT_TRUE(Names(p.Dir() + "INBOX").empty());
            EXPECT_EQ(Slurp(p.Remote("out/" + r + "/order.txt")), text);
            EXPECT_THAT(p.TransferLog(), Not(HasSubstr("order.txt")));
        } else {
            EXPECT_EQ(Slurp(p.Dir() + "INBOX/order.txt"), text);
            EXPECT_FALSE(fs::exists(p.Remote("out/" + r + "/order.txt")));
            EXPECT_THAT(sys, HasSubstr("INFO:Success Download File->order.txt"));
        }
    }
}

// Root only: TMP on a small file system of its own (96 MiB). Whatever size
// is known, no download leaves TMP's file system less than 64 MiB free. A
// server that sends without end a file whose size nothing tells (SIZE
// refused, "67K" listed, no size in its opening reply), or whose SIZE lies
// but fits (in ASCII the bytes may come to twice it), is stopped on the way;
// a SIZE that lies beyond the room (10 GiB) fails before its RETR. TMP
// never fills up, the partial file is deleted, the server keeps the file.
TEST(MainRoad, AnEndlessDownloadStopsBeforeTmpIsFullWhateverSizeIsKnown) {
    constexpr std::int64_t kRoom = 64 << 20;
    const struct {
        const char* name;
        std::vector<std::string> faults;
        std::vector<const char*> types;
        bool fetched;  // the RETR is sent; else it fails before
    } cases[] = {
        {"no known size", {"--refuse", "SIZE=500", "--listed-size", "67K"}, {"BIN", "ASCII"}, true},
        {"a lying SIZE that fits", {"--fake-size", "20971520"}, {"ASCII"}, true},
        {"a lying SIZE of 10 GiB", {"--fake-size", "10737418240"}, {"BIN", "ASCII"}, false},
    };
    for (const auto& c : cases)
        for (const char* type : c.types) {
            SCOPED_TRACE(std::string(c.name) + ", " + type);
            test::PrivateFtpServer server(Join({"--endless-retr", "--verbose"}, c.faults));
            ProgramFolder p(server, "10", type);
            const std::string r = p.RemoteName();
            Write(p.Remote("out/" + r + "/endless.txt"), kFlat);
            fs::create_directories(p.Dir() + "TMP");
            const test::TmpfsMount tmp(p.Dir() + "TMP", "96m");
            if (!tmp.Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs as TMP";
            const std::int64_t free = static_cast<std::int64_t>(fs::space(p.Dir() + "TMP").available);

            // The least room TMP's file system had while the client ran.
            std::atomic<bool> running{true};
            std::atomic<std::int64_t> least{std::numeric_limits<std::int64_t>::max()};
            std::thread watch([&] {
                while (running) {
                    struct statvfs info {};
                    if (::statvfs((p.Dir() + "TMP").c_str(), &info) == 0)
                        least = std::min<std::int64_t>(least, static_cast<std::int64_t>(info.f_bavail) * info.f_frsize);
                    std::this_thread::sleep_for(1ms);
                }
            });
            const pid_t pid = p.StartService();
            const bool cycled = p.WaitCycles(1);
            p.Kill(pid);
            running = false;
            watch.join();
            ASSERT_TRUE(cycled) << p.SysLog();

            const std::string sys = p.SysLog();
            EXPECT_THAT(sys, HasSubstr("ERROR:Download File Failed!!!->endless.txt"));
            if (c.fetched) {
                EXPECT_THAT(sys, HasSubstr("ERROR:The file from the FTP server would leave less than 64 MiB free on "
                                           "the file system of TMP.!!!"));
                EXPECT_LT(least, 80 << 20) << "the download stopped early";
            } else {
                EXPECT_THAT(sys, HasSubstr("ERROR:The file endless.txt of 10737418240 bytes would leave less than "
                                           "64 MiB free on the file system of TMP, which has " +
                                           std::to_string(free) + " bytes free.!!!"));
                const std::string commands = server.Log();
                EXPECT_EQ(Count(commands, "<- SIZE out/" + r + "/endless.txt"), 1u);
                EXPECT_EQ(Count(commands, "<- RETR "), 0u);
            }
            EXPECT_THAT(sys, Not(HasSubstr("No space left")));
            EXPECT_GE(least, kRoom - 64 * 1024) << "TMP's file system came near full";
            EXPECT_TRUE(Names(p.Dir() + "TMP").empty());
            EXPECT_TRUE(Names(p.Dir() + "INBOX").empty());
            EXPECT_EQ(Slurp(p.Remote("out/" + r + "/endless.txt")), kFlat);
        }
}

// A folder in the inbox under the name of a file waiting on the server: the
// name is taken, so the file arrives under "!" at the first cycle with its
// one line, and no later cycle writes another or an error for it.
TEST(MainRoad, AFolderInTheInboxNamedLikeTheIncomingFileIsSteppedAround) {
    ProgramFolder p;
    const std::string r = p.RemoteName();
    fs::create_directories(p.Dir() + "INBOX/r02.txt");
    const std::string content = "00:X:1:2:CENTRE:ABC\n10:r02\n";
    Write(p.Remote("out/" + r + "/r02.txt"), content);

    pid_t pid = p.StartService();
    ASSERT_TRUE(p.WaitCycles(4)) << p.SysLog();
    p.Kill(pid);

    EXPECT_EQ(Slurp(p.Dir() + "INBOX/r02.txt!"), content);
    EXPECT_TRUE(fs::is_directory(p.Dir() + "INBOX/r02.txt"));
    EXPECT_FALSE(fs::exists(p.Remote("out/" + r + "/r02.txt")));
    EXPECT_EQ(TransferLines(p.TransferLog(), "Download File->")["r02.txt"], 1);
    EXPECT_THAT(p.SysLog(), Not(HasSubstr("ERROR:")));
}

// The log folder on an 8 KiB tmpfs, with this month's transfer log so
// full from earlier lines that about two more of 100 bytes fit.
std::unique_ptr<test::TmpfsMount> NearlyFullLogFolder(const ProgramFolder& p) {
    fs::create_directories(p.Dir() + "LOG");
    auto logs = std::make_unique<test::TmpfsMount>(p.Dir() + "LOG", "8k");
    if (logs->Mounted())
        Write(p.Dir() + "LOG/MVTSF" + ThisMonth() + ".LOG", std::string(4096 - 250 - 2, '#') + "\r\n");
    return logs;
}

// Twenty small flat files, PREFIX00.txt to PREFIX19.txt, written into
// `folder` (which ends in "/"): their contents by name.
std::map<std::string, std::string> TwentyFlatFiles(const std::string& prefix, const std::string& folder) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 20; ++i) {
        const std::string name = prefix + std::to_string(100 + i).substr(1) + ".txt";
        files[name] = std::string(kFlat) + name + "\n";
        Write(folder + name, files[name]);
    }
    return files;
}

// Root only: the log folder on a file system of two pages, the transfer
// log's page all but full from earlier lines, while 20 files wait in the
// outbox. Cycle after cycle the transfer log refuses the line of a file the
// server has just taken, and in the end the system log refuses too. No file
// reaches the server twice and none is lost, each file that went without
// its line is named where the user sees it, and once the system log is full
// nothing moves. A server of its own: on the shared one, the server's
// "tmp" may hold a name of these files from another test's killed run, and
// the file would then rightly arrive under the free-name rule's "!" name.
TEST(MainRoad, ALogFillingUpDuringTheSendDeliversNoFileTwice) {
    test::PrivateFtpServer server;
    ProgramFolder p(server);
    const std::string r = p.RemoteName();
    const auto logs = NearlyFullLogFolder(p);
    if (!logs->Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs as the log folder";
    std::map<std::string, std::string> outgoing = TwentyFlatFiles("o", p.Dir() + "OUTBOX/");
    const std::string boxes = p.Dir() + "boxes.log";
    // A report that names no file: a cycle that failed before anything moved.
    const auto stalled = [&] {
        const std::string shown = Slurp(boxes);
        return Count(shown, "I/O error ") - Count(shown, "Sent ");
    };

    pid_t pid = p.StartService();
    const bool settled = WaitFor([&] { return Names(p.Dir() + "OUTBOX").empty() || stalled() >= 3; }, 90s);
    p.Kill(pid);
    ASSERT_TRUE(settled) << Slurp(boxes);

    const std::vector<std::string> onServer = Names(p.Remote("in/" + r));
    const std::vector<std::string> left = Names(p.Dir() + "OUTBOX");
    for (const std::string& name : onServer) {
        ASSERT_TRUE(outgoing.count(name)) << "a second copy: " << name << "\n" << p.SysLog() << Slurp(boxes);
        EXPECT_EQ(Slurp(p.Remote("in/" + r + "/" + name)), outgoing[name]) << name;
        EXPECT_EQ(std::count(left.begin(), left.end(), name), 0) << "sent and still in the outbox: " << name;
    }
    EXPECT_EQ(onServer.size() + left.size(), outgoing.size());

    const auto lines = TransferLines(p.TransferLog(), "Upload File->");
    const std::string shown = Slurp(boxes);
    std::size_t withoutLine = 0;
    for (const std::string& name : onServer) {
        if (lines.count(name)) continue;
        ++withoutLine;
        EXPECT_THAT(shown, HasSubstr("Sent " + name + ", but a line of it could not be written: I/O error "));
    }
    EXPECT_GE(withoutLine, 1u) << "the transfer log never refused a line";
}

// Root only: the log folder on a file system of two pages, the transfer
// log's page all but full from earlier lines, while 20 files wait on the
// server. The transfer log refuses the line of a file that is whole in TMP:
// that file stays on the server (and leaves TMP, and never reaches the
// inbox), and the cycle ends there, as a send does: no further file is
// fetched only to be thrown away. No file is lost and none arrives twice.
TEST(MainRoad, ALogFillingUpDuringTheReceiveFetchesNoFileAfterTheRefusedLine) {
    test::PrivateFtpServer server({"--verbose"});
    ProgramFolder p(server, "10");
    const std::string r = p.RemoteName();
    const auto logs = NearlyFullLogFolder(p);
    if (!logs->Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs as the log folder";
    std::map<std::string, std::string> incoming = TwentyFlatFiles("i", p.Remote("out/" + r + "/"));
    const std::string boxes = p.Dir() + "boxes.log";

    const pid_t pid = p.StartService();
    const bool ended = WaitFor([&] { return Slurp(boxes).find("I/O error ") != std::string::npos; }, 30s);
    p.Kill(pid);
    ASSERT_TRUE(ended) << p.SysLog();

    const std::vector<std::string> arrived = Names(p.Dir() + "INBOX");
    const std::vector<std::string> onServer = Names(p.Remote("out/" + r));
    const auto lines = TransferLines(p.TransferLog(), "Download File->");
    for (const std::string& name : arrived) {
        ASSERT_TRUE(incoming.count(name)) << "a second copy: " << name;
        EXPECT_EQ(Slurp(p.Dir() + "INBOX/" + name), incoming[name]) << name;
        EXPECT_EQ(std::count(onServer.begin(), onServer.end(), name), 0) << "in the inbox and on the server: " << name;
        EXPECT_EQ(lines.count(name), 1u) << "arrived without its line: " << name;
    }
    EXPECT_EQ(arrived.size() + onServer.size(), incoming.size());
    EXPECT_EQ(lines.size(), arrived.size());
    ASSERT_GE(arrived.size(), 1u);
    ASSERT_LT(arrived.size(), incoming.size()) << "the transfer log never refused a line";
    EXPECT_TRUE(Names(p.Dir() + "TMP").empty());

    // One RETR for each file that arrived and one for the file whose line
    // was refused, the first of those left on the server; none after it.
    const std::string refused = onServer.front();
    const std::string fetched = server.Log();
    EXPECT_EQ(Count(fetched, "<- RETR "), arrived.size() + 1);
    EXPECT_EQ(Count(fetched, "<- RETR out/" + r + "/" + refused), 1u);
    EXPECT_THAT(p.SysLog(), HasSubstr("ERROR:Download File Failed!!!->" + refused));
    EXPECT_THAT(Slurp(boxes), HasSubstr("I/O error 28 on "));
    EXPECT_THAT(Slurp(boxes), HasSubstr("LOG/MVTSF" + ThisMonth() + ".LOG: No space left on device"));
}

// A microsocks SOCKS5 proxy on 127.0.0.1:port, started in the calling
// thread's network namespace and stopped by its PID.
class Socks5Proxy {
public:
    explicit Socks5Proxy(int port) {
        const std::string portText = std::to_string(port);
        const char* argv[] = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", portText.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_TRUE(WaitFor([&] { return Accepts(port); }, 10s)) << "microsocks did not start";
    }
    ~Socks5Proxy() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    static bool Accepts(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }
    pid_t pid_ = -1;
};

// The client gives a silent peer up after 1 s of silence and 3 probes a
// second apart: 4 s in all (a minute and six probes ten seconds apart in use).
// A server beyond a proxy, whose probes only the proxy answers, after 6 s
// without a sign of life (10 minutes in use).
const char* kShortDeadPeerTiming = "MV_TEST_DEAD_PEER_TIMING=1,1,3,6";
constexpr auto kDeadPeerBound = 4s;
constexpr auto kProxySilenceBound = 6s;
constexpr int kProxyPort = 1080;   // the namespace is the test's own: every port is free
const char* kTimedOut = "ERROR:Socket Error # 110 Connection timed out";

// One file to receive (in.bin) and one to send (out.txt), each only where
// it has bytes; what each must arrive as.
struct OneFileEachWay {
    std::string incoming, outgoing;
};
OneFileEachWay PutOneFileEachWay(ProgramFolder& p, std::size_t incomingBytes, std::size_t outgoingBytes) {
    OneFileEachWay files{test::NoiseBytes(incomingBytes, 7), std::string(kFlat) + std::string(outgoingBytes, 'x')};
    if (incomingBytes) Write(p.Remote("out/" + p.RemoteName() + "/in.bin"), files.incoming);
    if (outgoingBytes) Write(p.Dir() + "OUTBOX/out.txt", files.outgoing);
    return files;
}

// A server whose host dies, or a firewall or NAT that forgets the
// connection, in the middle of a cycle: no FIN, no RST, only silence. The
// client finds the peer gone once the bound has passed, fails the cycle as
// a broken connection, and its next cycle starts afresh and moves the file.
// The same for a server lost beyond a SOCKS proxy that stays reachable.
TEST(MainRoad, APeerThatVanishesFailsTheCycleAsABrokenConnectionAndTheNextStartsAfresh) {
    test::NetworkNamespace ns;
    if (!ns.Available()) GTEST_SKIP() << "no network namespace with nft for this test: " << ns.Reason();
    // What vanishes: the server, the proxy on the way with it, or only the
    // server beyond a proxy that stays reachable.
    enum class Lost { Direct, ThroughProxy, BeyondProxy };
    const struct {
        const char* name;
        std::vector<std::string> faults;
        Lost lost;
        const char* waitFor;  // a line of the system log: the moment to drop the packets
        std::size_t incomingBytes, outgoingBytes;
        bool moves;           // the server lets the next cycle move the file
    } cases[] = {
        {"a download", {"--pace", "0.005"}, Lost::Direct, "Start Download File->in.bin", 2 << 20, 0, true},
        // Bytes of ours wait for their acknowledgement, so the system sends
        // no keep-alive probe here.
        {"an upload", {"--pace", "0.005"}, Lost::Direct, "Start Upload File->out.txt", 0, 4 << 20, true},
        {"a wait for a reply", {"--silent", "login"}, Lost::Direct, "INFO:Connected.", 0, 0, false},
        {"a wait for a reply through a SOCKS5 proxy", {"--silent", "login"}, Lost::ThroughProxy, "INFO:Connected.", 0, 0, false},
        {"a download beyond a SOCKS5 proxy", {"--pace", "0.005"}, Lost::BeyondProxy, "Start Download File->in.bin",
         2 << 20, 0, true},
        // The proxy's buffers take a part of it; the rest, or the reply
        // after it, waits on a server that takes nothing any more. The
        // reply of the next cycle's upload comes only once the server has
        // read what the proxy buffered: the pace lets that take well under
        // the shortened bound, also on a loaded machine.
        {"an upload beyond a SOCKS5 proxy", {"--pace", "0.001"}, Lost::BeyondProxy, "Start Upload File->out.txt",
         0, 4 << 20, true},
        {"a wait for a reply beyond a SOCKS5 proxy", {"--silent", "login"}, Lost::BeyondProxy, "INFO:Connected.", 0,
         0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateFtpServer server(c.faults);
        std::optional<Socks5Proxy> proxy;
        ProgramFolder p(server);
        p.AddEnvironment(kShortDeadPeerTiming);
        if (c.lost != Lost::Direct) {
            proxy.emplace(kProxyPort);
            p.UseSocks5Proxy(kProxyPort);
        }
        const auto bound = c.lost == Lost::BeyondProxy ? kProxySilenceBound : kDeadPeerBound;
        const std::string r = p.RemoteName();
        const auto [incoming, outgoing] = PutOneFileEachWay(p, c.incomingBytes, c.outgoingBytes);

        const pid_t pid = p.StartService();
        ASSERT_TRUE(WaitFor([&] { return p.SysLog().find(c.waitFor) != std::string::npos; })) << p.SysLog();
        std::this_thread::sleep_for(300ms);  // under way
        if (c.lost == Lost::BeyondProxy) ns.DropAllPacketsBut(kProxyPort);
        else ns.DropAllPackets();
        const auto dropped = std::chrono::steady_clock::now();
        const bool found = WaitFor([&] { return p.SysLog().find(kTimedOut) != std::string::npos; }, bound + 15s);
        const auto took = std::chrono::steady_clock::now() - dropped;
        ns.PassAllPackets();
        EXPECT_TRUE(found) << p.SysLog();
        if (!found) continue;
        // Not before the peer has been silent for the bound.
        EXPECT_GE(took, bound - 1s) << p.SysLog();

        const std::size_t connects = Count(p.SysLog(), "INFO:Connected.");
        if (c.incomingBytes)
            EXPECT_TRUE(WaitFor([&] { return Slurp(p.Dir() + "INBOX/in.bin") == incoming; }, 60s)) << p.SysLog();
        if (c.outgoingBytes)
            // The server may still hold the broken upload's name: the file
            // then arrives under the free-name rule's "!" name.
            EXPECT_TRUE(WaitFor([&] {
                for (const std::string& name : Names(p.Remote("in/" + r)))
                    if (StripBangs(name) == "out.txt" && Slurp(p.Remote("in/" + r + "/" + name)) == outgoing) return true;
                return false;
            }, 60s)) << p.SysLog();
        if (!c.moves)
            EXPECT_TRUE(WaitFor([&] { return Count(p.SysLog(), "INFO:Connected.") > connects; })) << p.SysLog();
        EXPECT_EQ(p.WaitExit(pid, 0s), -1);  // still cycling
        ::kill(pid, SIGTERM);
        EXPECT_EQ(p.WaitExit(pid), 0) << p.SysLog();
        EXPECT_EQ(Count(p.SysLog(), "ERROR:Socket Error # 110 Connection timed out"), 1u) << p.SysLog();
    }
}

// A server that is there but says nothing, or reads nothing of an upload
// (its receive window shut), answers the probes: the client waits for it
// well past the bound in which it gives up a vanished one.
TEST(MainRoad, ASilentServerThatIsThereIsWaitedForPastTheDeadPeerBound) {
    const struct {
        const char* name;
        std::vector<std::string> faults;
        const char* waitFor;
        std::size_t outgoingBytes;
    } cases[] = {
        {"no reply after the login", {"--silent", "login"}, "INFO:Connected.", 0},
        // Larger than the socket buffers, so the upload stands still.
        {"an upload the server never reads", {"--silent-data", "STOR:out.txt"}, "Start Upload File->out.txt", 16 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateFtpServer server(c.faults);
        ProgramFolder p(server, "10");
        p.AddEnvironment(kShortDeadPeerTiming);
        if (c.outgoingBytes) Write(p.Dir() + "OUTBOX/out.txt", std::string(kFlat) + std::string(c.outgoingBytes, 'x'));
        const pid_t pid = p.StartService();
        ASSERT_TRUE(WaitFor([&] { return p.SysLog().find(c.waitFor) != std::string::npos; })) << p.SysLog();
        std::this_thread::sleep_for(3 * kDeadPeerBound);
        EXPECT_EQ(p.SysLog().find("ERROR:"), std::string::npos) << p.SysLog();
        EXPECT_EQ(p.WaitExit(pid, 0s), -1);  // still waiting
        ::kill(pid, SIGTERM);
        EXPECT_EQ(p.WaitExit(pid), 0) << p.SysLog();
    }
}

// Beyond a SOCKS proxy the client sees nothing of the server but what
// comes and goes: a server that is slow but sends, or takes, something
// within each bound is waited for, however long the transfer takes.
TEST(MainRoad, ASlowServerBeyondASocksProxyIsWaitedForPastTheSilenceBound) {
    test::NetworkNamespace ns;   // the proxy's port is the test's own
    if (!ns.Available()) GTEST_SKIP() << "no network namespace for this test: " << ns.Reason();
    const struct {
        const char* name;
        std::vector<std::string> faults;
        std::size_t incomingBytes, outgoingBytes;
    } cases[] = {
        {"a download that brings 4 KiB every 2 s", {"--pace", "2"}, 5 * 4096, 0},
        // The proxy takes more only as the server reads, a part of its
        // buffers at a time.
        {"an upload that the server reads slowly", {"--pace", "0.001"}, 0, 32 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateFtpServer server(c.faults);
        Socks5Proxy proxy(kProxyPort);
        ProgramFolder p(server, "10");
        p.AddEnvironment(kShortDeadPeerTiming);
        p.UseSocks5Proxy(kProxyPort);
        const auto [incoming, outgoing] = PutOneFileEachWay(p, c.incomingBytes, c.outgoingBytes);

        const pid_t pid = p.StartService();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(WaitFor([&] {
            return c.incomingBytes ? Slurp(p.Dir() + "INBOX/in.bin") == incoming
                                   : p.SysLog().find("Success Upload File->out.txt") != std::string::npos;
        }, 90s)) << p.SysLog();
        // Else the test proves nothing.
        EXPECT_GT(std::chrono::steady_clock::now() - start, kProxySilenceBound);
        EXPECT_EQ(p.SysLog().find("ERROR:"), std::string::npos) << p.SysLog();
        ::kill(pid, SIGTERM);
        EXPECT_EQ(p.WaitExit(pid), 0) << p.SysLog();
    }
}

} // namespace
} // namespace mv
