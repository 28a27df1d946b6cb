#include "platform/ini_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mv {

IniWriteError::IniWriteError(const std::string& path)
    : std::runtime_error("Unable to write to " + path) {}

IniWriteError::IniWriteError(const std::string& path, const std::string& reason)
    : std::runtime_error("Unable to write to " + path + ": " + reason) {}

namespace {

// One line of the file: its text and the bytes that end it ("\r\n", "\n",
// a CR not followed by LF, or nothing for a last line without an end). Each
// line keeps its own end, so a write leaves every line it does not change
// as it was, whatever mix of line ends the file has (a hand edit may leave
// one, and some editors save with CR alone).
struct Line {
    std::string text;
    std::string end;
};

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r";
    auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// The raw text of the file split into lines; a missing file has none.
struct Document {
    std::vector<Line> lines;
    std::string raw;  // the file's bytes as they were read
    // A UTF-8 byte-order mark some editors put first: it is no part of the
    // first line (a section name behind it is found) and stays in the file.
    std::string bom;
    // The end a new line gets: a file the layer creates gets CR LF, as the
    // shipped settings file has; an existing one that of its first line.
    std::string eol = "\r\n";

    static constexpr std::string_view kBom = "\xEF\xBB\xBF";

    static Document Load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        std::stringstream buffer;
        buffer << in.rdbuf();
        return Parse(buffer.str());
    }

    // A line ends at LF, at CR LF, or at a CR alone: a file saved with CR
    // line ends is read line by line, not as one line.
    static Document Parse(std::string bytes) {
        Document doc;
        doc.raw = std::move(bytes);
        const std::string& all = doc.raw;
        std::size_t start = 0;
        if (std::string_view(all).substr(0, kBom.size()) == kBom) {
            doc.bom = kBom;
            start = kBom.size();
        }
        while (start < all.size()) {
            const auto brk = all.find_first_of("\r\n", start);
            if (brk == std::string::npos) {
                doc.lines.push_back({all.substr(start), {}});
                break;
            }
            const std::size_t next = all.compare(brk, 2, "\r\n") == 0 ? brk + 2 : brk + 1;
            doc.lines.push_back({all.substr(start, brk - start), all.substr(brk, next - brk)});
            start = next;
        }
        if (!doc.lines.empty() && !doc.lines.front().end.empty()) doc.eol = doc.lines.front().end;
        return doc;
    }

    // A new line put after a last line without a line end takes over its
    // missing end: that line gets one, and the file still ends as it did.
    void Insert(std::size_t at, std::string text) {
        Line line{std::move(text), eol};
        if (at > 0 && lines[at - 1].end.empty()) std::swap(lines[at - 1].end, line.end);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    }

    // A new section goes at the end, and the file ends with a line end.
    void Append(std::string text) {
        if (!lines.empty() && lines.back().end.empty()) lines.back().end = eol;
        lines.push_back({std::move(text), eol});
    }

    static bool IsSectionLine(std::string_view line, std::string_view* name) {
        auto t = Trim(line);
        if (t.size() < 2 || t.front() != '[') return false;
        auto close = t.find(']');
        if (close == std::string_view::npos) return false;
        if (name) *name = Trim(t.substr(1, close - 1));
        return true;
    }

    static bool IsKeyLine(std::string_view line, std::string_view* key, std::string_view* value) {
        auto t = line;
        auto lead = t.find_first_not_of(" \t");
        if (lead == std::string_view::npos || t[lead] == ';') return false;
        auto eq = t.find('=');
        if (eq == std::string_view::npos) return false;
        if (key) *key = Trim(t.substr(0, eq));
        if (value) *value = t.substr(eq + 1);
        return true;
    }

    // Index range [begin, end) of the body of the first section with this name.
    bool FindSection(std::string_view section, std::size_t* begin, std::size_t* end) const {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string_view name;
            if (IsSectionLine(lines[i].text, &name) && EqualNoCase(name, section)) {
                std::size_t j = i + 1;
                while (j < lines.size() && !IsSectionLine(lines[j].text, nullptr)) ++j;
                *begin = i + 1;
                *end = j;
                return true;
            }
        }
        return false;
    }

    std::string Text() const {
        std::string out = bom;
        for (const Line& line : lines) out += line.text + line.end;
        return out;
    }
};

std::string Shape(std::string_view raw, TIniFile::Values mode) {
    std::string_view v = raw;
    if (mode == TIniFile::Values::TrimAndUnquote) {
        v = Trim(v);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
    }
    if (v.size() > TIniFile::MaxValueLength) v = v.substr(0, TIniFile::MaxValueLength);
    return std::string(v);
}

// The file a write lands in: the name itself, or where its links lead. A
// link that leads nowhere yet is followed too, so the write creates its
// target rather than replacing the link by a plain file.
std::string WriteTarget(const std::string& path) {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return target;
        link.resize(static_cast<std::size_t>(n));
        if (link.front() == '/') {
            target = link;
        } else {
            const auto slash = target.rfind('/');
            target = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
        }
    }
    return target;  // a loop of links: the write then fails on it
}

std::string FolderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

bool MayWrite(const std::string& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

bool WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool Lock(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// A writer holds an flock on its temporary from its creation to its rename,
// and the kernel lets go of it when the writer dies. A temporary that can
// be locked is therefore one a killed writer left behind.
void RemoveAbandonedTemporaries(const std::string& target) {
    const std::string folder = FolderOf(target);
    const std::string prefix = target.substr(target.rfind('/') + 1) + ".~";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string file = folder + "/" + name;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat held {}, named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            ::unlink(file.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

// The new text beside the target, renamed over it with the target's owner
// and mode. OwnerNotKept (and nothing changed) when the new file could not
// be given the old one's owner.
enum class Renamed { Done, Failed, OwnerNotKept };

Renamed ReplaceByRename(const std::string& target, const struct stat* old, const std::string& text) {
    // A unique name beside the file: two writers (threads or programs) never
    // share a half-written temporary.
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tmp = target + ".~XXXXXX";
        fd = ::mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) return Renamed::Failed;
        struct stat st {};
        // Locked only after it was made: a cleaner may have taken it for an
        // abandoned one in between, and then it is gone; make another.
        if (!Lock(fd) || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return Renamed::Failed;
    auto discard = [&](Renamed result) {
        ::unlink(tmp.c_str());
        ::close(fd);
        return result;
    };
    if (old) {
        struct stat now {};
        if (::fstat(fd, &now) != 0) return discard(Renamed::Failed);
        if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) && ::fchown(fd, old->st_uid, old->st_gid) != 0)
            return discard(Renamed::OwnerNotKept);
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd, old ? old->st_mode & 07777 : 0644) != 0) return discard(Renamed::Failed);
    if (!WriteAll(fd, text) || ::fsync(fd) != 0) return discard(Renamed::Failed);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return discard(Renamed::Failed);
    ::close(fd);
    return Renamed::Done;
}

// Writes the whole text into the settings file. A file without any write
// permission is refused even for root, as it was marked read-only;
// otherwise the question is whether this user may write it. A text the file
// already holds is not written again: it would cost a new file and a flush
// for nothing (the start-up writes values that are mostly set already). The
// file is only ever replaced whole: where no new file can take its place (a
// folder this user may not write, an owner this user may not give), the
// write is refused rather than rewriting the file in place, which a kill or
// a crash in the middle leaves half old and half new.
void Replace(const std::string& path, const std::string& text, bool unchanged) {
    const std::string target = WriteTarget(path);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || !MayWrite(target, W_OK)))
        throw IniWriteError(path);
    if (exists && unchanged) return;
    const std::string folder = FolderOf(target);
    if (!MayWrite(folder, W_OK | X_OK)) {
        if (!exists) throw IniWriteError(path);
        throw IniWriteError(path, "this user may not make the new file in " + folder +
                                      ", and the file is only ever replaced whole");
    }
    RemoveAbandonedTemporaries(target);
    switch (ReplaceByRename(target, exists ? &st : nullptr, text)) {
    case Renamed::Done: return;
    case Renamed::Failed: throw IniWriteError(path);
    case Renamed::OwnerNotKept:
        throw IniWriteError(path, "this user may not give the new file the owner of the old one, and the file is "
                                  "only ever replaced whole");
    }
}

// The client, its dialogs and the watchdog share the settings file, and
// every write reads the whole file and writes it back. A writer therefore
// holds an flock on the file from its reading to its replacing, so that no
// write made in between is undone. A rename gives the path a new file: a
// lock won on the file just replaced is taken again on the new one.
class WriteLock {
public:
    explicit WriteLock(const std::string& path) {
        const std::string target = WriteTarget(path);
        for (;;) {
            fd_ = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd_ < 0) return;  // no file yet (or none we may read): nothing to keep
            struct stat held {}, named {};
            const bool locked = Lock(fd_);
            if (locked && ::fstat(fd_, &held) == 0 && ::stat(target.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                return;
            ::close(fd_);
            fd_ = -1;
            if (!locked) return;  // no locks on this file system: write as before
        }
    }
    ~WriteLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    int fd_ = -1;
};

// Parsed files kept between reads. The client reads settings dozens of times
// in a start and a cycle; loading and splitting the whole file at each of
// them makes a large value that nobody uses cost every read. A kept file is
// used while stat gives the same device, inode, size, modification and
// change time, so a change by any program (the watchdog, the tray
// companion, an editor, another thread of this one) is seen by the next
// read.
//
// Time stamps have a granularity (the kernel's clock tick, whole seconds on
// some file systems), and a second change within the same tick and of the
// same size would leave every stamp as it was. So a file is kept only once
// its change time lies further back than that granularity when the read
// begins: any later change, a new file that is given the old one's inode
// number included, then gets a later change time, which no program can set
// back. A file changed a moment ago is read afresh until it has settled.
class ParsedFiles {
public:
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        std::int64_t mtime = 0, ctime = 0;  // nanoseconds since the epoch
        bool operator==(const Stamp&) const = default;
    };

    static Stamp StampOf(const struct stat& st) {
        return {st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
    }

    static std::int64_t Nanoseconds(const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }

    // A file system that keeps whole seconds gives no fraction of one; then
    // a change of three seconds ago (a 2-second stamp and the clock tick
    // after it) counts as settled, otherwise one of a tenth of a second ago.
    static bool Settled(const Stamp& stamp, std::int64_t readBegins) {
        const bool wholeSeconds = stamp.ctime % 1'000'000'000 == 0 && stamp.mtime % 1'000'000'000 == 0;
        const std::int64_t margin = wholeSeconds ? 3'000'000'000 : 100'000'000;
        return stamp.ctime + margin < readBegins;
    }

    std::shared_ptr<const Document> Find(const std::string& path, const Stamp& stamp) {
        const std::lock_guard lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->path != path) continue;
            if (it->stamp != stamp) {
                Drop(it);
                return nullptr;
            }
            kept_.splice(kept_.begin(), kept_, it);  // most recently used first
            return kept_.front().doc;
        }
        return nullptr;
    }

    void Keep(const std::string& path, const Stamp& stamp, std::shared_ptr<const Document> doc) {
        if (static_cast<std::size_t>(stamp.size) > kMaxBytes) return;
        const std::lock_guard lock(mutex_);
        Forget(path, lock);
        kept_.push_front({path, stamp, std::move(doc)});
        bytes_ += static_cast<std::size_t>(stamp.size);
        while (bytes_ > kMaxBytes || kept_.size() > kMaxFiles) Drop(std::prev(kept_.end()));
    }

    void Forget(const std::string& path) {
        const std::lock_guard lock(mutex_);
        Forget(path, lock);
    }

private:
    // The settings file, the language file in use, the update settings and a
    // few language files the menu lists; memory stays bounded whatever their
    // size (a file beyond the bound is read at every use).
    static constexpr std::size_t kMaxFiles = 8;
    static constexpr std::size_t kMaxBytes = 32u << 20;

    struct Entry {
        std::string path;
        Stamp stamp;
        std::shared_ptr<const Document> doc;
    };

    void Forget(const std::string& path, const std::lock_guard<std::mutex>&) {
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->path == path) return Drop(it);
    }

    void Drop(std::list<Entry>::iterator it) {
        bytes_ -= static_cast<std::size_t>(it->stamp.size);
        kept_.erase(it);
    }

    std::mutex mutex_;  // the watchdog reads its settings on its own thread
    std::list<Entry> kept_;
    std::size_t bytes_ = 0;
};

// Never destroyed: a thread may still read settings while the program ends.
ParsedFiles& Kept() {
    static ParsedFiles* files = new ParsedFiles;
    return *files;
}

bool ReadWhole(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// The file as a read sees it: the kept one while it is unchanged on disk,
// otherwise loaded afresh (and kept once it has settled). What cannot be
// opened as a file (none, or a folder) reads as a file without lines.
std::shared_ptr<const Document> ParsedFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::make_shared<const Document>(Document::Load(path));
    if (auto doc = Kept().Find(path, ParsedFiles::StampOf(st))) return doc;

    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::make_shared<const Document>();
    struct stat before {}, after {};
    std::string bytes;
    const bool read = ::fstat(fd, &before) == 0 && ReadWhole(fd, bytes) && ::fstat(fd, &after) == 0;
    ::close(fd);
    auto doc = std::make_shared<Document>(Document::Parse(std::move(bytes)));
    doc->raw = {};  // only a write compares with the bytes, and it loads the file itself
    const ParsedFiles::Stamp stamp = ParsedFiles::StampOf(before);
    if (read && stamp == ParsedFiles::StampOf(after) && ParsedFiles::Settled(stamp, ParsedFiles::Nanoseconds(now)))
        Kept().Keep(path, stamp, doc);
    return doc;
}

} // namespace

std::string IniWriteTarget(const std::string& path) { return WriteTarget(path); }

int ParseIniInteger(std::string_view text, int defaultValue) {
    if (text.empty()) return defaultValue;
    int base = 10;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '-' || digits.front() == '+') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    // One sign at most: from_chars would take a second one of its own.
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return defaultValue;
    long long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) return defaultValue;
    if (negative) value = -value;
    if (value < INT32_MIN || value > (base == 16 ? static_cast<long long>(UINT32_MAX) : INT32_MAX))
        return defaultValue;
    return static_cast<int>(value);
}

TIniFile::TIniFile(std::string fileName, Values values)
    : fileName_(std::move(fileName)), values_(values) {}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    const auto doc = ParsedFile(fileName_);
    std::size_t b, e;
    if (doc->FindSection(section, &b, &e)) {
        for (std::size_t i = b; i < e; ++i) {
            std::string_view k, v;
            if (Document::IsKeyLine(doc->lines[i].text, &k, &v) && EqualNoCase(k, key)) return Shape(v, values_);
        }
    }
    return std::string(defaultValue);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    return ParseIniInteger(ReadString(section, key), defaultValue);
}

bool TIniFile::SectionExists(std::string_view section) const {
    std::size_t b, e;
    return ParsedFile(fileName_)->FindSection(section, &b, &e);
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    for (const auto& k : ReadSection(section))
        if (EqualNoCase(k, key)) return true;
    return false;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    for (auto& [k, v] : ReadSectionValues(section)) keys.push_back(k);
    return keys;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> out;
    const auto doc = ParsedFile(fileName_);
    std::size_t b, e;
    if (!doc->FindSection(section, &b, &e)) return out;
    for (std::size_t i = b; i < e; ++i) {
        std::string_view k, v;
        if (Document::IsKeyLine(doc->lines[i].text, &k, &v) && !k.empty())
            out.emplace_back(std::string(k), Shape(v, values_));
    }
    return out;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // Every value is one line of the file: a line break would start a key
    // or a section of its own (a pasted "[MVTray]" and "MustReBoot=1", say).
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw IniWriteError(fileName_, "the value of [" + std::string(section) + "] " + std::string(key) +
                                           " holds a line break; a value must be a single line");
    const WriteLock lock(fileName_);
    Document doc = Document::Load(fileName_);
    std::string line = std::string(key) + "=" + std::string(value);
    std::size_t b, e;
    if (doc.FindSection(section, &b, &e)) {
        for (std::size_t i = b; i < e; ++i) {
            std::string_view k;
            if (Document::IsKeyLine(doc.lines[i].text, &k, nullptr) && EqualNoCase(k, key)) {
                // The key keeps the spelling the file gives it.
                doc.lines[i].text = std::string(k) + "=" + std::string(value);
                const std::string text = doc.Text();
                const bool unchanged = text == doc.raw;
                Replace(fileName_, text, unchanged);
                // A kept file would not match the new one anyway; a write
                // that changed nothing leaves it kept.
                if (!unchanged) Kept().Forget(fileName_);
                return;
            }
        }
        // New key goes after the section's last key, before trailing blank lines.
        std::size_t at = e;
        while (at > b && Trim(doc.lines[at - 1].text).empty()) --at;
        doc.Insert(at, line);
    } else {
        doc.Append("[" + std::string(section) + "]");
        doc.Append(line);
    }
    Replace(fileName_, doc.Text(), false);
    Kept().Forget(fileName_);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

} // namespace mv
