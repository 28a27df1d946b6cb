#pragma once
// The watchdog's own monthly log, "LOG/MVSRV" + yyyymm + ".LOG" in the
// program folder. The watchdog thread and the stop handler both write it;
// each open-write-close sequence holds the log for its whole length, so
// their lines never interleave.

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace mv {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

class WatchdogLog {
public:
    WatchdogLog(std::string programFolder, WallClock now);
    ~WatchdogLog();
    WatchdogLog(const WatchdogLog&) = delete;
    WatchdogLog& operator=(const WatchdogLog&) = delete;

    // One sequence: takes the lock, opens the log; closes it and lets go at
    // the end of its scope.
    class Sequence {
    public:
        explicit Sequence(WatchdogLog& log);
        ~Sequence();
        Sequence(const Sequence&) = delete;
        Sequence& operator=(const Sequence&) = delete;
        // Local time as "yyyy-mm-dd hh:nn:ss ", then the text.
        void Line(const std::string& text);
        // A line without time, like the separator.
        void PlainLine(const std::string& text);
        // The stop's last line ends the log for good: a sequence that the
        // stop kept waiting writes nothing after it, and so that the
        // watchdog does nothing unrecorded, it ends and starts no process.
        void EndForGood();
        bool Ended() const { return log_.ended_; }

    private:
        WatchdogLog& log_;
        std::unique_lock<std::mutex> lock_;
    };

    std::string TimeStamp() const;
    // Only while a sequence holds the lock.
    bool LogOpened() const { return file_ != nullptr; }
    const std::string& LogFileName() const { return logFileName_; }

private:
    void OpenWatchdogLog();
    void CloseWatchdogLog();
    void Write(const std::string& line);

    std::string programFolder_;
    WallClock now_;
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string logFileName_;
    bool ended_ = false;  // guarded by mutex_
};

// Local time of `moment` in the given strftime format.
std::string FormatLocalTime(std::chrono::system_clock::time_point moment, const char* format);

} // namespace mv
