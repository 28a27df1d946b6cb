/*
 * Takes the caller's NAME=value settings and appends the test's lock-name setting plus each
 * sanitizer option set in this process, leaving out unset ones.
 */
#include "tests/support/child_environment.h"

#include "tests/support/instance_lock_name.h"

#include <cstdlib>

namespace mv::test {

std::vector<std::string> ChildEnvironment(std::vector<std::string> own) {
    own.push_back(InstanceLockSetting());
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) own.push_back(std::string(name) + "=" + value);
    return own;
}

} // namespace mv::test
