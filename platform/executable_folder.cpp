/*
 * The folder is read from the /proc/self/exe link, keeping everything up to its last slash; a
 * failed read gives "./".
 */
#include "platform/executable_folder.h"

#include <climits>
#include <unistd.h>

namespace mv {

std::string ExecutableFolder() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

} // namespace mv
