#pragma once
// Programs the client runs: the one configured to run before sending and
// the one configured to run after receiving (once per folder pair), a log
// file shown in a viewer; and the test whether a file another program
// holds open is why it could not be deleted.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mv {

class Client;

enum class ProgramRunSide { BeforeSending, AfterReceiving };

// The code RunProgram gives while the program runs on unwaited.
constexpr std::uint32_t kStillActive = 259;
// The code RunProgram gives when the program could not be started.
constexpr std::uint32_t kNotStarted = 0xFFFFFFFF;

// Starts the program of `commandLine` (no shell: the first blank-separated
// word is the program, looked for in the program folder first and then on
// PATH; the rest are its arguments). With `wait`: waits for it without
// limit when timeLimitMs <= 0, else at most that long and then ends it, in
// its own process group, so what it started ends with it. A close asked for
// meanwhile (CloseAsked, ftp_session.h) ends it the same way within 50 ms.
// Returns its exit code, 0 when it was ended, kStillActive when not waited
// for, kNotStarted when it could not be started (nothing is reported then).
std::uint32_t RunProgram(Client& client, const std::string& commandLine, std::int32_t timeLimitMs, bool wait);
// The same with the program and its arguments already apart, so an argument
// holding blanks (a file path) reaches the program as one argument.
// A wait runs `whileWaiting`, when given, every 50 ms.
std::uint32_t RunProgram(Client& client, std::vector<std::string> argv, std::int32_t timeLimitMs, bool wait,
                         const std::function<void()>& whileWaiting = {});

// The configured program of one side, read from [Options] of the settings
// file at every call: nothing unless the switch key is exactly "1" and a
// program is set; logs "INFO:Run Program <program>"; with the exclusive key
// exactly "1" runs it and waits (in automatic mode at most a third of the
// cycle interval), else starts it (or has the desktop open a document or an
// address) and goes on at once. A program text that names an executable as
// a whole is started as that one path, blanks included; any other is split
// with the parameters at blanks, double quotes keeping a path with blanks
// together. A program that cannot be started gets an error line. While a
// program is waited for the window is serviced without its timers, so a
// close from the window ends the wait as an end signal does. Once the
// program is to close nothing is run. A TimeInterval that is not a number
// raises EFloatConvertError to the cycle, which ends it.
void RunConfiguredProgram(Client& client, ProgramRunSide side);

// The time limit of a waited-for run in automatic mode: TimeInterval
// rounded to whole minutes (a half to the even one) × 20000 ms; 0 (no
// limit) for an interval that rounds to 0 or below. EFloatConvertError
// when the text is not a number.
std::int32_t RunTimeLimitMs(const std::string& timeIntervalText);

// True when the file cannot be opened for reading and writing, or another
// process holds it open; false otherwise. The file is left closed.
bool IsFileLocked(const std::string& path);

} // namespace mv
