/*
 * Moves a file from a hidden stage name to its target and keeps the old target reachable until the
 * install ends. The expected order is the constructor, Write until done, Finish, then Commit, and
 * after that Release once the install is through or Revert on failure. Commit hard-links the old
 * target to oldPath_ before renaming, so the rename replaces the name but the old data stays. The
 * destructor closes an open descriptor and removes the stage file unless it was committed.
 */
#include "platform/update/staged_file.h"

#include "platform/update/update_description.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace mv {

namespace {

constexpr std::string_view StageSuffix = ".update~";

std::string StagePathOf(const std::string& folder, const std::string& name) {
    // Folder "/opt/app/" and name "tool" give "/opt/app/.tool.update~".
    return folder + "." + name + std::string(StageSuffix);
}

// The installable name a stage file's name was made from, or empty.
std::string_view StagedName(std::string_view entry) {
    // A match needs the leading dot, the suffix and at least one character between them. The
    // middle must also pass IsInstallableFileName, so other hidden files are left alone.
    if (entry.size() <= 1 + StageSuffix.size() || entry.front() != '.' || !entry.ends_with(StageSuffix)) return {};
    const std::string_view name = entry.substr(1, entry.size() - 1 - StageSuffix.size());
    return IsInstallableFileName(name) ? name : std::string_view {};
}

} // namespace

StagedFile::StagedFile(std::string folder, std::string name)
    : stagePath_(StagePathOf(folder, name)), targetPath_(folder + name),
      oldPath_(folder + "." + name + ".update-old~") {
    // O_TRUNC makes a stage file an ended process left behind start over empty.
    fd_ = ::open(stagePath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("Cannot create " + stagePath_ + ": " + std::strerror(errno));
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(stagePath_.c_str());
}

void StagedFile::Release() {
    if (holdsOld_) ::unlink(oldPath_.c_str());
    holdsOld_ = false;
}

bool StagedFile::Revert() {
    if (!committed_) return true;
    if (holdsOld_) {
        // The rename puts the old file back over the new one in one step, and the hidden name goes
        // with it.
        if (std::rename(oldPath_.c_str(), targetPath_.c_str()) != 0) return false;
        holdsOld_ = false;
    } else if (::unlink(targetPath_.c_str()) != 0) {
        return false;
    }
    committed_ = false;
    return true;
}

bool StagedFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool StagedFile::Finish() {
    // The result of fsync is kept while close still runs, so the descriptor is closed even when
    // the flush failed.
    bool ok = ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    return ok;
}

bool StagedFile::Commit(mode_t mode) {
    if (::chmod(stagePath_.c_str(), mode) != 0) return false;
    // A second name for the old target, so that it survives the rename.
    ::unlink(oldPath_.c_str());
    struct stat st {};
    // Where no target exists, nothing is kept, and Revert later unlinks the new file instead.
    if (::lstat(targetPath_.c_str(), &st) == 0) {
        if (::link(targetPath_.c_str(), oldPath_.c_str()) != 0) return false;
        holdsOld_ = true;
    }
    if (std::rename(stagePath_.c_str(), targetPath_.c_str()) != 0) {
        const int error = errno;
        // Release drops the link just made; errno is saved around it so the caller sees the
        // rename's error.
        Release();
        errno = error;
        return false;
    }
    committed_ = true;
    return true;
}

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void RemoveStagedLeftovers(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = StagedName(entry->d_name);
        // The path is rebuilt from the name, so only entries that StagedName accepted are removed.
        if (!name.empty()) ::unlink(StagePathOf(folder, std::string(name)).c_str());
    }
    ::closedir(dir);
}

} // namespace mv
