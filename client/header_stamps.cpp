#include "client/header_stamps.h"

#include "client/file_classification.h"
#include "client/logs.h"
#include "platform/local_files.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace mv {

EPremftHeaderError::EPremftHeaderError(const std::string& path)
    : std::runtime_error("PREMFT header of " + path + " has fewer than six fields, file left unchanged") {}

namespace {

constexpr std::string_view kLineBreak = "\r\n";
// A rewrite holds one block read and one block to write, whatever the size
// of the file or of its lines.
constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr std::size_t kNone = std::string_view::npos;
// The first line's bytes that decide whether a rewrite applies.
constexpr std::size_t kDecidingBytes = 3;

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
    const std::string& Path() const { return path_; }

private:
    int fd_;
    std::string path_;  // the file the failures name
};

// The file to rewrite, read front to back in blocks.
class SourceFile {
public:
    explicit SourceFile(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path),
          block_(std::make_unique_for_overwrite<char[]>(kBlockBytes)) {
        if (fd_.Get() < 0) throw EInOutError(errno, path);
        struct stat st {};
        if (::fstat(fd_.Get(), &st) != 0) throw EInOutError(errno, path);
        mode_ = st.st_mode & 07777;
    }
    // The next block; empty at the end of the file.
    std::string_view Next() {
        for (;;) {
            const ssize_t n = ::read(fd_.Get(), block_.get(), kBlockBytes);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw EInOutError(errno, fd_.Path());
            read_ += static_cast<std::uint64_t>(n);
            return {block_.get(), static_cast<std::size_t>(n)};
        }
    }
    int Get() const { return fd_.Get(); }
    const std::string& Path() const { return fd_.Path(); }
    mode_t Mode() const { return mode_; }
    std::uint64_t BytesRead() const { return read_; }

private:
    FileDescriptor fd_;
    std::unique_ptr<char[]> block_;
    mode_t mode_ = 0644;
    std::uint64_t read_ = 0;
};

void WriteAll(int fd, const std::string& path, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EInOutError(errno, path);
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

// The new content of a file, written as it is made into a work file of
// its own and put in the file's place in one step by Commit. Until then the
// file is untouched; a stamp file not committed is removed.
class StampFile {
public:
    StampFile(const std::string& path, mode_t mode) : path_(path), stampPath_(StampFileName(path)) {
        ::unlink(stampPath_.c_str());
        fd_ = ::open(stampPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            const int code = errno;
            ReleaseWorkPath(stampPath_);
            throw EInOutError(code, stampPath_);
        }
        if (::fchmod(fd_, mode) != 0) {
            const int code = errno;
            Discard();
            throw EInOutError(code, stampPath_);
        }
    }
    ~StampFile() {
        if (!committed_) Discard();
    }
    StampFile(const StampFile&) = delete;
    StampFile& operator=(const StampFile&) = delete;

    // Small pieces gather in the buffer; a large one goes out as it is,
    // after what the buffer holds, saving a copy.
    void Write(std::string_view bytes) {
        if (bytes.size() >= kBlockBytes / 4) {
            Flush();
            WriteAll(fd_, stampPath_, bytes);
            return;
        }
        std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
        Took(bytes.size());
    }

    // Room for `size` (at most kBlockBytes) bytes at the end of the buffer,
    // and for one word more that may be written but is not taken; Took(n)
    // adds the first n of them to the content.
    char* Room(std::size_t size) {
        if (used_ + size > kBlockBytes) Flush();
        return buffer_.get() + used_;
    }
    void Took(std::size_t size) { used_ += size; }

    // The first `size` bytes of the source as they stand, copied by the
    // kernel where it can.
    void CopyFrom(const SourceFile& source, std::uint64_t size) {
        Flush();
        loff_t offset = 0;
        while (static_cast<std::uint64_t>(offset) < size) {
            const std::size_t left = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, 1u << 30));
            const ssize_t n = ::copy_file_range(source.Get(), &offset, fd_, nullptr, left, 0);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            if (n == 0) throw EInOutError(EIO, source.Path());  // the file shrank under us
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                throw EInOutError(errno, stampPath_);
            CopyByHand(source, offset, size);
            return;
        }
    }

    void Commit() {
        Flush();
        if (::fsync(fd_) != 0) throw EInOutError(errno, stampPath_);
        const int fd = fd_;
        fd_ = -1;
        // The close of a written file can report a failed write-back.
        if (::close(fd) != 0 && errno != EINTR) throw EInOutError(errno, stampPath_);
        if (::rename(stampPath_.c_str(), path_.c_str()) != 0) throw EInOutError(errno, path_);
        committed_ = true;
        ReleaseWorkPath(stampPath_);
        SyncFolder(FolderOf(path_));
    }

private:
    void Flush() {
        WriteAll(fd_, stampPath_, {buffer_.get(), used_});
        used_ = 0;
    }

    void Discard() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        ::unlink(stampPath_.c_str());
        ReleaseWorkPath(stampPath_);
    }

    // Where the kernel copies nothing between the two files.
    void CopyByHand(const SourceFile& source, loff_t offset, std::uint64_t size) {
        while (static_cast<std::uint64_t>(offset) < size) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kBlockBytes));
            const ssize_t n = ::pread(source.Get(), Room(want), want, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw EInOutError(errno, source.Path());
            if (n == 0) throw EInOutError(EIO, source.Path());
            Took(static_cast<std::size_t>(n));
            Flush();
            offset += n;
        }
    }

    std::string path_;
    std::string stampPath_;
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kBlockBytes + 8);
    std::size_t used_ = 0;
    bool committed_ = false;
};

// The line breaks of a block in order: the next CR or LF from a position
// on. Each kind's next place is looked up only once the reading has passed
// it, so a block is scanned about once whatever its lines.
class BreakScan {
public:
    explicit BreakScan(std::string_view text) : text_(text), lf_(Find('\n', 0)), cr_(Find('\r', 0)) {}
    // The position of the first CR or LF at or after `from`, kNone if none.
    std::size_t Next(std::size_t from) {
        if (lf_ < from) lf_ = Find('\n', from);
        if (cr_ < from) cr_ = Find('\r', from);
        const std::size_t at = std::min(lf_, cr_);
        return at < text_.size() ? at : kNone;
    }

private:
    std::size_t Find(char c, std::size_t from) const {
        if (from >= text_.size()) return text_.size();
        const void* at = std::memchr(text_.data() + from, c, text_.size() - from);
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text_.data()) : text_.size();
    }

    std::string_view text_;
    std::size_t lf_, cr_;  // the next of each kind from the last `from` on; text_.size() for none
};

// The bytes of a word that are zero: their top bit set, no other bit.
std::uint64_t ZeroBytes(std::uint64_t word) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// Copies the bytes of [bytes, bytes + size) but the CRs and LFs to `out`,
// which has room for them and one word more; the count copied. Eight bytes
// are looked at in one step, each piece between breaks stored as one word,
// so short lines and one long line alike go about at the speed of a copy.
std::size_t DropBreaks(const char* bytes, std::size_t size, char* out) {
    static_assert(std::endian::native == std::endian::little, "a word's first byte is its lowest");
    constexpr std::uint64_t kCr = 0x0D0D0D0D0D0D0D0Dull, kLf = 0x0A0A0A0A0A0A0A0Aull;
    std::size_t kept = 0, at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        std::uint64_t breaks = ZeroBytes(word ^ kCr) | ZeroBytes(word ^ kLf);
        if (breaks == 0) {
            std::memcpy(out + kept, &word, 8);
            kept += 8;
            continue;
        }
        // What a word stores past its piece is overwritten by the next one.
        unsigned from = 0;
        for (; breaks != 0; breaks &= breaks - 1) {
            const unsigned next = static_cast<unsigned>(std::countr_zero(breaks)) / 8;
            const std::uint64_t piece = word >> (8 * from);
            std::memcpy(out + kept, &piece, 8);
            kept += next - from;
            from = next + 1;
        }
        if (from < 8) {
            const std::uint64_t piece = word >> (8 * from);
            std::memcpy(out + kept, &piece, 8);
            kept += 8 - from;
        }
    }
    for (; at < size; ++at) {
        out[kept] = bytes[at];
        kept += bytes[at] != '\r' && bytes[at] != '\n';
    }
    return kept;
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

// The first line of a PREMFT file as it goes past, in pieces: fields 4 and
// 5 replaced, every other byte kept. A header of exactly six fields whose
// last one ended in "'" keeps that "'" after "ZEMRA".
class PremftHeader {
public:
    PremftHeader(const std::string& path, const std::string& senderCode) : path_(path), sender_(":" + senderCode) {}

    void Take(std::string_view piece, StampFile& out) {
        if (piece.empty()) return;
        last_ = piece.back();
        while (colons_ < 6) {
            const std::size_t at = piece.find(':');
            if (colons_ < 4) out.Write(piece.substr(0, at));  // fields 4 and 5 are dropped
            if (at == kNone) return;
            ++colons_;
            out.Write(colons_ == 4 ? std::string_view(sender_) : colons_ == 5 ? ":ZEMRA" : ":");
            piece.remove_prefix(at + 1);
        }
        out.Write(piece);  // from the sixth ":" on, as it stands
    }

    // The header's end: EPremftHeaderError when it has fewer than six fields.
    void End(StampFile& out) const {
        if (colons_ < 5) throw EPremftHeaderError(path_);
        if (colons_ == 5 && last_ == '\'') out.Write("'");
    }

private:
    const std::string& path_;
    std::string sender_;
    int colons_ = 0;
    char last_ = 0;
};

} // namespace

std::string Cnc102HeaderRecord(const std::string& senderCode, const std::tm& localTime) {
    return "00:CNC102:CNC102:9:" + senderCode + ":CUSTOM:" + FormatStampTime(localTime) + ":CNNGB'";
}

// A line ends at CR LF, a lone LF or a lone CR; as empty lines are
// dropped, any run of breaks is one break.
void AddCnc102Head(const std::string& path, const std::string& senderCode, Logs& log) {
    // Only the beginning decides: the file is read whole once, below.
    const std::string first = ReadFirstLine(path, kDecidingBytes);
    if (first.starts_with("00") || first.starts_with("UN")) return;
    SourceFile source(path);
    StampFile stamp(path, source.Mode());
    stamp.Write(Cnc102HeaderRecord(senderCode, LocalTimeNow()));
    stamp.Write(kLineBreak);
    std::uint64_t lines = 1;  // the header's
    bool open = false;        // the line being written has a byte
    for (std::string_view block; !(block = source.Next()).empty();) {
        BreakScan breaks(block);
        for (std::size_t from = 0; from < block.size();) {
            const std::size_t at = breaks.Next(from);
            const std::string_view piece = block.substr(from, at == kNone ? kNone : at - from);
            if (!piece.empty()) {
                stamp.Write(piece);
                open = true;
            }
            if (at == kNone) break;
            if (open) {
                stamp.Write(kLineBreak);
                ++lines;
                open = false;
            }
            from = at + 1;
        }
    }
    if (open) {
        stamp.Write(kLineBreak);
        ++lines;
    }
    stamp.Write("99:" + std::to_string(lines + 1) + "'");
    stamp.Write(kLineBreak);
    stamp.Commit();
    log.Info("File->" + path + " Add File Head Successfully!");
}

// Every line, the empty ones too, ends in CR LF; a line ends at CR LF, a
// lone LF or a lone CR, and a break at the very end opens no further line.
bool ReplacePremftParties(const std::string& path, const std::string& senderCode) {
    if (!ReadFirstLine(path, kDecidingBytes).starts_with("00:")) return false;
    SourceFile source(path);
    StampFile stamp(path, source.Mode());
    PremftHeader header(path, senderCode);
    bool inHeader = true;
    bool open = false;      // the line being written has a byte
    bool afterCr = false;   // the block before ended in CR: an LF first in this one is its pair
    for (std::string_view block; !(block = source.Next()).empty();) {
        BreakScan breaks(block);
        std::size_t from = afterCr && block[0] == '\n' ? 1 : 0;
        afterCr = false;
        while (from < block.size()) {
            const std::size_t at = breaks.Next(from);
            const std::string_view piece = block.substr(from, at == kNone ? kNone : at - from);
            if (inHeader) header.Take(piece, stamp);
            else stamp.Write(piece);
            open = open || !piece.empty();
            if (at == kNone) break;
            if (inHeader) header.End(stamp);
            inHeader = false;
            stamp.Write(kLineBreak);
            open = false;
            from = at + 1;
            if (block[at] == '\r') {
                if (from == block.size()) afterCr = true;
                else if (block[from] == '\n') ++from;
            }
        }
    }
    if (inHeader) header.End(stamp);  // also for a file emptied since the first look
    if (open) stamp.Write(kLineBreak);
    stamp.Commit();
    return true;
}

// The lines as the classification reads them (LF ends a line, a CR is
// dropped, Ctrl+Z ends the text) run together: every byte before the first
// Ctrl+Z but the CRs and LFs. A file that already is so is left as it is;
// else the stamp file starts with a copy of the part before the first block
// with a byte to drop.
bool JoinEdifactLines(const std::string& path) {
    const std::string first = ReadFirstLine(path, kDecidingBytes);
    if (!first.starts_with("UNA") && !first.starts_with("UNB")) return false;
    SourceFile source(path);
    std::optional<StampFile> stamp;
    for (std::string_view bytes; !(bytes = source.Next()).empty();) {
        const void* eof = std::memchr(bytes.data(), '\x1A', bytes.size());
        const std::size_t size =
            eof ? static_cast<std::size_t>(static_cast<const char*>(eof) - bytes.data()) : bytes.size();
        if (!stamp) {
            if (!eof && !std::memchr(bytes.data(), '\n', size) && !std::memchr(bytes.data(), '\r', size)) continue;
            stamp.emplace(path, source.Mode());
            stamp->CopyFrom(source, source.BytesRead() - bytes.size());
        }
        stamp->Took(DropBreaks(bytes.data(), size, stamp->Room(size)));
        if (eof) break;
    }
    if (stamp) stamp->Commit();
    return true;
}

} // namespace mv
