#pragma once
// Processes as the programs need them: a command line split into the
// program and its arguments (no shell), the program looked up first in a
// given folder (case-insensitively, as Windows would) and then on PATH,
// started, waited for, ended.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mv {

// First blank-separated word = the program, the rest its arguments.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The full path of `program`: as given when it holds a "/", else found in
// `firstFolder` (name compared without regard to case), else on PATH.
std::optional<std::string> FindProgram(const std::string& program, const std::string& firstFolder);

// Starts the program with its arguments (argv[0] the full path) and returns
// its pid, or -1 when it could not be started. Never waits.
pid_t SpawnProcess(const std::vector<std::string>& argv);

// Waits for the process; timeoutMs < 0 waits without limit. Returns true
// when it ended within the time.
bool WaitForProcess(pid_t pid, long long timeoutMs);

// Ends the process at once, without its close steps (SIGKILL), and reaps it.
void KillProcess(pid_t pid);

} // namespace mv
