/*
 * Builds the process list from the proc folder: each all-digit entry is a pid, its stat file gives
 * name, state and parent, and the exe link completes a name the kernel cut short. Entries that
 * cannot be read are skipped, so only an unreadable root folder throws.
 */
#include "platform/process_list.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace mv {

namespace {

// Names like "self" fail the digit test and are skipped; a value above INT_MAX is refused before
// it can overflow.
std::optional<pid_t> PidOfName(const char* name) {
    if (!*name) return std::nullopt;
    long value = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) return std::nullopt;
    }
    return static_cast<pid_t>(value);
}

// "/proc/<pid>/stat": pid (comm) state ppid ... The comm may hold blanks and
// parentheses, so the fields after it are found from the last ")".
struct StatFields {
    std::string Comm;
    char State = '?';
    pid_t ParentPid = 0;
};

// A process that ended meanwhile leaves no stat to read, so its entry is dropped. For "12 (a b) S
// 1", close is 7, State is line[9] 'S' and the ppid is read from position 11.
std::optional<StatFields> ReadStat(const std::string& folder) {
    std::ifstream in(folder + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > line.size())
        return std::nullopt;
    StatFields fields;
    fields.Comm = line.substr(open + 1, close - open - 1);
    fields.State = line[close + 2];
    fields.ParentPid = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
    return fields;
}

std::string ExecutableFileName(const std::string& folder) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink((folder + "/exe").c_str(), buf, sizeof buf - 1);
    // Fails for processes we may not inspect; the empty name then leaves comm in place.
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    // Without a "/", npos + 1 wraps to 0 and the whole text is kept.
    return path.substr(path.rfind('/') + 1);
}

// The kernel keeps at most 15 characters of the name; when the executable's
// own file name starts with them, it is the full form of the same name.
std::string StartedName(const std::string& folder, const std::string& comm) {
    const std::string exe = ExecutableFileName(folder);
    // E.g. comm "longprogramname" (15 characters) with exe "longprogramname-x" gives the exe's
    // name; a shorter comm is taken as complete.
    if (comm.size() >= 15 && exe.size() > comm.size() && exe.compare(0, comm.size(), comm) == 0) return exe;
    return comm;
}

} // namespace

std::vector<ProcessEntry> ListProcesses(const std::string& procRoot) {
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir) throw ProcessListError("Cannot read " + procRoot + ": " + std::strerror(errno));
    std::vector<ProcessEntry> out;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const auto pid = PidOfName(entry->d_name);
        if (!pid) continue;
        const std::string folder = procRoot + "/" + entry->d_name;
        const auto stat = ReadStat(folder);
        if (!stat || stat->State == 'Z' || stat->State == 'X') continue;
        out.push_back({*pid, stat->ParentPid, StartedName(folder, stat->Comm)});
    }
    ::closedir(dir);
    // readdir promises no order, hence the sort by pid.
    std::sort(out.begin(), out.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.Pid < b.Pid; });
    return out;
}

} // namespace mv
