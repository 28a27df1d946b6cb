#pragma once
// A named lock that only one process on the machine can hold at a time, so
// that only one copy of the client runs (two would share the settings file,
// the logs and the work folders). It is a
// Unix socket bound to a name in the kernel's abstract namespace: it lives
// in no folder, so copies installed in two folders see each other, and the
// kernel lets go of the name when the holder ends in any way, a kill
// included, so a crashed copy never blocks the next start.

#include <string>

namespace mv {

class InstanceLock {
public:
    explicit InstanceLock(std::string name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process now holds the lock (or already held it); false
    // when another holder has the name. A system that offers no such socket
    // at all does not stop the program: the lock then counts as held.
    bool Acquire();
    bool Held() const { return held_; }
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    int fd_ = -1;
    bool held_ = false;
};

} // namespace mv
