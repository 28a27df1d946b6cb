#include "client/logs.h"

#include "client/client.h"
#include "platform/ascii_text.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace mv {

namespace fs = std::filesystem;

EInOutError::EInOutError(int code, const std::string& path)
    : std::runtime_error("I/O error " + std::to_string(code) + " on " + path + ": " + std::strerror(code)) {}

namespace {

std::string FormatNow(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &local);
    return buf;
}


} // namespace

std::string LogTimeStamp() { return FormatNow("%Y-%m-%d %H:%M:%S "); }

std::string LogDateSuffix(const std::string& logStepText) {
    return FormatNow(UpperCaseAscii(logStepText) == "DAY" ? "%Y%m%d" : "%Y%m");
}

Logs::~Logs() { CloseLogFiles(); }

std::string Logs::LogFolder() const { return owner_.ExeFolder() + "LOG"; }

void Logs::OpenLogFiles() {
    if (heldClosed_) return;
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
    Open(sysLog_, sysLogFileName_);
    Open(transferLog_, transferLogFileName_);
}

// A log that cannot be opened would drop every line of the action, the
// transfer lines with them, while the files still moved: the failure is
// kept, and the action's first line for that file (or CheckOpen) raises it.
void Logs::Open(LogFile& file, const std::string& path) {
    if (file.fd >= 0) return;
    file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    file.openError = file.fd < 0 ? errno : 0;
}

void Logs::CloseLogFiles() {
    // Every line is already with the system (see WriteToFile): closing
    // loses nothing and has nothing left to report. Lines outside an
    // action (the keep-alive's) reach the screen only.
    for (LogFile* file : {&sysLog_, &transferLog_}) {
        if (file->fd >= 0) ::close(file->fd);
        *file = {};
    }
}

void Logs::CheckOpen() const {
    CheckOpen(sysLog_, sysLogFileName_);
    CheckOpen(transferLog_, transferLogFileName_);
}

void Logs::CheckOpen(const LogFile& file, const std::string& path) {
    if (file.fd < 0 && file.openError != 0) throw ELogWriteError(file.openError, path);
}

// Each line goes to the system as it is written, in one write: a client
// killed in the middle of an action keeps every line up to that moment (the
// transfer log is the only record of which file moved), and a refused write
// (a full disk) fails the routine that wrote the line, not a later close.
// A line the disk took only a part of is taken back, so the next line
// starts a line of its own.
void Logs::WriteToFile(const LogFile& file, const std::string& path, const std::string& line) {
    CheckOpen(file, path);
    if (file.fd < 0) return;
    const std::string whole = line + "\r\n";
    std::size_t done = 0;
    while (done < whole.size()) {
        const ssize_t n = ::write(file.fd, whole.data() + done, whole.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            if (done > 0) {
                const off_t end = ::lseek(file.fd, 0, SEEK_END);
                if (end >= static_cast<off_t>(done)) (void)::ftruncate(file.fd, end - static_cast<off_t>(done));
            }
            throw ELogWriteError(error, path);
        }
        done += static_cast<std::size_t>(n);
    }
}

void Logs::Write(const LogFile& file, const std::string& path, const std::string& line) {
    try {
        WriteToFile(file, path, line);
    } catch (const ELogWriteError&) {
        if (!keptFailure_) throw;
        if (!*keptFailure_) *keptFailure_ = std::current_exception();
    }
}

void Logs::WriteLogLine(const std::string& line) {
    if (!owner_.ServiceMode) owner_.View().AddLogLine(line);
    Write(sysLog_, sysLogFileName_, line);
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

void Logs::WriteFileOnlyLine(const std::string& line) { Write(sysLog_, sysLogFileName_, line); }

void Logs::WriteScreenOnlyLine(const std::string& line) {
    if (!owner_.ServiceMode) owner_.View().AddLogLine(line);
}

void Logs::WriteTransferLine(const std::string& line) { Write(transferLog_, transferLogFileName_, line); }

} // namespace mv
