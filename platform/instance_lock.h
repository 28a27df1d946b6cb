#pragma once
// A named lock that only one process at a time can hold, as the Windows
// mutex of the original guarded a single running copy. It is an flock on a
// small file in the given folder: a second process finds it taken, and the
// kernel lets go of it when the holder ends in any way, a kill included, so
// a crashed copy never blocks the next start.

#include <string>

namespace mv {

class InstanceLock {
public:
    // folder with a trailing "/"; the lock file is folder + name + ".lock".
    InstanceLock(const std::string& folder, const std::string& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process now holds the lock (or already held it); false
    // when another process holds it. A lock file that cannot be opened at
    // all (a read-only folder) does not stop the program: it counts as held.
    bool Acquire();
    bool Held() const { return held_; }
    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
    int fd_ = -1;
    bool held_ = false;
};

} // namespace mv
