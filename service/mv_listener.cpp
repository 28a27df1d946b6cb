#include "service/mv_listener.h"

#include "platform/ascii_text.h"
#include "platform/executable_folder.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "platform/start_program.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace mv {

namespace {

const char* const ClientCommandLine = "Marvolt SRV";

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// The moment `minutes` minutes of `minute` each after `now`. A wait too long
// for the clock (some hundred million minutes) is a wait for ever: the
// deadline is held at the clock's end instead of wrapping into the past,
// which would run the checks back to back.
std::chrono::steady_clock::time_point CheckDeadline(std::chrono::steady_clock::time_point now, int minutes,
                                                    std::chrono::milliseconds minute) {
    using Clock = std::chrono::steady_clock;
    const auto unit = std::chrono::duration_cast<Clock::duration>(minute);
    if (minutes <= 0 || unit <= Clock::duration::zero()) return now;
    const auto room = (Clock::time_point::max() - now) / unit;
    if (minutes >= room) return Clock::time_point::max();
    return now + minutes * unit;
}

} // namespace

WatchdogPlatform WatchdogPlatform::OfThisProgram() {
    WatchdogPlatform p;
    p.ProgramFolder = ExecutableFolder();
    // Tests of the whole program shorten the wait between checks; the age
    // of the client's log is still judged in real minutes.
    if (const char* minute = std::getenv("MV_WATCHDOG_MINUTE_MS")) {
        const long long ms = std::atoll(minute);
        if (ms > 0) p.Minute = std::chrono::milliseconds(ms);
    }
    return p;
}

TMvListener::TMvListener(WatchdogPlatform platform)
    : platform_(std::move(platform)), log_(platform_.ProgramFolder, platform_.Now) {}

TMvListener::~TMvListener() {
    Terminate();
    Join();
}

void TMvListener::Start() { thread_ = std::thread([this] { Execute(); }); }

void TMvListener::Terminate() {
    std::lock_guard<std::mutex> lock(gateMutex_);
    terminated_ = true;
    gate_.notify_all();
}

void TMvListener::Pause() {
    std::lock_guard<std::mutex> lock(gateMutex_);
    paused_ = true;
}

void TMvListener::Continue() {
    std::lock_guard<std::mutex> lock(gateMutex_);
    paused_ = false;
    gate_.notify_all();
}

void TMvListener::Join() {
    if (thread_.joinable()) thread_.join();
}

bool TMvListener::HoldWhilePaused() {
    std::unique_lock<std::mutex> lock(gateMutex_);
    gate_.wait(lock, [this] { return !paused_ || terminated_; });
    return !terminated_;
}

// The deadline keeps running during a pause: a check that fell due while
// the service was paused runs as soon as it continues.
bool TMvListener::WaitForNextCheck(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(gateMutex_);
    if (deadline == std::chrono::steady_clock::time_point::max())
        gate_.wait(lock, [this] { return terminated_; });
    else
        gate_.wait_until(lock, deadline, [this] { return terminated_; });
    gate_.wait(lock, [this] { return !paused_ || terminated_; });
    return !terminated_;
}

void TMvListener::Pause(std::chrono::milliseconds length) {
    std::unique_lock<std::mutex> lock(gateMutex_);
    gate_.wait_for(lock, length, [this] { return clientStartsEnded_; });
}

void TMvListener::Execute() {
    if (!HoldWhilePaused()) return;
    StartSequence();
    if (!HoldWhilePaused()) return;
    ReadSettings();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(gateMutex_);
            if (terminated_) return;
        }
        Check();
        const auto deadline = CheckDeadline(std::chrono::steady_clock::now(), settings_.MVTimeOut, platform_.Minute);
        if (!WaitForNextCheck(deadline)) return;
    }
}

void TMvListener::StartSequence() {
    WatchdogLog::Sequence log(log_);
    if (log.Ended()) return;
    log.PlainLine("++++++++++++++++++++");
    log.Line("INFO:START MvService!");
    if (StopClientProcesses(log)) {
        Pause(platform_.Second);
        StartClientUnlessStopping([&] {
            StartClient();
            log.Line("INFO:START Marvolt!");
        });
    }
}

void TMvListener::ReadSettings() { settings_ = ReadWatchdogSettings(platform_.ProgramFolder, log_); }

void TMvListener::Check() {
    {
        WatchdogLog::Sequence log(log_);
        if (log.Ended()) return;
        log.Line("INFO:START CHECK Marvolt......");
    }
    if (!HoldWhilePaused()) return;
    const bool mustReBoot = ReadMustReBoot();
    UpdateClientLogName();
    // The three findings are independent: each restarts the client once.
    if (!HoldWhilePaused()) return;
    if (!FileExists(clientLogName_)) {
        WatchdogLog::Sequence log(log_);
        log.Line("ERROR:Log File Not Found,Must ReBoot!!!");
        RestartClient(log);
    }
    if (!HoldWhilePaused()) return;
    if (mustReBoot) {
        WatchdogLog::Sequence log(log_);
        log.Line("ERROR:Marvolt Must ReBoot!!!");
        RestartClient(log);
    }
    if (!HoldWhilePaused()) return;
    WatchdogLog::Sequence log(log_);
    if (IsClientLogTimedOut(log, clientLogName_, settings_.LogTimeOut)) RestartClient(log);
}

// Only "1" exactly asks for a restart; the request is taken back at once.
bool TMvListener::ReadMustReBoot() {
    const std::string fileName = platform_.ProgramFolder + "Marvolt.ini";
    if (!FileExists(fileName)) {
        WatchdogLog::Sequence(log_).Line("ERROR:INI File Not Found!!!");
        return false;
    }
    bool flag = false;
    try {
        TIniFile ini(fileName);
        if (ini.ReadString("MVTray", "MustReBoot") == "1") {
            flag = true;
            ini.WriteString("MVTray", "MustReBoot", "0");
        }
    } catch (const std::exception&) {
        WatchdogLog::Sequence(log_).Line("ERROR:INI File Can Not Open!!!");
    }
    return flag;
}

// Any other log step keeps the name, which then stays empty: the client is
// judged by no log and restarted at every check.
void TMvListener::UpdateClientLogName() {
    const std::string step = UpperCaseAscii(settings_.LogStep);
    const char* format = step == "MONTH" ? "%Y%m" : step == "DAY" ? "%Y%m%d" : nullptr;
    if (format) clientLogName_ = platform_.ProgramFolder + "LOG/MVSYS" + FormatLocalTime(platform_.Now(), format) + ".LOG";
}

void TMvListener::RestartClient(WatchdogLog::Sequence& log) {
    if (log.Ended()) return;
    log.Line("INFO:STOP Marvolt......");
    Pause(platform_.Second);
    if (!StopClientProcesses(log)) return;
    Pause(platform_.Second);
    StartClientUnlessStopping([&] {
        log.Line("INFO:START Marvolt!");
        StartClient();
    });
}

void TMvListener::StartClientUnlessStopping(const std::function<void()>& start) {
    std::lock_guard<std::mutex> lock(gateMutex_);
    if (!clientStartsEnded_) start();
}

void TMvListener::StartClient() { mv::StartProgram(ClientCommandLine, platform_.ProgramFolder); }

void TMvListener::EndClientStarts() {
    std::lock_guard<std::mutex> lock(gateMutex_);
    clientStartsEnded_ = true;
    gate_.notify_all();
}

// Processes are ended at once, without their close steps, and nobody waits
// for them to be gone. Whether an ending worked is not examined.
bool TMvListener::StopClientProcesses(WatchdogLog::Sequence& log) {
    std::vector<ProcessEntry> processes;
    try {
        processes = platform_.Processes();
    } catch (const std::exception&) {
        log.Line("ERROR:STOP Marvolt FAILED!!!");
        return false;
    }
    const pid_t self = ::getpid();
    for (const ProcessEntry& process : processes) {
        if (process.Pid == self || process.Pid <= 1) continue;
        const std::string name = UpperCaseAscii(process.ExeName);
        if (name.find("MARVOLT") != std::string::npos) {
            KillProcess(process.Pid);
            log.Line("INFO:STOP Marvolt SUCESS!");
        }
        if (name.find("MVTRAY") != std::string::npos) {
            KillProcess(process.Pid);
            log.Line("INFO:STOP MVTray SUCESS!");
        }
    }
    return true;
}

// Whole minutes between now and the last write, a time in the future
// counted by its distance too. A missing file is not timed out: the check
// has reported it and restarted the client already.
bool TMvListener::IsClientLogTimedOut(WatchdogLog::Sequence& log, const std::string& fileName, int minutes) {
    struct stat st {};
    if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0) return false;
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    auto distance = platform_.Now() - written;
    if (distance < distance.zero()) distance = -distance;
    const long long age = std::chrono::duration_cast<std::chrono::minutes>(distance).count();
    if (age <= minutes) return false;
    log.Line("ERROR:MV SYSTEM TIMEOUT!!!");
    return true;
}

} // namespace mv
