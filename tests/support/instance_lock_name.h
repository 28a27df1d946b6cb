#pragma once
// Every test program runs its clients under a single-instance lock of its
// own (MV_TEST_INSTANCE_LOCK_NAME, set by the test runner for the process
// and inherited by what it starts), so tests that run at the same time,
// here or in another build, never find each other's client running.

#include <string>

namespace mv::test {

// Sets the name for this process: "Marvolt-test-<pid>".
void UseOwnInstanceLockName();

// "MV_TEST_INSTANCE_LOCK_NAME=<name>", for a child given an environment of
// its own.
std::string InstanceLockSetting();

} // namespace mv::test
