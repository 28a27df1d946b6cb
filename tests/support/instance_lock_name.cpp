#include "instance_lock_name.h"

#include <cstdlib>
#include <unistd.h>

namespace mv::test {

namespace {
const char* const Variable = "MV_TEST_INSTANCE_LOCK_NAME";
}

void UseOwnInstanceLockName() {
    setenv(Variable, ("Marvolt-test-" + std::to_string(::getpid())).c_str(), 1);
}

std::string InstanceLockSetting() {
    const char* name = std::getenv(Variable);
    return std::string(Variable) + "=" + (name ? name : "");
}

} // namespace mv::test
