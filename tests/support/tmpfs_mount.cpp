/*
 * Mounts a tmpfs of the given size on a folder, but only when running as root, and detaches it on
 * destruction. mounted_ records whether the mount took; MakeReadOnly remounts with the same size
 * option only in that case.
 */
#include "tests/support/tmpfs_mount.h"

#include <sys/mount.h>
#include <unistd.h>

namespace mv::test {

TmpfsMount::TmpfsMount(std::string folder, const std::string& size)
    : folder_(std::move(folder)), options_("size=" + size) {
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options_.c_str()) == 0;
}

bool TmpfsMount::MakeReadOnly() {
    return mounted_ && ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options_.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

} // namespace mv::test
