#include "platform/instance_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mv {

InstanceLock::InstanceLock(const std::string& folder, const std::string& name)
    : fileName_(folder + name + ".lock") {}

InstanceLock::~InstanceLock() {
    // Closing the descriptor releases the lock; the file itself stays, so
    // there is no window in which a second copy could lock a new file while
    // the first still holds the old one.
    if (fd_ >= 0) ::close(fd_);
}

bool InstanceLock::Acquire() {
    if (held_) return true;
    if (fd_ < 0) {
        // Close-on-exec: programs the client starts must not inherit the lock.
        fd_ = ::open(fileName_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) fd_ = ::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            held_ = true;
            return true;
        }
    }
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    held_ = rc == 0;
    return held_;
}

} // namespace mv
