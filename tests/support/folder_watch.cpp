#include "tests/support/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace mv::test {

FolderWatch::FolderWatch(const std::string& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // With the closes watched too, no two opens of a file queue back to
    // back, which the kernel would fold into one event.
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_OPEN | IN_CLOSE);
}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void FolderWatch::Read() {
    alignas(inotify_event) char events[16384];
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0 && (event->mask & (IN_CREATE | IN_MOVED_TO))) appeared_.emplace_back(event->name);
            if (event->len > 0 && (event->mask & IN_OPEN)) opened_.emplace_back(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
}

std::vector<std::string> FolderWatch::Appeared() {
    Read();
    return appeared_;
}

std::vector<std::string> FolderWatch::Opened() {
    Read();
    return opened_;
}

} // namespace mv::test
