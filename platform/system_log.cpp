#include "platform/system_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace mv {

namespace {

// Where the C library sends its syslog() messages.
constexpr const char* SystemLogSocket = "/dev/log";

bool Accepts(int type) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, SystemLogSocket, sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// The C library tries a datagram socket first and a stream socket after it.
bool SystemLogReachable() { return Accepts(SOCK_DGRAM) || Accepts(SOCK_STREAM); }

void WriteSystemLog(int priority, const std::string& text) {
    // "%s": the text is data, never a format.
    ::syslog(priority, "%s", text.c_str());
    if (SystemLogReachable()) return;
    const std::string line = text + "\n";
    // The whole line, also where the pipe takes it in parts.
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace mv
