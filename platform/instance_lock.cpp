#include "platform/instance_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <utility>
#include <unistd.h>

namespace mv {

InstanceLock::InstanceLock(std::string name) : name_(std::move(name)) {}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool InstanceLock::Acquire() {
    if (held_) return true;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A leading NUL puts the name in the abstract namespace: no file, and
    // gone with the last descriptor of its socket.
    const std::size_t length = std::min(name_.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name_.data(), length);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    // Close-on-exec: programs the client starts must not inherit the lock.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        held_ = true;
        return true;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        const int error = errno;
        ::close(fd);
        held_ = error != EADDRINUSE;
        return held_;
    }
    fd_ = fd;
    held_ = true;
    return true;
}

} // namespace mv
