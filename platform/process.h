#pragma once
// Processes as the programs need them: a command line split into the
// program and its arguments (no shell), the program looked up first in a
// given folder (case-insensitively, so a name typed in another case is
// found) and then on PATH,
// started, waited for, ended.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mv {

// First blank-separated word = the program, the rest its arguments.
// Blanks are spaces and tabs; a run of them separates once. Double quotes
// group blanks into one word and are dropped, so a path with a blank can
// still be passed.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The full path of `program`: as given when it holds a "/", else found in
// `firstFolder` (name compared without regard to case), else on PATH.
// Only regular files we may execute count; nullopt when there is none.
std::optional<std::string> FindProgram(const std::string& program, const std::string& firstFolder);

struct SpawnOptions {
    // The child's environment as "NAME=value" entries; our own when unset.
    std::optional<std::vector<std::string>> Environment;
    // The child runs in its own session and is handed to init at once: it
    // outlives us, never becomes our zombie, and cannot be waited for (the
    // returned pid is only for information; end it with kill()). For
    // programs that run on by themselves, like a watchdog's client.
    bool Detach = false;
    // The child leads a process group of its own, so KillProcessGroup ends
    // it together with whatever it started (a script's commands).
    bool OwnProcessGroup = false;
};

// Starts the program with its arguments (argv[0] the full path) and returns
// its pid, or -1 when it could not be started. Never waits.
pid_t SpawnProcess(const std::vector<std::string>& argv);
pid_t SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options);

// Waits for the process; timeoutMs < 0 waits without limit. Returns true
// when it ended within the time. A child of ours that ended is reaped.
bool WaitForProcess(pid_t pid, long long timeoutMs);

// The same, giving the exit code of a child of ours that ended: its own
// code, or 128 + the signal that ended it. nullopt while it still runs
// after the time, and also for a process that is not our child, whose code
// is not ours to read (WaitForProcess tells whether it ended).
std::optional<int> WaitForExitCode(pid_t pid, long long timeoutMs);

// Ends the process at once, without its close steps (SIGKILL), and reaps it
// when it is our child.
void KillProcess(pid_t pid);
// The same for every process of the group `leader` leads (SpawnOptions::
// OwnProcessGroup); the leader, our child, is reaped.
void KillProcessGroup(pid_t leader);

} // namespace mv
