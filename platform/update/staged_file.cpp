#include "platform/update/staged_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace mv {

StagedFile::StagedFile(std::string folder, std::string name)
    : stagePath_(folder + "." + name + ".update~"), targetPath_(folder + name) {
    fd_ = ::open(stagePath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("Cannot create " + stagePath_ + ": " + std::strerror(errno));
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(stagePath_.c_str());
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
    bool ok = ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    return ok;
}

bool StagedFile::Commit(mode_t mode) {
    if (::chmod(stagePath_.c_str(), mode) != 0) return false;
    if (std::rename(stagePath_.c_str(), targetPath_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace mv
