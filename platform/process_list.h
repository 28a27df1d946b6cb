#pragma once
// The processes running on this system, as /proc lists them: the stand-in
// for a process snapshot. Only what the programs look at is kept.

#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mv {

struct ProcessEntry {
    pid_t Pid = 0;
    pid_t ParentPid = 0;
    // The file name the process was started from: the kernel's record of it
    // (which keeps a script's own name, not its interpreter's), completed
    // from the executable's path where the kernel cut it at 15 characters.
    std::string ExeName;
};

// The process list cannot be read at all.
class ProcessListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every live process in ascending pid order; processes that have ended and
// wait only to be reaped (zombies) are left out, as are processes that end
// while the list is read. procRoot is "/proc" but for tests.
std::vector<ProcessEntry> ListProcesses(const std::string& procRoot = "/proc");

} // namespace mv
