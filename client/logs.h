#pragma once
// The client's system log and transfer log, and its screen log. Both files
// are opened at the start of every action and closed at its end, so the
// watchdog, a viewer and the cleaning dialog can use them in between.

#include <stdexcept>
#include <string>

namespace mv {

class Client;

// A write to an open log that the system refuses (a full disk).
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(int code);
};

// "yyyy-mm-dd hh:nn:ss " of the local time now, with the trailing blank.
std::string LogTimeStamp();

// "yyyymmdd" when the log step upper-cased is "DAY", else "yyyymm".
std::string LogDateSuffix(const std::string& logStepText);

class Logs {
public:
    explicit Logs(Client& owner) : owner_(owner) {}
    ~Logs();
    Logs(const Logs&) = delete;
    Logs& operator=(const Logs&) = delete;

    void OpenLogFiles();
    void CloseLogFiles();

    // While held, the logs are closed and stay so: their lines reach the
    // screen only. The start-up goes on so after it showed a log it cannot
    // open or write; the actions after it try the log again.
    void HoldClosed(bool held) {
        heldClosed_ = held;
        if (held) CloseLogFiles();
    }
    bool HeldClosed() const { return heldClosed_; }

    // A line to the screen log (unless in service mode) and the open system log.
    void WriteLogLine(const std::string& line);
    // The same, and a message box when message mode is on.
    void WriteLogLineWithBox(const std::string& line);
    // Lines that only the system log file gets: start, separator, closing.
    void WriteFileOnlyLine(const std::string& line);
    // Lines that only the screen gets (none in service mode).
    void WriteScreenOnlyLine(const std::string& line);
    // A line of the transfer log; never on screen.
    void WriteTransferLine(const std::string& line);

    // Time stamp + "INFO:" / "ERROR:" + text, through WriteLogLine.
    void Info(const std::string& text) { WriteLogLine(LogTimeStamp() + "INFO:" + text); }
    void Error(const std::string& text) { WriteLogLine(LogTimeStamp() + "ERROR:" + text); }

    bool SysLogOpen() const { return sysLog_ >= 0; }
    bool TransferLogOpen() const { return transferLog_ >= 0; }
    const std::string& SysLogFileName() const { return sysLogFileName_; }
    const std::string& TransferLogFileName() const { return transferLogFileName_; }
    std::string LogFolder() const;

private:
    void WriteToFile(int fd, const std::string& line);

    Client& owner_;
    int sysLog_ = -1;        // descriptors; -1 while closed
    int transferLog_ = -1;
    std::string sysLogFileName_;
    std::string transferLogFileName_;
    bool heldClosed_ = false;
};

} // namespace mv
