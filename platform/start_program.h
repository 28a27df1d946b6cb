#pragma once
// Starts another program from a command line and returns at once. Both
// programs carry this routine: the client starts the watchdog program with
// it, the watchdog starts the client.

#include <cstdint>
#include <string>

namespace mv {

// What StartProgram returns for a program that was started: it has only
// just been created, so it is still running.
constexpr std::uint32_t StillActive = 259;
// What it returns when the program could not be started (no caller reads it).
constexpr std::uint32_t StartFailed = 0xFFFFFFFFu;

// The first blank-separated word of the command line is the program, the
// rest its arguments; no shell is involved. The program is looked for first
// in firstFolder (without regard to case, as the two programs find each
// other in the folder they share) and then on PATH. The program runs on by
// itself: nothing waits for it or learns when it ends. Reports nothing,
// raises nothing.
std::uint32_t StartProgram(const std::string& commandLine, const std::string& firstFolder);
// The same with the folder of our own executable first.
std::uint32_t StartProgram(const std::string& commandLine);

} // namespace mv
