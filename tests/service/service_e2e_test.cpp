// The service program end to end, under a stand-in service manager: a
// notify socket the test binds, signals for the control requests, and a
// private PID namespace, so the program only ever sees (and ends) the
// processes of this test.
#include "platform/process.h"
#include "platform/process_list.h"
#include "platform/system_log.h"
#include "tests/support/child_environment.h"
#include "watchdog_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>

using mvtest::ProgramFolder;
using mvtest::WaitFor;
using Strings = std::vector<std::string>;
namespace chr = std::chrono;
namespace fs = std::filesystem;

namespace {

bool PrivatePidNamespacesWork() {
    if (::geteuid() != 0) return false;
    const pid_t pid = mv::SpawnProcess({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/true"});
    const auto code = mv::WaitForExitCode(pid, 10000);
    return code && *code == 0;
}

// The manager's end of the notify protocol.
class NotifySocket {
public:
    explicit NotifySocket(std::string path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        timeval tv{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~NotifySocket() { ::close(fd_); }
    bool Bound() const { return bound_; }
    const std::string& Path() const { return path_; }

    // Waits for a message holding `text`; every message seen is kept.
    bool WaitFor(const std::string& text, chr::milliseconds limit = chr::milliseconds(15000)) {
        const auto deadline = chr::steady_clock::now() + limit;
        for (;;) {
            for (const auto& m : messages_)
                if (m.find(text) != std::string::npos) return true;
            if (chr::steady_clock::now() > deadline) return false;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) messages_.emplace_back(buf, static_cast<std::size_t>(n));
        }
    }
    // Forgets what was seen, so the next WaitFor sees only newer messages.
    void Forget() { messages_.clear(); }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    Strings messages_;
};

// A program folder with a copy of the service program, a stub client and a
// stub tray companion. The client asks for a restart at its first start in
// service mode and starts the tray companion at the later ones; it writes
// its daily system log while it runs.
class ServiceProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivatePidNamespacesWork()) GTEST_SKIP() << "needs root and unshare --pid";
        fs::copy_file(MV_PROGRAM_DIR "/corvane", folder.Path() + "corvane");
        ::chmod((folder.Path() + "corvane").c_str(), 0755);
        folder.AddScript("marvolt",
                         "dir=${0%/*}\n"
                         "echo \"$$ $*\" >> \"$dir/starts.txt\"\n"
                         "if [ \"$1\" = SRV ]; then\n"
                         "  if [ -e \"$dir/asked\" ]; then \"$dir/mvtray\" & else\n"
                         "    : > \"$dir/asked\"; sed -i 's/^MustReBoot=.*/MustReBoot=1/' \"$dir/Marvolt.ini\"; fi\n"
                         "fi\n"
                         "while :; do\n"
                         "  printf -v now '%(%Y-%m-%d %H:%M:%S)T' -1; printf -v day '%(%Y%m%d)T' -1\n"
                         "  echo \"$now INFO:alive\" >> \"$dir/LOG/MVSYS$day.LOG\"\n"
                         "  read -r -t 0.1 <>\"$dir/wait.fifo\"\n"
                         "done");
        folder.AddStub("mvtray");
        folder.AddScript("systemctl", "cat \"$(dirname \"$0\")/system-state\" 2>/dev/null || echo running");
        folder.WriteQuickSettings("Day");
        std::ofstream(folder.Path() + "LOG/MVSYS" + mv::FormatLocalTime(chr::system_clock::now(), "%Y%m%d") + ".LOG")
            << "fresh\r\n";
    }
    void TearDown() override {
        if (unshare_ > 0 && !mv::WaitForProcess(unshare_, 0)) {
            if (const pid_t p = ServicePid(); p > 0) ::kill(p, SIGKILL);  // takes the namespace with it
            mv::WaitForProcess(unshare_, 5000);
        }
    }

    // Runs the service program as PID 1 of a new PID namespace, after a
    // desktop copy of the client was started there.
    // With `hideSystemLog` the program finds no system log listening (the
    // machine's /dev/log, if any, covered in its mount namespace).
    void StartService(const std::string& arguments = "", bool withManager = true, bool desktopCopy = true,
                      bool hideSystemLog = false) {
        std::vector<std::string> env = mv::test::ChildEnvironment(
            {"PATH=/usr/bin:/bin", "MV_WATCHDOG_MINUTE_MS=100", "MV_SYSTEMCTL=" + folder.Path() + "systemctl"});
        if (withManager) env.push_back("NOTIFY_SOCKET=" + notify.Path());
        mv::SpawnOptions options;
        options.Environment = env;
        unshare_ = mv::SpawnProcess({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/bash", "-c",
                                     std::string(desktopCopy ? "\"$0/marvolt\" DESKTOP & until [ -s \"$0/starts.txt\" ]; do "
                                                               "read -r -t 0.01 <>\"$0/wait.fifo\"; done; " : "") +
                                         (hideSystemLog && fs::exists("/dev/log") ? "mount --bind /dev/null /dev/log && " : "") +
                                         "exec \"$0/corvane\" " + arguments + " >\"$0/out.txt\" 2>&1",
                                     folder.Path()},
                                    options);
        ASSERT_GT(unshare_, 0);
    }
    // The service program's pid as we see it: the child of unshare.
    pid_t ServicePid() const {
        for (const auto& p : mv::ListProcesses())
            if (p.ParentPid == unshare_) return p.Pid;
        return -1;
    }
    void Signal(int signal) {
        const pid_t pid = ServicePid();
        ASSERT_GT(pid, 0);
        ::kill(pid, signal);
    }
    std::optional<int> WaitForEnd() { return mv::WaitForExitCode(unshare_, 15000); }
    // The client the service started ("marvolt SRV"), or -1.
    pid_t ServiceClient() const {
        for (const auto& p : folder.OwnProcesses())
            if (mvtest::CommandLineOf(p.Pid).find("/marvolt SRV") != std::string::npos) return p.Pid;
        return -1;
    }
    std::size_t Checks() const { return folder.Count("INFO:START CHECK Marvolt......"); }

    ProgramFolder folder;
    NotifySocket notify{folder.Path() + "notify"};
    pid_t unshare_ = -1;
};

} // namespace

TEST_F(ServiceProgram, EndsTheDesktopClientRestartsOnRequestAndStopsEverything) {
    ASSERT_TRUE(notify.Bound());
    StartService();
    ASSERT_TRUE(notify.WaitFor("READY=1"));
    ASSERT_TRUE(WaitFor([&] { return folder.Count("ERROR:Marvolt Must ReBoot!!!") == 1; }, chr::milliseconds(15000)));
    ASSERT_TRUE(WaitFor([&] {
        const auto s = folder.Starts();
        return s.size() >= 4 && s.back().find(' ') == s.back().size() - 1;  // the tray records no arguments
    }, chr::milliseconds(15000)));
    Strings starts = folder.Starts();
    ASSERT_GE(starts.size(), 4u);
    EXPECT_TRUE(starts[0].ends_with(" DESKTOP"));
    EXPECT_TRUE(starts[1].ends_with(" SRV"));
    EXPECT_TRUE(starts[2].ends_with(" SRV"));
    EXPECT_EQ(folder.ReadIni("MVTray", "MustReBoot"), "0");
    const Strings log = folder.ServiceLog();
    EXPECT_EQ(Strings(log.begin(), log.begin() + 4), (Strings{"++++++++++++++++++++", "INFO:START MvService!",
                                                              "INFO:STOP Marvolt SUCESS!", "INFO:START Marvolt!"}));

    // Paused, the watchdog makes no check; continued, the due check runs.
    notify.Forget();
    Signal(SIGUSR1);
    ASSERT_TRUE(notify.WaitFor("STATUS=Paused"));
    std::this_thread::sleep_for(chr::milliseconds(300));
    const auto held = Checks();
    std::this_thread::sleep_for(chr::milliseconds(800));
    EXPECT_EQ(Checks(), held);
    notify.Forget();
    Signal(SIGUSR2);
    ASSERT_TRUE(notify.WaitFor("STATUS=Running"));
    EXPECT_TRUE(WaitFor([&] { return Checks() > held; }, chr::milliseconds(2000)));

    notify.Forget();
    Signal(SIGTERM);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1"));
    EXPECT_EQ(WaitForEnd(), 0);
    EXPECT_TRUE(notify.WaitFor("STATUS=Stopped"));
    const Strings after = folder.ServiceLog();
    const Strings stop(std::find(after.begin(), after.end(), "INFO:END Marvolt......"), after.end());
    ASSERT_EQ(stop.size(), 4u) << ::testing::PrintToString(after);
    EXPECT_EQ(stop[0], "INFO:END Marvolt......");
    EXPECT_EQ((std::set<std::string>{stop[1], stop[2]}),
              (std::set<std::string>{"INFO:STOP Marvolt SUCESS!", "INFO:STOP MVTray SUCESS!"}));
    EXPECT_EQ(stop[3], "INFO:STOP MvService!");
}

// A stop asked for while a restart is under way, after the restart ended
// the old client and before it starts the new one: the start is cancelled,
// so no client is started after the stop (only to be killed by it).
TEST_F(ServiceProgram, AStopDuringARestartStartsNoClient) {
    ASSERT_TRUE(notify.Bound());
    StartService();
    ASSERT_TRUE(notify.WaitFor("READY=1"));
    // The service's client asks for a restart at its start; the restart
    // ends it, then waits a second before it starts the next one.
    pid_t client = -1;
    ASSERT_TRUE(WaitFor([&] { return (client = ServiceClient()) > 0; }, chr::milliseconds(15000)));
    ASSERT_TRUE(WaitFor([&] { return !folder.Running(client); }, chr::milliseconds(15000)));
    ASSERT_EQ(folder.Starts().size(), 2u);  // the desktop copy and the service's client
    Signal(SIGTERM);
    EXPECT_EQ(WaitForEnd(), 0);

    EXPECT_EQ(folder.Starts().size(), 2u) << ::testing::PrintToString(folder.Starts());
    const Strings log = folder.ServiceLog();
    const auto restart = std::find(log.begin(), log.end(), "ERROR:Marvolt Must ReBoot!!!");
    ASSERT_NE(restart, log.end()) << ::testing::PrintToString(log);
    EXPECT_EQ(std::count(restart, log.end(), "INFO:START Marvolt!"), 0) << ::testing::PrintToString(log);
    EXPECT_EQ(log.back(), "INFO:STOP MvService!");
    EXPECT_TRUE(folder.OwnProcesses().empty());
}

TEST_F(ServiceProgram, AtSystemShutdownTheStopHandlerDoesNotRun) {
    std::ofstream(folder.Path() + "system-state") << "stopping\n";
    StartService();
    ASSERT_TRUE(notify.WaitFor("READY=1"));
    ASSERT_TRUE(WaitFor([&] { return Checks() >= 1; }));
    Signal(SIGTERM);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1"));
    EXPECT_EQ(WaitForEnd(), 0);
    EXPECT_EQ(folder.Count("INFO:END Marvolt......"), 0u);
    EXPECT_EQ(folder.Count("INFO:STOP MvService!"), 0u);
}

// Outside a service manager the program ends at once with status 1 and says
// why in the system log; where no system log listens, on standard error as
// well. Where one listens (a journal), standard error stays empty, so the
// journal does not get the text twice.
TEST_F(ServiceProgram, WithoutServiceManagerEndsAtOnceAndSaysWhy) {
    const std::string text =
        "The service process could not connect to the service manager (NOTIFY_SOCKET is not set).\n";
    const struct {
        bool hideSystemLog;
        std::string error;
    } cases[] = {{true, text}, {false, mv::SystemLogReachable() ? "" : text}};
    for (const auto& c : cases) {
        for (const std::string arguments : {"", "install"}) {
            StartService(arguments, false, true, c.hideSystemLog);
            EXPECT_EQ(WaitForEnd(), 1) << arguments;
            EXPECT_EQ(mvtest::ReadText(folder.Path() + "out.txt"), c.error) << arguments << c.hideSystemLog;
            EXPECT_TRUE(folder.ServiceLog().empty()) << arguments;
        }
    }
}

// The same with the real client in place of the stub: it runs unseen in
// service mode, is restarted on its request and ended without its close
// steps (no closing line, no settings backup).
TEST_F(ServiceProgram, RunsTheRealClientUnseenAndEndsItWithoutItsCloseSteps) {
    const std::string client = MV_PROGRAM_DIR "/marvolt";
    if (!fs::exists(client) || !fs::exists(MV_PROGRAM_DIR "/Marvolt.ini")) GTEST_SKIP() << "client not built";
    fs::remove(folder.Path() + "marvolt");
    fs::copy_file(client, folder.Path() + "marvolt");
    fs::copy(MV_PROGRAM_DIR "/Language", folder.Path() + "Language", fs::copy_options::recursive);
    fs::remove(folder.Ini());
    fs::copy_file(MV_PROGRAM_DIR "/Marvolt.ini", folder.Ini());
    folder.WriteQuickSettings("Month");
    const std::string clientLog =
        folder.Path() + "LOG/MVSYS" + mv::FormatLocalTime(chr::system_clock::now(), "%Y%m") + ".LOG";
    std::ofstream(clientLog) << "";
    const auto starts = [&] {
        const std::string text = mvtest::ReadText(clientLog);
        std::size_t n = 0;
        for (auto at = text.find("INFO:Start Marvolt System!"); at != std::string::npos;
             at = text.find("INFO:Start Marvolt System!", at + 1))
            ++n;
        return n;
    };

    StartService("", true, false);
    ASSERT_TRUE(notify.WaitFor("READY=1"));
    ASSERT_TRUE(WaitFor([&] { return starts() == 1; }, chr::milliseconds(20000))) << mvtest::ReadText(clientLog);
    folder.WriteIni("MVTray", "MustReBoot", "1");
    ASSERT_TRUE(WaitFor([&] { return starts() == 2; }, chr::milliseconds(20000))) << mvtest::ReadText(clientLog);
    EXPECT_EQ(folder.Count("ERROR:Marvolt Must ReBoot!!!"), 1u);

    Signal(SIGTERM);
    EXPECT_EQ(WaitForEnd(), 0);
    const Strings log = folder.ServiceLog();
    const Strings stop(std::find(log.begin(), log.end(), "INFO:END Marvolt......"), log.end());
    EXPECT_EQ(stop, (Strings{"INFO:END Marvolt......", "INFO:STOP Marvolt SUCESS!", "INFO:STOP MvService!"}));
    EXPECT_EQ(mvtest::ReadText(clientLog).find("Marvolt System Close!"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder.Path() + "mvini.bak"));
}
