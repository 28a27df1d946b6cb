#include "client/logs.h"

#include "client/client.h"
#include "platform/ascii_text.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace mv {

namespace fs = std::filesystem;

EInOutError::EInOutError(int code) : std::runtime_error("I/O error " + std::to_string(code)) {}

namespace {

std::string FormatNow(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &local);
    return buf;
}

// -1 when the file cannot be opened: its lines are then dropped.
int OpenForAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void CloseFile(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

std::string LogTimeStamp() { return FormatNow("%Y-%m-%d %H:%M:%S "); }

std::string LogDateSuffix(const std::string& logStepText) {
    return FormatNow(UpperCaseAscii(logStepText) == "DAY" ? "%Y%m%d" : "%Y%m");
}

Logs::~Logs() { CloseLogFiles(); }

std::string Logs::LogFolder() const { return owner_.ExeFolder() + "LOG"; }

void Logs::OpenLogFiles() {
    const std::string folder = LogFolder();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (!fs::is_directory(folder, ec))
            WriteLogLineWithBox("Create Directory " + folder + " Failed!!!");
    }
    const std::string date = LogDateSuffix(owner_.LogStepText);
    sysLogFileName_ = owner_.ExeFolder() + "LOG/MVSYS" + date + ".LOG";
    transferLogFileName_ = owner_.ExeFolder() + "LOG/MVTSF" + date + ".LOG";
    if (sysLog_ < 0) sysLog_ = OpenForAppend(sysLogFileName_);
    if (transferLog_ < 0) transferLog_ = OpenForAppend(transferLogFileName_);
}

void Logs::CloseLogFiles() {
    // Every line is already with the system (see WriteToFile): closing
    // loses nothing and has nothing left to report.
    CloseFile(sysLog_);
    CloseFile(transferLog_);
}

// Each line goes to the system as it is written, in one write: a client
// killed in the middle of an action keeps every line up to that moment (the
// transfer log is the only record of which file moved), and a refused write
// (a full disk) fails the routine that wrote the line, not a later close.
void Logs::WriteToFile(int fd, const std::string& line) {
    if (fd < 0) return;
    const std::string whole = line + "\r\n";
    const char* at = whole.data();
    std::size_t left = whole.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EInOutError(errno);
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}

void Logs::WriteLogLine(const std::string& line) {
    if (!owner_.ServiceMode) owner_.View().AddLogLine(line);
    WriteToFile(sysLog_, line);
}

void Logs::WriteLogLineWithBox(const std::string& line) {
    WriteLogLine(line);
    if (!owner_.MessageMode) return;
    // A line tagged "ERROR" after its time stamp ("yyyy-mm-dd hh:nn:ss ")
    // reports a failure.
    constexpr std::size_t kStampLength = 20;
    if (line.size() > kStampLength && line.compare(kStampLength, 5, "ERROR") == 0)
        owner_.View().ShowErrorMessage(line);
    else owner_.View().ShowMessage(line);
}

void Logs::WriteFileOnlyLine(const std::string& line) { WriteToFile(sysLog_, line); }

void Logs::WriteScreenOnlyLine(const std::string& line) {
    if (!owner_.ServiceMode) owner_.View().AddLogLine(line);
}

void Logs::WriteTransferLine(const std::string& line) { WriteToFile(transferLog_, line); }

} // namespace mv
