// Every test program runs under one QApplication on the offscreen platform,
// so window tests and engine tests share a runner and need no display. The
// clients a test starts use a single-instance lock of this process alone.
#include "instance_lock_name.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    mv::test::UseOwnInstanceLockName();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
