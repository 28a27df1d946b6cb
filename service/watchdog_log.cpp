#include "service/watchdog_log.h"

#include <ctime>

namespace mv {

std::string FormatLocalTime(std::chrono::system_clock::time_point moment, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(moment);
    std::tm local {};
    localtime_r(&t, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &local);
    return buf;
}

WatchdogLog::WatchdogLog(std::string programFolder, WallClock now)
    : programFolder_(std::move(programFolder)), now_(std::move(now)) {}

WatchdogLog::~WatchdogLog() {
    if (file_) std::fclose(file_);
}

std::string WatchdogLog::TimeStamp() const { return FormatLocalTime(now_(), "%Y-%m-%d %H:%M:%S "); }

// The name is taken at each opening, so the log follows the month. Only the
// client makes the folder "LOG"; until it exists the lines are dropped.
void WatchdogLog::OpenWatchdogLog() {
    if (file_ || ended_) return;
    logFileName_ = programFolder_ + "LOG/MVSRV" + FormatLocalTime(now_(), "%Y%m") + ".LOG";
    file_ = std::fopen(logFileName_.c_str(), "abe");
}

void WatchdogLog::CloseWatchdogLog() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

// A line the disk refuses is lost like the lines of a log that cannot be
// opened: the watchdog's work does not depend on its log.
void WatchdogLog::Write(const std::string& line) {
    if (!file_) return;
    std::fputs(line.c_str(), file_);
    std::fputs("\r\n", file_);
}

WatchdogLog::Sequence::Sequence(WatchdogLog& log) : log_(log), lock_(log.mutex_) { log_.OpenWatchdogLog(); }

WatchdogLog::Sequence::~Sequence() { log_.CloseWatchdogLog(); }

void WatchdogLog::Sequence::Line(const std::string& text) { log_.Write(log_.TimeStamp() + text); }

void WatchdogLog::Sequence::PlainLine(const std::string& text) { log_.Write(text); }

void WatchdogLog::Sequence::EndForGood() {
    log_.CloseWatchdogLog();
    log_.ended_ = true;
}

} // namespace mv
