// The single-instance lock: one holder per name on the whole machine,
// whatever folder a program runs from, and free again once its holder
// ended, also by a kill.
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string OwnName(const char* what) { return std::string("mv-lock-test-") + what + "-" + std::to_string(getpid()); }

TEST(InstanceLock, OneHolderPerNameUntilItLetsGo) {
    const std::string name = OwnName("one");
    auto first = std::make_unique<mv::InstanceLock>(name);
    ASSERT_TRUE(first->Acquire());
    EXPECT_TRUE(first->Acquire());  // held already
    mv::InstanceLock second(name);
    EXPECT_FALSE(second.Acquire());
    EXPECT_FALSE(second.Held());
    mv::InstanceLock other(OwnName("other"));
    EXPECT_TRUE(other.Acquire());  // another name is another lock
    first.reset();
    EXPECT_TRUE(second.Acquire());
}

TEST(InstanceLock, AKilledHolderLeavesTheNameFree) {
    const std::string name = OwnName("killed");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        mv::InstanceLock lock(name);
        const char held = lock.Acquire() ? 1 : 0;
        [[maybe_unused]] auto n = write(ready[1], &held, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    EXPECT_EQ(held, 1);
    EXPECT_FALSE(mv::InstanceLock(name).Acquire());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(mv::InstanceLock(name).Acquire());
}

} // namespace
