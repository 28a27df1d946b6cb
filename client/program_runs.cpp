#include "client/program_runs.h"

#include "client/client.h"
#include "client/ftp_session.h"
#include "platform/float_text.h"
#include "platform/ini_file.h"
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace mv {

namespace {

struct RunKeys {
    const char* program;
    const char* parameters;
    const char* on;
    const char* exclusive;
};

RunKeys KeysOf(ProgramRunSide side) {
    if (side == ProgramRunSide::BeforeSending)
        return {"ProgramRunBefore", "ParameterRunBefore", "RunBefore", "ExclusiveRunBefore"};
    return {"ProgramRunAfter", "ParameterRunAfter", "RunAfter", "ExclusiveRunAfter"};
}

// The program and its arguments of a run. A program text that names an
// executable as a whole is that program, blanks in its path and all (the
// folder picker stores such paths); otherwise the program text and the
// parameters are read as one command line, which lets a program text carry
// arguments of its own and a quoted path hold blanks.
std::vector<std::string> ProgramCommand(const Client& client, const std::string& program,
                                        const std::string& parameters) {
    if (FindProgram(program, client.ExeFolder())) {
        std::vector<std::string> argv{program};
        for (auto& word : SplitCommandLine(parameters)) argv.push_back(std::move(word));
        return argv;
    }
    return SplitCommandLine(program + " " + parameters);
}

bool IsFileOrAddress(const std::string& text) {
    std::error_code ec;
    return std::filesystem::exists(text, ec) || text.find("://") != std::string::npos;
}

// Opened as the desktop would open it, not waited for: a program started
// as a waited-for run would start it, anything else that names a file or
// an address (a document, a web page) handed to the desktop's opener.
// False when there was nothing to start.
bool OpenThroughDesktop(Client& client, const std::string& program, const std::string& parameters) {
    if (RunProgram(client, ProgramCommand(client, program, parameters), 0, false) != kNotStarted) return true;
    if (!IsFileOrAddress(program)) return false;
    SpawnOptions detached;
    detached.Detach = true;
    const auto opener = FindProgram("xdg-open", "");
    return opener && SpawnProcess({*opener, program}, detached) > 0;
}

class SettingsReader {
public:
    explicit SettingsReader(const Client& client) {
        if (!client.IniFile) own_.emplace(client.IniFileName);
        ini_ = client.IniFile ? client.IniFile.get() : &*own_;
    }
    std::string Options(const char* key) const { return ini_->ReadString("Options", key); }

private:
    std::optional<TIniFile> own_;
    const TIniFile* ini_;
};

// The slice of a wait for a program: how soon a close ends the wait.
constexpr long long kWaitSliceMs = 50;

long long MsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    return std::max(0LL, static_cast<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

// A waited-for program that is still running at its limit, or when the
// program is to close, is ended together with everything it started (its
// process group), so no command of a script lives on.
std::uint32_t WaitForRun(Client& client, pid_t pid, std::int32_t timeLimitMs,
                         const std::function<void()>& whileWaiting) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
    for (;;) {
        const long long slice = timeLimitMs > 0 ? std::min(kWaitSliceMs, MsUntil(deadline)) : kWaitSliceMs;
        if (auto code = WaitForExitCode(pid, slice)) return static_cast<std::uint32_t>(*code);
        if (CloseAsked(client) || (timeLimitMs > 0 && MsUntil(deadline) == 0)) break;
        if (whileWaiting) whileWaiting();
    }
    KillProcessGroup(pid);
    return 0;
}

} // namespace

// A third of the cycle interval: R minutes × 60000 ÷ 3. An interval too
// long for the 32-bit limit is cut to it rather than wrapping round.
std::int32_t RunTimeLimitMs(const std::string& timeIntervalText) {
    const long long minutes = RoundHalfToEven(StrToFloat(timeIntervalText));
    if (minutes > INT32_MAX / 20000) return INT32_MAX;
    if (minutes <= 0) return 0;
    return static_cast<std::int32_t>(minutes * 20000);
}

std::uint32_t RunProgram(Client& client, const std::string& commandLine, std::int32_t timeLimitMs, bool wait) {
    return RunProgram(client, SplitCommandLine(commandLine), timeLimitMs, wait);
}

std::uint32_t RunProgram(Client& client, std::vector<std::string> argv, std::int32_t timeLimitMs, bool wait,
                         const std::function<void()>& whileWaiting) {
    if (argv.empty()) return kNotStarted;
    const auto path = FindProgram(argv[0], client.ExeFolder());
    if (!path) return kNotStarted;
    argv[0] = *path;
    if (!wait) {
        SpawnOptions detached;
        detached.Detach = true;
        return SpawnProcess(argv, detached) > 0 ? kStillActive : kNotStarted;
    }
    SpawnOptions grouped;
    grouped.OwnProcessGroup = true;
    const pid_t pid = SpawnProcess(argv, grouped);
    if (pid <= 0) return kNotStarted;
    return WaitForRun(client, pid, timeLimitMs, whileWaiting);
}

void RunConfiguredProgram(Client& client, ProgramRunSide side) {
    const RunKeys keys = KeysOf(side);
    const SettingsReader settings(client);
    const std::string program = settings.Options(keys.program);
    const std::string parameters = settings.Options(keys.parameters);
    if (settings.Options(keys.on) != "1" || program.empty()) return;
    if (CloseAsked(client)) return;  // it would only be ended at once
    client.Log.Info("Run Program " + program);
    bool started;
    if (settings.Options(keys.exclusive) != "1") {
        started = OpenThroughDesktop(client, program, parameters);
    } else {
        // Converted before the start, so a bad interval ends the cycle with
        // the program not run.
        const std::int32_t third = RunTimeLimitMs(settings.Options("TimeInterval"));
        // The window is serviced meanwhile, so a close from it is seen and
        // ends the wait as an end signal does.
        started = RunProgram(client, ProgramCommand(client, program, parameters), client.AutoMode ? third : 0, true,
                             [&client] { client.View().ProcessEventsExceptTimers(); }) != kNotStarted;
    }
    if (!started) client.Log.Error("The program " + program + " cannot be started!");
}

bool IsFileLocked(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return true;
    // A write lease is granted only while no other descriptor of the file
    // is open anywhere, so it tells whether another program holds it.
    bool locked = false;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else {
        locked = errno == EAGAIN || errno == EBUSY;
    }
    ::close(fd);
    return locked;
}

} // namespace mv
