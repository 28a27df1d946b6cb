/*
 * Local file work on POSIX calls: listing plain files, checks of names, folders and free space,
 * and writes that replace a target only by rename. A whole-file write asks HiddenWorkPath for a
 * work file in a hidden work folder beside the target, made on demand. It fills that file through
 * CopyContent, flushes it when asked, renames it over the target and then calls ReleaseWorkPath,
 * which removes the work folder once it is empty. The work file's name carries the writer's pid,
 * so RemoveLeftoverWorkFiles can tell leftovers of dead processes from writes still under way.
 * IsCrBeforeLfCopy feeds two open files to IsCrBeforeLfConversion a buffer at a time.
 */
#include "platform/local_files.h"

#include "platform/line_ends.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace mv {

namespace {

// Loops until every byte is written, since write may take fewer than asked; an interrupted call is
// retried, and any other error returns false with part of the data possibly written.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Runs the caller's betweenChunks after the first chunk of a long read and
// then at most every 50 ms.
class ChunkService {
public:
    // Holds a reference to the caller's function, so the service must not outlive it; each user
    // here keeps it within one call.
    explicit ChunkService(const std::function<void()>& betweenChunks) : betweenChunks_(betweenChunks) {}

    void ChunkDone() {
        if (!betweenChunks_) return;
        constexpr auto kServiceInterval = std::chrono::milliseconds(50);
        const auto now = std::chrono::steady_clock::now();
        // first_ makes the first chunk run the callback at once, whatever the default time in
        // serviced_; after that, a chunk closer than 50 ms to the last run is skipped.
        if (!first_ && now - serviced_ < kServiceInterval) return;
        first_ = false;
        serviced_ = now;
        betweenChunks_();
    }

private:
    const std::function<void()>& betweenChunks_;
    std::chrono::steady_clock::time_point serviced_;
    bool first_ = true;
};

// Copies until read returns 0 (end of file) through a 64 KiB stack buffer; an interrupted read is
// retried, and a failed read or write returns false at once, leaving what was written so far for
// the caller to remove.
bool CopyContent(int in, int out, const std::function<void()>& betweenChunks) {
    char buffer[64 * 1024];
    ChunkService service(betweenChunks);
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) return false;
        service.ChunkDone();
    }
}

// The longest name the folder's file system takes.
std::size_t NameLimit(const std::string& folder) {
    // An empty folder means the current one; pathconf gives -1 when the limit is indeterminate or
    // the call fails, and then NAME_MAX is used instead.
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// At most `size` bytes of the name, not ending inside a UTF-8 character.
std::string CutName(const std::string& name, std::size_t size) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) at the cut: for "abcé" (é as C3 A9) cut
    // to 4, name[4] is A9, so the size drops to 3 and "abc" is kept.
    if (name.size() <= size) return name;
    while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
    return name.substr(0, size);
}

bool IsLiveProcess(long pid) {
    if (pid <= 0) return false;
    // Signal 0 sends nothing and only checks the pid; EPERM means the process exists but belongs
    // to another user, so it still counts as live. Pids of 0 or below are refused because kill
    // addresses groups of processes there.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // "in/a.txt" gives "in", "/a.txt" gives "/", and a bare "a.txt" gives ".".
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The rename itself reaches the disk only with the folder's entry.
void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is not synced, and neither that nor a failed fsync is
    // reported.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

constexpr const char* kWorkFolder = ".~work";
constexpr int kMostWorkFolders = 8;  // ".~work" and seven with "!" added

// The names a work folder may have, in the order they are tried.
std::vector<std::string> WorkFolderNames() {
    std::vector<std::string> names;
    std::string name = kWorkFolder;
    // Builds ".~work", ".~work!" and so on up to ".~work" with seven "!", one more each round.
    for (int i = 0; i < kMostWorkFolders; ++i, name += "!") names.push_back(name);
    return names;
}

bool IsRealFolder(const std::string& path) {
    struct stat st {};
    // lstat, so a link to a folder does not count: a work folder is always a real one.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The work folder of `folder` (empty or ending in "/") for a write to
// `targetName`, made when missing. When none can be had, the first name,
// in which the work file then cannot be made: the write fails.
std::string WorkFolderOf(const std::string& folder, const std::string& targetName) {
    // Names are tried in order: mkdir with 0700 either makes the folder or fails with EEXIST when
    // something stands there, and an existing real folder is reused. The target's own name is
    // skipped, so the work folder never takes the place of the file being written.
    for (const std::string& name : WorkFolderNames()) {
        if (name == targetName) continue;
        const std::string path = folder + name;
        if (::mkdir(path.c_str(), 0700) == 0 || IsRealFolder(path)) return path;
        // When mkdir failed for a reason other than an existing entry (no write access, a
        // read-only file system), later names would fail alike.
        if (errno != EEXIST) break;
    }
    return folder + kWorkFolder;
}

} // namespace

// A folder that cannot be opened lists nothing. Names starting with "." are skipped, which also
// drops "." and ".." and every work folder.
std::vector<ListedFile> ListPlainFiles(const std::string& folder) {
    std::vector<ListedFile> files;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return files;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        struct stat st {};
        // lstat, so a link is seen as a link and dropped by the S_ISREG test; an entry that
        // vanished since readdir is skipped too.
        if (::lstat((folder + "/" + name).c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) continue;
        files.push_back({name, static_cast<std::int64_t>(st.st_size)});
    }
    ::closedir(dir);
    return files;
}

bool IsReadOnlyFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // The effective ids decide (AT_EACCESS), as for the process itself; stat follows links, so a
    // link answers for its target, and a missing file or dangling link is not read-only.
    return (st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
}

bool NameTaken(const std::string& path) {
    struct stat st {};
    // lstat: a dangling link stands under the name even though stat would fail on it.
    return ::lstat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CopyFileReplacing(const std::string& source, const std::string& target, bool durable,
                       const std::function<void()>& beforeRename,
                       const std::function<void()>& betweenChunks) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    // Only a regular source is copied; a folder, device or pipe returns false before any work file
    // is made.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const std::string temp = HiddenWorkPath(target, "copy");
    ::unlink(temp.c_str());  // our pid: a leftover of a killed run of the same pid
    // O_EXCL makes the open fail rather than write into an entry made by someone else under this
    // name; the copy takes the source's permission bits, then masked by the umask.
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        // The work folder may have been made just now; it goes again when empty.
        ReleaseWorkPath(temp);
        return false;
    }
    // fsync runs only when durable; a failed copy or flush makes ok false, but both descriptors
    // are still closed.
    bool ok = CopyContent(in, out, betweenChunks) && (!durable || ::fsync(out) == 0);
    ::close(in);
    // close may report a write error the file system deferred, so its failure fails the copy too.
    if (::close(out) != 0) ok = false;
    if (ok && beforeRename) {
        try {
            // Runs with the copy whole and closed but not yet under the target's name; an
            // exception removes the copy and its work folder before going on to the caller.
            beforeRename();
        } catch (...) {
            ::unlink(temp.c_str());
            ReleaseWorkPath(temp);
            throw;
        }
    }
    // rename replaces an existing target in one step; when durable, the folder is synced
    // afterwards so the new entry survives a crash.
    if (ok && std::rename(temp.c_str(), target.c_str()) == 0) {
        ReleaseWorkPath(temp);
        if (durable) SyncFolder(FolderOf(target));
        return true;
    }
    ::unlink(temp.c_str());
    ReleaseWorkPath(temp);
    return false;
}

bool MoveFileReplacing(const std::string& source, const std::string& target) {
    struct stat st {};
    // lstat: a link or any other non-regular entry as source is refused, so only a plain file is
    // renamed.
    if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return std::rename(source.c_str(), target.c_str()) == 0;
}

bool CanRenameInto(const std::string& source, const std::string& target) {
    const std::string folder = FolderOf(target);
    struct stat here {}, there {};
    // A rename works only within one device, so the st_dev of the source entry itself (lstat) is
    // compared with that of the target's folder (stat, following links).
    return ::lstat(source.c_str(), &here) == 0 && ::stat(folder.c_str(), &there) == 0 &&
           here.st_dev == there.st_dev;
}

bool MoveFileDurably(const std::string& source, const std::string& target,
                     const std::function<void()>& beforeRename) {
    // Any descriptor serves the sync: a file we may write but not read is
    // still ours to move.
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A file we may not read is opened for writing instead; O_NOFOLLOW makes a link as source fail
    // either open.
    if (fd < 0 && errno == EACCES) fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    // The data and the size it needs to be read back; the file's times
    // and the like are not worth a journal commit of their own.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fdatasync(fd) == 0;
    // A failed close fails the move too, as it may carry a write error.
    if (::close(fd) != 0) ok = false;
    if (!ok) return false;
    // An exception here leaves before the rename, so the source stays in place.
    if (beforeRename) beforeRename();
    if (std::rename(source.c_str(), target.c_str()) != 0) return false;
    // The folder sync's own failure is not reported; the move counts as done once the rename
    // succeeded.
    SyncFolder(FolderOf(target));
    return true;
}

bool NameFitsFolder(const std::string& folder, std::size_t size) { return size <= NameLimit(folder); }

std::int64_t FreeBytes(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return -1;
    // f_bavail counts the blocks left to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4,096,000 bytes.
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

int FolderWriteError(const std::string& folder) {
    // A missing path and anything that is not a folder both give ENOENT.
    if (!DirectoryExists(folder)) return ENOENT;
    // Creating and renaming entries needs both write and search permission on the folder; the
    // effective ids decide, and errno carries the reason on failure.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool IsCrBeforeLfCopy(const std::string& originalPath, const std::string& convertedPath,
                      const std::function<void()>& betweenChunks) {
    // A file opened for reading, closed at the end of the scope.
    struct Input {
        // Throws when the open fails, so every Input that exists owns an open descriptor; when the
        // second file cannot be opened, the first is closed as the exception unwinds.
        explicit Input(const std::string& path) : path(path), fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
            if (fd < 0) throw std::runtime_error("Cannot open file " + path + ": " + std::strerror(errno));
        }
        ~Input() { ::close(fd); }
        Input(const Input&) = delete;
        Input& operator=(const Input&) = delete;
        const std::string path;
        const int fd;
    };
    Input original(originalPath), converted(convertedPath);
    ChunkService service(betweenChunks);
    // Builds a ByteSource over one file; only the converted file gets the service, so the buffers
    // of just one stream count toward the 50 ms pacing.
    const auto reading = [](const Input& input, ChunkService* service) -> ByteSource {
        return [fd = input.fd, path = &input.path, service](char* into, std::size_t most) {
            for (;;) {
                // A read of 0 is the end of the file and goes back as 0, which ByteReader takes as
                // the end; an interrupted read is retried, and any other error throws, ending the
                // comparison.
                const ssize_t n = ::read(fd, into, most);
                if (n >= 0) {
                    if (service) service->ChunkDone();
                    return static_cast<std::size_t>(n);
                }
                if (errno != EINTR)
                    throw std::runtime_error("Cannot read file " + *path + ": " + std::strerror(errno));
            }
        };
    };
    // Both ByteSources are temporaries that live until this call returns, long enough for the
    // readers that refer to them.
    return IsCrBeforeLfConversion(reading(original, nullptr), reading(converted, &service));
}

std::string HiddenWorkPath(const std::string& target, std::string_view kind) {
    const auto slash = target.rfind('/');
    // The folder keeps its trailing "/" so a name can be joined to it; with no "/" it is empty and
    // the work folder lands in the current folder.
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string suffix = ".~" + std::string(kind) + "-" + std::to_string(::getpid());
    const std::size_t limit = NameLimit(folder);
    // room leaves space for the suffix and the leading "."; with a limit of 255 and the suffix
    // ".~copy-4321" (11 bytes), the name is cut to 243 bytes. A suffix that does not fit at all
    // leaves room 0.
    const std::size_t room = limit > suffix.size() + 1 ? limit - suffix.size() - 1 : 0;
    // Example: "in/report.txt" with kind "copy" and pid 4321 gives
    // "in/.~work/.report.txt.~copy-4321" when ".~work" is free.
    return WorkFolderOf(folder, name) + "/." + CutName(name, room) + suffix;
}

// rmdir removes only an empty folder, so one still holding other work files stays; the result is
// ignored.
void ReleaseWorkPath(const std::string& workPath) { ::rmdir(FolderOf(workPath).c_str()); }

bool IsHiddenWorkName(const std::string& name, long* pid) {
    if (name.size() < 2 || name[0] != '.') return false;
    const auto mark = name.rfind(".~");
    // rfind takes the last ".~", so a name that itself contains ".~" still parses; a mark at 0
    // would leave no name before it. ".a.txt.~stamp-123" is accepted with pid 123.
    if (mark == std::string::npos || mark == 0) return false;
    const std::string tail = name.substr(mark + 2);
    std::string digits;
    if (tail.starts_with("copy-")) digits = tail.substr(5);
    else if (tail.starts_with("stamp-")) digits = tail.substr(6);
    else return false;
    // At most nine digits keeps the value within range of any long, so std::stol cannot throw
    // here.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (pid) *pid = std::stol(digits);
    return true;
}

std::vector<std::string> RemoveLeftoverWorkFiles(const std::string& folder) {
    std::vector<std::string> removed;
    for (const std::string& workName : WorkFolderNames()) {
        const std::string workFolder = folder + "/" + workName;
        if (!IsRealFolder(workFolder)) continue;
        std::vector<std::string> candidates;
        // Names are gathered first and removed after closedir, so the folder is not changed while
        // it is read; a folder that cannot be opened yields no candidates.
        if (DIR* dir = ::opendir(workFolder.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                if (IsHiddenWorkName(entry->d_name)) candidates.push_back(entry->d_name);
            }
            ::closedir(dir);
        }
        for (const std::string& name : candidates) {
            long pid = 0;
            // Every candidate passed this check while listing, so this call always sets pid.
            IsHiddenWorkName(name, &pid);
            if (pid != ::getpid() && IsLiveProcess(pid)) continue;
            const std::string path = workFolder + "/" + name;
            struct stat st {};
            // Only regular files are unlinked; a folder or link bearing a work file's name is left
            // alone.
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (::unlink(path.c_str()) == 0) removed.push_back(name);
        }
        ::rmdir(workFolder.c_str());
    }
    return removed;
}

} // namespace mv
