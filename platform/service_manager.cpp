/*
 * Drives systemd for the watchdog. Units are written into the unit folder, then enabled, disabled
 * and removed through the control command. That command runs as a child with its output captured
 * and a time limit. Failures become ServiceManagerError carrying SystemErrorText. The notifier
 * sends state datagrams to the socket named in NOTIFY_SOCKET. Folder and command are read from the
 * environment on every call.
 */
#include "platform/service_manager.h"

#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace mv {

namespace {

std::string Setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// E.g. folder "/tmp/u" and name "mv" give "/tmp/u/mv.service"; a trailing slash is not doubled.
std::string UnitPath(const std::string& name) {
    std::string folder = SystemdUnitFolder();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + name + ".service";
}

std::string TrimmedOutput(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

struct CommandResult {
    int ExitCode = -1;
    std::string Output;  // standard output and error together
};

// Runs the control command with its output collected, bounded in time so a
// hanging manager cannot hold the program for ever.
CommandResult RunControlCommand(const std::vector<std::string>& arguments) {
    const std::string command = SystemctlCommand();
    const auto program = FindProgram(command, "");
    // No process is started for a missing command; the result carries ENOENT and its text.
    if (!program) return {ENOENT, command + ": " + std::strerror(ENOENT)};
    std::vector<std::string> argv{*program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    int fds[2];
    // Both ends are close-on-exec, but the dup2 copies onto 1 and 2 are not, so the child writes
    // only there. Closing the parent's write end at once lets read see end of file when the child
    // side closes.
    if (::pipe2(fds, O_CLOEXEC) != 0) return {errno, std::strerror(errno)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return {rc, std::strerror(rc)};
    }
    CommandResult result;
    // One deadline covers the whole run: each poll gets only the time left, so output arriving
    // slowly cannot stretch it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        // poll returning 0 means the time ran out; the child is killed and the output marked so
        // callers see why.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            ::kill(pid, SIGKILL);
            result.Output += "timed out";
            break;
        }
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.Output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // Reaps the child, killed or not, so it never stays a zombie; a timeout's SIGKILL gives 128 +
    // 9 = 137.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.Output = TrimmedOutput(result.Output);
    return result;
}

void RunOrThrow(const std::vector<std::string>& arguments) {
    const CommandResult r = RunControlCommand(arguments);
    // The command's trimmed output, not errno text, follows the code in the message users see.
    if (r.ExitCode != 0) throw ServiceManagerError(SystemErrorText(r.ExitCode, r.Output));
}

// A value as systemd reads it inside double quotes: specifiers start with
// "%", and backslash and quote are escaped.
std::string QuotedForUnit(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '%') out += "%%";
        else if (c == '\\' || c == '"') out += std::string("\\") + c;
        else out += c;
    }
    return out + "\"";
}

void WriteNewFile(const std::string& path, const std::string& text) {
    // O_EXCL refuses an existing unit with EEXIST instead of overwriting it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw ServiceManagerError(SystemErrorText(errno));
    const char* p = text.data();
    std::size_t left = text.size();
    int error = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    // A write, sync or close failure removes the half-written file, so a later CreateService is
    // not refused by O_EXCL.
    if (error) {
        ::unlink(path.c_str());
        throw ServiceManagerError(SystemErrorText(error));
    }
}

} // namespace

std::string SystemErrorText(int code, const std::string& message) {
    return "System Error.  Code: " + std::to_string(code) + ".\n" + message;
}

std::string SystemErrorText(int errnoValue) { return SystemErrorText(errnoValue, std::strerror(errnoValue)); }

std::string SystemdUnitFolder() { return Setting("MV_SYSTEMD_UNIT_DIR", "/etc/systemd/system"); }
std::string SystemctlCommand() { return Setting("MV_SYSTEMCTL", "systemctl"); }

bool HasServiceManager(const std::string& runFolder) {
    struct stat st {};
    return ::stat(runFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && FindProgram(SystemctlCommand(), "");
}

void OpenServiceManager() {
    const std::string folder = SystemdUnitFolder();
    struct stat st {};
    // Each check reports its own errno: a missing folder, a non-folder as ENOTDIR, then missing
    // write access.
    if (::stat(folder.c_str(), &st) != 0) throw ServiceManagerError(SystemErrorText(errno));
    if (!S_ISDIR(st.st_mode)) throw ServiceManagerError(SystemErrorText(ENOTDIR));
    if (::access(folder.c_str(), W_OK) != 0) throw ServiceManagerError(SystemErrorText(errno));
}

std::string UnitFileText(const ServiceDefinition& service) {
    // Type=notify: the service says itself when it runs and when it stops.
    // KillMode=mixed: only the service gets the stop signal; it ends the
    // client itself without the client's close steps, and what is left of
    // the unit afterwards is killed, never asked to close.
    return "[Unit]\n"
           "Description=" + service.DisplayName + "\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" + QuotedForUnit(service.ExecutablePath) + "\n"
           "KillMode=mixed\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

void CreateService(const ServiceDefinition& service) {
    const std::string path = UnitPath(service.Name);
    WriteNewFile(path, UnitFileText(service));
    // Enable runs only once the file exists; when it fails the file is removed and the error
    // rethrown, so no unenabled unit is left behind.
    try {
        RunOrThrow({"enable", service.Name + ".service"});
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

void DeleteService(const std::string& name) {
    const std::string path = UnitPath(name);
    struct stat st {};
    // lstat comes first, so a missing unit is refused with its errno before the control command
    // runs; a symlinked unit counts without being followed.
    if (::lstat(path.c_str(), &st) != 0) throw ServiceManagerError(SystemErrorText(errno));
    RunOrThrow({"disable", name + ".service"});
    if (::unlink(path.c_str()) != 0) throw ServiceManagerError(SystemErrorText(errno));
    // Reloads so the manager drops the unit whose file is gone.
    RunOrThrow({"daemon-reload"});
}

std::optional<ServiceNotifier> ServiceNotifier::TakeFromEnvironment() {
    const char* value = std::getenv("NOTIFY_SOCKET");
    if (!value || !*value) return std::nullopt;
    // Copied before unsetenv, which may invalidate the pointer getenv returned.
    std::string address = value;
    ::unsetenv("NOTIFY_SOCKET");
    return ServiceNotifier(address);
}

bool ServiceNotifier::Notify(const std::string& state) const {
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (address_.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, address_.data(), address_.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
    // A leading "@" names an abstract socket: it becomes a NUL and the length counts no
    // terminator. A path socket's length counts its terminating NUL, e.g. a 19-character path
    // gives offsetof + 20.
    if (address_[0] == '@') addr.sun_path[0] = '\0';  // an abstract socket
    else ++length;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; a partial send counts as failure.
    const ssize_t n = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), length);
    ::close(fd);
    return n == static_cast<ssize_t>(state.size());
}

bool SystemIsShuttingDown() {
    const CommandResult r = RunControlCommand({"is-system-running"});
    // Any other answer, a timeout's "timed out" or a missing command's text, gives false.
    return r.Output == "stopping";
}

} // namespace mv
