#pragma once
// Root only: a tmpfs on a folder for the object's life, to fill a folder up
// or to put it on a file system of its own. Mounted() says whether it took
// (it does not without root or where tmpfs cannot be mounted).
#include <string>

namespace mv::test {

class TmpfsMount {
public:
    // size as mount's "size=" option takes it: "64k", "8m".
    TmpfsMount(std::string folder, const std::string& size);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return mounted_; }
    // Mounts it again read-only (a read-only mount refuses root too); true
    // when that took.
    bool MakeReadOnly();

private:
    std::string folder_;
    std::string options_;
    bool mounted_ = false;
};

} // namespace mv::test
