/*
 * Tests the systemd helpers. The unit folder and control command have system defaults unless
 * MV_SYSTEMD_UNIT_DIR or MV_SYSTEMCTL override them. HasServiceManager needs both the given run
 * folder and the command, and UnitFileText escapes the program path. SystemIsShuttingDown asks the
 * command, and ServiceNotifier sends to the NOTIFY_SOCKET datagram socket. Scratch makes temporary
 * folders and scripts, and Env restores a variable on destruction, so a later Env in the same test
 * is undone first.
 */
#include "platform/service_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Scratch {
public:
    Scratch() {
        char name[] = "/tmp/mv-svcmgr-XXXXXX";
        path_ = std::string(::mkdtemp(name)) + "/";
    }
    ~Scratch() { fs::remove_all(path_); }
    const std::string& Path() const { return path_; }
    std::string Script(const std::string& name, const std::string& body) const {
        const std::string file = path_ + name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        ::chmod(file.c_str(), 0755);
        return file;
    }

private:
    std::string path_;
};

// Sets an environment variable for one test.
class Env {
public:
    // Keeps the old value, or its absence, so the destructor can either restore it or unset the
    // variable.
    Env(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~Env() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the Env; every test passes a string
    // literal.
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(ServiceManager, SettingsHaveTheSystemDefaults) {
    ::unsetenv("MV_SYSTEMD_UNIT_DIR");
    ::unsetenv("MV_SYSTEMCTL");
    // The two variables were unset just before, so only the built-in defaults can give these
    // values whatever the outer environment holds.
    EXPECT_EQ(mv::SystemdUnitFolder(), "/etc/systemd/system");
    EXPECT_EQ(mv::SystemctlCommand(), "systemctl");
    Env units("MV_SYSTEMD_UNIT_DIR", "/tmp/units");
    EXPECT_EQ(mv::SystemdUnitFolder(), "/tmp/units");
}

TEST(ServiceManager, PresentOnlyWithSystemdRunningAndTheControlCommand) {
    Scratch scratch;
    fs::create_directory(scratch.Path() + "run");
    Env command("MV_SYSTEMCTL", scratch.Script("systemctl", "exit 0"));
    // Both conditions hold here: the folder exists and MV_SYSTEMCTL names an executable script.
    EXPECT_TRUE(mv::HasServiceManager(scratch.Path() + "run"));
    EXPECT_FALSE(mv::HasServiceManager(scratch.Path() + "absent"));
    Env missing("MV_SYSTEMCTL", scratch.Path() + "no-systemctl");
    // The command now names a file that does not exist, so the answer is false even though the
    // folder exists.
    EXPECT_FALSE(mv::HasServiceManager(scratch.Path() + "run"));
}

TEST(ServiceManager, UnitQuotesTheProgramPathForSystemd) {
    const std::string text = mv::UnitFileText({"MvService", "MvService", "/opt/mv 100%/a\"b\\c/corvane"});
    // In the expected line the % is doubled, since systemd reads % as a specifier. The quote and
    // the backslash each gain a backslash, and the whole path sits in one pair of quotes so its
    // blank does not split it.
    EXPECT_NE(text.find("ExecStart=\"/opt/mv 100%%/a\\\"b\\\\c/corvane\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Type=notify\n"), std::string::npos);
    EXPECT_NE(text.find("KillMode=mixed\n"), std::string::npos);
}

TEST(ServiceManager, ShutdownIsToldByTheControlCommand) {
    Scratch scratch;
    // The fake systemctl prints its .state file only for is-system-running and always exits 1, so
    // the answer must rest on the printed state, not on the exit status.
    Env command("MV_SYSTEMCTL", scratch.Script("systemctl", "[ \"$1\" = is-system-running ] && cat \"$0.state\"; exit 1"));
    std::ofstream(scratch.Path() + "systemctl.state") << "stopping\n";
    EXPECT_TRUE(mv::SystemIsShuttingDown());
    // "stopping" counts as shutting down; "running" does not.
    std::ofstream(scratch.Path() + "systemctl.state") << "running\n";
    EXPECT_FALSE(mv::SystemIsShuttingDown());
    Env missing("MV_SYSTEMCTL", scratch.Path() + "no-systemctl");
    EXPECT_FALSE(mv::SystemIsShuttingDown());
}

TEST(ServiceNotifier, SendsOneDatagramAndTakesTheSocketFromTheEnvironment) {
    Scratch scratch;
    const std::string path = scratch.Path() + "notify";
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    // TakeFromEnvironment consumes NOTIFY_SOCKET by unsetting it, so a second call finds nothing
    // and later child processes do not inherit it.
    const auto notifier = mv::ServiceNotifier::TakeFromEnvironment();
    ASSERT_TRUE(notifier);
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
    EXPECT_FALSE(mv::ServiceNotifier::TakeFromEnvironment());
    EXPECT_TRUE(notifier->Notify("READY=1\nSTATUS=Running"));
    char buf[256];
    // MSG_DONTWAIT makes the check fail at once if Notify sent nothing, instead of blocking; the
    // whole message must arrive as one datagram.
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "READY=1\nSTATUS=Running");
    ::close(fd);
}
