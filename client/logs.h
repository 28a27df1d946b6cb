#pragma once
// The client's system log and transfer log, and its screen log. Both files
// are opened at the start of every action and closed at its end, so the
// watchdog, a viewer and the cleaning dialog can use them in between.

#include <exception>
#include <stdexcept>
#include <string>

namespace mv {

class Client;

// A file the system refuses to open, read or write (a full disk, a
// read-only folder): "I/O error " + the errno value + " on " + the file +
// ": " + the system's text for it.
class EInOutError : public std::runtime_error {
public:
    EInOutError(int code, const std::string& path);

protected:
    explicit EInOutError(const std::string& text) : std::runtime_error(text) {}
};

// A log line the system refused, or a log this action could not open. A
// cycle ends at the first one: no later file of it could be recorded.
class ELogWriteError : public EInOutError {
public:
    using EInOutError::EInOutError;
    // The failure of a line that went missing for a file already moved,
    // with the file named in front: "<what> " + the refused write's text.
    ELogWriteError(const std::string& what, const ELogWriteError& refused)
        : EInOutError(what + " " + refused.what()) {}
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

    // A log that cannot be opened is not reported here: its first line
    // fails as a refused write does, and so does CheckOpen.
    void OpenLogFiles();
    void CloseLogFiles();
    // Raises the failure of a log that this action could not open: for the
    // cycles, before any file moves, since no line of theirs could be kept.
    void CheckOpen() const;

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

    bool SysLogOpen() const { return sysLog_.fd >= 0; }
    bool TransferLogOpen() const { return transferLog_.fd >= 0; }
    const std::string& SysLogFileName() const { return sysLogFileName_; }
    const std::string& TransferLogFileName() const { return transferLogFileName_; }
    std::string LogFolder() const;

private:
    friend class KeptLogFailure;
    struct LogFile {
        int fd = -1;        // -1 while closed
        int openError = 0;  // why the action's opening failed; 0 when it did not
    };
    void Open(LogFile& file, const std::string& path);
    static void CheckOpen(const LogFile& file, const std::string& path);
    static void WriteToFile(const LogFile& file, const std::string& path, const std::string& line);
    void Write(const LogFile& file, const std::string& path, const std::string& line);

    Client& owner_;
    LogFile sysLog_;
    LogFile transferLog_;
    std::string sysLogFileName_;
    std::string transferLogFileName_;
    bool heldClosed_ = false;
    std::exception_ptr* keptFailure_ = nullptr;  // while a KeptLogFailure lives
};

// While it lives, a log line the system refuses does not raise: the steps
// that must run to their end whatever becomes of their lines (a file the
// server has taken leaving the outbox) go on, and the first refusal is kept
// for the caller to raise once they are through. Later lines are still
// tried: the other log may still take them.
class KeptLogFailure {
public:
    explicit KeptLogFailure(Logs& logs) : logs_(logs) { logs_.keptFailure_ = &first_; }
    ~KeptLogFailure() { logs_.keptFailure_ = nullptr; }
    KeptLogFailure(const KeptLogFailure&) = delete;
    KeptLogFailure& operator=(const KeptLogFailure&) = delete;

    // The first refused line's ELogWriteError, or null.
    std::exception_ptr First() const { return first_; }

private:
    Logs& logs_;
    std::exception_ptr first_;
};

} // namespace mv
