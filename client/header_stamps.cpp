#include "client/header_stamps.h"

#include "client/file_classification.h"
#include "client/logs.h"
#include "platform/local_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mv {

EPremftHeaderError::EPremftHeaderError(const std::string& path)
    : std::runtime_error("PREMFT header of " + path + " has fewer than six fields, file left unchanged") {}

namespace {

constexpr std::string_view kLineBreak = "\r\n";

// Closes a descriptor on every way out.
class FileDescriptor {
public:
    FileDescriptor(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    // The close of a written file can report a failed write-back.
    void Close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) throw EInOutError(errno, path_);
    }
    const std::string& Path() const { return path_; }

private:
    int fd_;
    std::string path_;  // the file the failures name
};

struct FileContent {
    std::string bytes;
    mode_t mode = 0644;
};

FileContent ReadWholeFile(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
    if (fd.Get() < 0) throw EInOutError(errno, path);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) throw EInOutError(errno, path);
    FileContent content;
    content.mode = st.st_mode & 07777;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EInOutError(errno, path);
        if (n == 0) break;
        content.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

void WriteAll(const FileDescriptor& fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EInOutError(errno, fd.Path());
        done += static_cast<std::size_t>(n);
    }
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// In the folder's work folder, so the send cycle's listing never takes it
// for a file to send, and named after our pid: a rewrite runs on the window
// thread only, so a file of that name can only be a leftover of a run that
// was killed, which the next send cycle of the folder removes.
std::string StampFileName(const std::string& path) { return HiddenWorkPath(path, "stamp"); }

void SyncFolder(const std::string& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), folder);
    if (fd.Get() >= 0) ::fsync(fd.Get());  // the rename is made either way; this only hastens it to disk
}

void WriteStampFile(const std::string& stampPath, const std::string& bytes, mode_t mode) {
    FileDescriptor fd(::open(stampPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600), stampPath);
    if (fd.Get() < 0) throw EInOutError(errno, stampPath);
    if (::fchmod(fd.Get(), mode) != 0) throw EInOutError(errno, stampPath);
    WriteAll(fd, bytes);
    if (::fsync(fd.Get()) != 0) throw EInOutError(errno, stampPath);
    fd.Close();
}

// Puts `bytes` in the file's place in one step; on failure the file is
// untouched and the stamp file is gone.
void ReplaceFileContent(const std::string& path, const std::string& bytes, mode_t mode) {
    const std::string stampPath = StampFileName(path);
    ::unlink(stampPath.c_str());
    try {
        WriteStampFile(stampPath, bytes, mode);
        if (::rename(stampPath.c_str(), path.c_str()) != 0) throw EInOutError(errno, path);
    } catch (...) {
        ::unlink(stampPath.c_str());
        ReleaseWorkPath(stampPath);
        throw;
    }
    ReleaseWorkPath(stampPath);
    SyncFolder(FolderOf(path));
}

// Lines as a whole file is loaded: a line ends at CR LF, a lone LF or a
// lone CR, and a break at the very end opens no further line.
std::vector<std::string> SplitIntoLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

std::string JoinWithBreaks(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += kLineBreak;
    }
    return out;
}

std::string FormatStampTime(const std::tm& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min);
    return buffer;
}

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// Fields 4 and 5 replaced, every other byte of the line kept: the pieces
// joined again give the line back, and only the last piece lost a "'".
std::string WithPremftParties(const std::string& header, const std::string& path, const std::string& senderCode) {
    std::vector<std::string> fields;
    SplitText(header, ':', fields);
    if (fields.size() < 6) throw EPremftHeaderError(path);
    fields[4] = senderCode;
    fields[5] = "ZEMRA";
    std::string line = fields[0];
    for (std::size_t i = 1; i < fields.size(); ++i) line += ":" + fields[i];
    if (header.back() == '\'') line += '\'';
    return line;
}

} // namespace

std::string Cnc102HeaderRecord(const std::string& senderCode, const std::tm& localTime) {
    return "00:CNC102:CNC102:9:" + senderCode + ":CUSTOM:" + FormatStampTime(localTime) + ":CNNGB'";
}

void AddCnc102Head(const std::string& path, const std::string& senderCode, Logs& log) {
    const std::string first = ReadFirstLine(path);
    if (first.starts_with("00") || first.starts_with("UN")) return;
    const FileContent content = ReadWholeFile(path);
    std::vector<std::string> lines{Cnc102HeaderRecord(senderCode, LocalTimeNow())};
    for (auto& line : SplitIntoLines(content.bytes)) {
        if (!line.empty()) lines.push_back(std::move(line));
    }
    lines.push_back("99:" + std::to_string(lines.size() + 1) + "'");
    ReplaceFileContent(path, JoinWithBreaks(lines), content.mode);
    log.Info("File->" + path + " Add File Head Successfully!");
}

bool ReplacePremftParties(const std::string& path, const std::string& senderCode) {
    if (!ReadFirstLine(path).starts_with("00:")) return false;
    const FileContent content = ReadWholeFile(path);
    std::vector<std::string> lines = SplitIntoLines(content.bytes);
    if (lines.empty()) throw EPremftHeaderError(path);  // emptied since the first look
    lines[0] = WithPremftParties(lines[0], path, senderCode);
    ReplaceFileContent(path, JoinWithBreaks(lines), content.mode);
    return true;
}

bool JoinEdifactLines(const std::string& path) {
    const std::string first = ReadFirstLine(path);
    if (!first.starts_with("UNA") && !first.starts_with("UNB")) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw EInOutError(errno, path);
    std::string joined;
    TextLineReader reader(path);
    std::string line;
    while (reader.ReadLine(line)) joined += line;  // an empty line adds nothing
    ReplaceFileContent(path, joined, st.st_mode & 07777);
    return true;
}

} // namespace mv
