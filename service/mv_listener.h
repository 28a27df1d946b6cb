#pragma once
// The watchdog thread: ends every running client, starts the client in
// service mode, reads its time limits once, then checks the client at a
// fixed period and restarts it when its system log is missing or stale or
// it asked for a restart ("MustReBoot" = "1").

#include "platform/process_list.h"
#include "service/watchdog_log.h"
#include "service/watchdog_settings.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mv {

// What the watchdog takes from its surroundings; tests give it a scratch
// folder, short seconds and minutes, and a process list of their own.
struct WatchdogPlatform {
    std::string ProgramFolder;  // with a trailing "/"; the executable's folder
    std::chrono::milliseconds Second{1000};   // the pauses around a restart
    std::chrono::milliseconds Minute{60000};  // the unit of the wait between checks
    WallClock Now = [] { return std::chrono::system_clock::now(); };
    std::function<std::vector<ProcessEntry>()> Processes = [] { return ListProcesses(); };

    // The real surroundings: our own folder, real time, every process.
    static WatchdogPlatform OfThisProgram();
};

class TMvListener {
public:
    explicit TMvListener(WatchdogPlatform platform);
    // Only tests free a listener; the service keeps it until the process ends.
    ~TMvListener();
    TMvListener(const TMvListener&) = delete;
    TMvListener& operator=(const TMvListener&) = delete;

    // Runs Execute on the watchdog's own thread at once.
    void Start();
    // The thread ends before its next check; a wait under way ends at once.
    void Terminate();
    // Holds the thread at its next point where it holds no lock.
    void Pause();
    void Continue();
    // For tests: waits for the thread to end after Terminate.
    void Join();

    // The thread body: the start, the settings, then checks and waits.
    void Execute();
    // The parts of the body, also run alone by tests.
    void StartSequence();
    void ReadSettings();
    void Check();

    // Ends every process whose upper-cased name holds "MARVOLT" or "MVTRAY";
    // false when the process list could not be read.
    bool StopClientProcesses(WatchdogLog::Sequence& log);
    void RestartClient(WatchdogLog::Sequence& log);
    bool IsClientLogTimedOut(WatchdogLog::Sequence& log, const std::string& fileName, int minutes);
    // From now on no client is started, and a restart under way skips its
    // pauses. The stop handler calls this before it waits for the log, which
    // a restart under way holds: a stop cancels every start not yet made.
    void EndClientStarts();

    WatchdogLog& Log() { return log_; }
    const WatchdogSettings& Settings() const { return settings_; }
    const std::string& ClientLogName() const { return clientLogName_; }

private:
    // Runs `start` (the client's start and its line) unless starts have
    // ended; a stop asked for meanwhile waits for it to be over.
    void StartClientUnlessStopping(const std::function<void()>& start);
    void StartClient();
    // Ends early once starts have ended: what follows starts nothing then.
    void Pause(std::chrono::milliseconds length);
    // False once the thread was asked to end.
    bool HoldWhilePaused();
    bool WaitForNextCheck(std::chrono::steady_clock::time_point deadline);
    bool ReadMustReBoot();
    void UpdateClientLogName();

    WatchdogPlatform platform_;
    WatchdogLog log_;
    WatchdogSettings settings_;
    std::string clientLogName_;

    std::mutex gateMutex_;  // guards the flags below
    std::condition_variable gate_;
    bool paused_ = false;
    bool terminated_ = false;
    bool clientStartsEnded_ = false;
    std::thread thread_;
};

} // namespace mv
