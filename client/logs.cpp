#include "client/logs.h"

#include "client/client.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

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

std::FILE* OpenForAppend(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (f) std::setvbuf(f, nullptr, _IOFBF, 128);  // written out when full and at close
    return f;
}

} // namespace

std::string LogTimeStamp() { return FormatNow("%Y-%m-%d %H:%M:%S "); }

std::string LogDateSuffix(const std::string& logStepText) {
    std::string upper = logStepText;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return FormatNow(upper == "DAY" ? "%Y%m%d" : "%Y%m");
}

Logs::~Logs() {
    if (sysLog_) std::fclose(sysLog_);
    if (transferLog_) std::fclose(transferLog_);
}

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
    if (!sysLog_) sysLog_ = OpenForAppend(sysLogFileName_);
    if (!transferLog_) transferLog_ = OpenForAppend(transferLogFileName_);
}

void Logs::CloseLogFiles() {
    // A close that cannot write out its buffer is not reported: the line was
    // already shown on screen, and the next action opens the file afresh.
    if (sysLog_) {
        std::fclose(sysLog_);
        sysLog_ = nullptr;
    }
    if (transferLog_) {
        std::fclose(transferLog_);
        transferLog_ = nullptr;
    }
}

void Logs::WriteToFile(std::FILE* file, const std::string& line) {
    if (!file) return;
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size() ||
        std::fwrite("\r\n", 1, 2, file) != 2) {
        int code = errno;
        std::clearerr(file);
        throw EInOutError(code);
    }
}

void Logs::WriteLogLine(const std::string& line) {
    if (!owner_.ServiceMode) owner_.View().AddLogLine(line);
    WriteToFile(sysLog_, line);
}

void Logs::WriteLogLineWithBox(const std::string& line) {
    WriteLogLine(line);
    if (owner_.MessageMode) owner_.View().ShowMessage(line);
}

void Logs::WriteFileOnlyLine(const std::string& line) { WriteToFile(sysLog_, line); }

void Logs::WriteScreenOnlyLine(const std::string& line) {
    if (!owner_.ServiceMode) owner_.View().AddLogLine(line);
}

void Logs::WriteTransferLine(const std::string& line) { WriteToFile(transferLog_, line); }

} // namespace mv
