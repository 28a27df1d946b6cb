#include "tests/support/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace mv::test {

FolderWatch::FolderWatch(const std::string& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> FolderWatch::Appeared() {
    alignas(inotify_event) char events[16384];
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0) names_.emplace_back(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    return names_;
}

} // namespace mv::test
