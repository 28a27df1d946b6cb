#include "platform/update/restart.h"

#include <climits>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace mv {

namespace {

// The path the program was started from. After the update renamed a new
// file over it, the link reads "... (deleted)": the name is still the one to run.
std::string ProgramPath() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
}

std::vector<std::string> Arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

} // namespace

bool RestartWhenEnded() {
    std::string path = ProgramPath();
    std::vector<std::string> args = Arguments();
    if (path.empty() || args.empty()) return false;
    // Everything the child needs is made before the fork: after it, in a
    // process with threads, only async-signal-safe calls are allowed.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();

    pid_t child = fork();
    if (child < 0) return false;
    if (child > 0) return true;

    // The child holds none of the parent's files, so the lock of a single
    // instance goes with the parent.
    syscall(SYS_close_range, 3u, ~0u, 0u);
    setsid();
    const timespec tick {0, 100 * 1000 * 1000};
    for (int i = 0; i < 600 && getppid() == parent; ++i) nanosleep(&tick, nullptr);
    if (getppid() != parent) execv(path.c_str(), argv.data());
    _exit(127);
}

} // namespace mv
