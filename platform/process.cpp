#include "platform/process.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace mv {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string WithSlash(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The exact name wins over a name that differs only in case, so a folder
// holding both is read the same way every time.
std::optional<std::string> FindInFolder(const std::string& program, const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    const std::string base = WithSlash(folder);
    if (IsExecutableFile(base + program)) return base + program;
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> matches;
    while (const dirent* entry = ::readdir(dir)) {
        if (SameNameIgnoringCase(entry->d_name, program) && IsExecutableFile(base + entry->d_name))
            matches.push_back(base + entry->d_name);
    }
    ::closedir(dir);
    if (matches.empty()) return std::nullopt;
    std::sort(matches.begin(), matches.end());
    return matches.front();
}

std::optional<std::string> FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find(':', start);
        if (end == std::string::npos) end = rest.size();
        std::string folder = rest.substr(start, end - start);
        if (folder.empty()) folder = ".";  // an empty PATH entry means the current folder
        std::string candidate = WithSlash(folder) + program;
        if (IsExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// argv/envp as the exec calls want them; the strings stay owned by the caller.
std::vector<char*> CStrings(const std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (const auto& item : items) out.push_back(const_cast<char*>(item.c_str()));
    out.push_back(nullptr);
    return out;
}

int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// A process that is not our child: gone, or a zombie left to its own parent.
bool ForeignProcessEnded(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

struct Check {
    bool ended = false;
    std::optional<int> code;  // only for a child of ours
};

// One look without blocking; a child of ours that ended is reaped here.
Check LookAt(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) return {true, DecodeStatus(status)};
    if (r == 0) return {false, std::nullopt};
    return {ForeignProcessEnded(pid), std::nullopt};
}

class PidFd {
public:
    explicit PidFd(pid_t pid) : fd_(OpenPidFd(pid)) {}
    ~PidFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    PidFd(const PidFd&) = delete;
    PidFd& operator=(const PidFd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

void ResetSignalsInChild() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
}

// posix_spawn with a clean start: no descriptor of ours but 0, 1 and 2,
// no blocked or ignored signal of ours.
pid_t SpawnChild(const std::vector<std::string>& argv, char** envp, bool ownGroup) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);
    auto args = CStrings(argv);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Messages from the detaching helper and the program, each one atomic write.
struct DetachMessage {
    char kind;  // 'p' the program's pid, 'e' errno of a failed start
    int value;
};

void Send(int fd, char kind, int value) {
    DetachMessage m{kind, value};
    [[maybe_unused]] auto n = ::write(fd, &m, sizeof m);
}

// Between fork and exec only async-signal-safe calls: we may have threads.
[[noreturn]] void RunDetachHelper(char** args, char** envp, int reportFd) {
    ::setsid();
    const pid_t program = ::fork();
    if (program < 0) {
        Send(reportFd, 'e', errno);
        ::_exit(1);
    }
    if (program == 0) {
        ResetSignalsInChild();
        if (reportFd > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(reportFd - 1), 0u);
        ::syscall(SYS_close_range, static_cast<unsigned>(reportFd + 1), ~0u, 0u);
        ::execve(args[0], args, envp);
        Send(reportFd, 'e', errno);
        ::_exit(127);
    }
    Send(reportFd, 'p', program);
    ::_exit(0);
}

// Double fork: the helper ends at once, so the program is handed to init
// and is never left as a zombie of ours.
pid_t SpawnDetached(const std::vector<std::string>& argv, char** envp) {
    auto args = CStrings(argv);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t helper = ::fork();
    if (helper < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (helper == 0) {
        ::close(fds[0]);
        RunDetachHelper(args.data(), envp, fds[1]);
    }
    ::close(fds[1]);
    pid_t program = -1;
    bool failed = false;
    DetachMessage m{};
    ssize_t n;
    while ((n = ::read(fds[0], &m, sizeof m)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof m)) break;
        if (m.kind == 'p') program = m.value;
        if (m.kind == 'e') failed = true;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
    }
    return failed ? -1 : program;
}

} // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (IsBlank(c) && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

std::optional<std::string> FindProgram(const std::string& program, const std::string& firstFolder) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos)
        return IsExecutableFile(program) ? std::optional<std::string>(program) : std::nullopt;
    if (auto found = FindInFolder(program, firstFolder)) return found;
    return FindOnPath(program);
}

pid_t SpawnProcess(const std::vector<std::string>& argv) { return SpawnProcess(argv, SpawnOptions{}); }

pid_t SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> env;
    char** envp = environ;
    if (options.Environment) {
        env = CStrings(*options.Environment);
        envp = env.data();
    }
    return options.Detach ? SpawnDetached(argv, envp) : SpawnChild(argv, envp, options.OwnProcessGroup);
}

std::optional<int> WaitForExitCode(pid_t pid, long long timeoutMs) {
    if (pid <= 0) return std::nullopt;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0LL, timeoutMs));
    PidFd pidfd(pid);
    for (;;) {
        Check check = LookAt(pid);
        if (check.ended) return check.code;
        long long remaining = -1;
        if (timeoutMs >= 0) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return std::nullopt;
            remaining = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        }
        // Waits in slices: a pidfd says "ended" at once, the slice only
        // matters where pidfds are not available.
        const int slice = pidfd.Get() >= 0 ? static_cast<int>(std::min(remaining < 0 ? 1000LL : remaining, 1000LL))
                                           : static_cast<int>(std::min(remaining < 0 ? 10LL : remaining, 10LL));
        if (pidfd.Get() >= 0) {
            pollfd p{pidfd.Get(), POLLIN, 0};
            ::poll(&p, 1, slice);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        }
    }
}

bool WaitForProcess(pid_t pid, long long timeoutMs) {
    if (pid <= 0) return false;
    if (WaitForExitCode(pid, timeoutMs)) return true;
    return LookAt(pid).ended;
}

namespace {

void Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void KillProcess(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    Reap(pid);
}

void KillProcessGroup(pid_t leader) {
    if (leader <= 0) return;
    ::kill(-leader, SIGKILL);
    // The leader may have left its group for another of its session; the
    // wait below would then last as long as it runs.
    ::kill(leader, SIGKILL);
    Reap(leader);
}

} // namespace mv
