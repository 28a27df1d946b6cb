/*
 * Tests StartProgram, which takes a command line and a program folder, finds the program in that
 * folder ignoring case and passes the rest of the line as arguments. It returns StillActive at
 * once without waiting for the program, and the program does not run as a child of the test. A
 * line that cannot start gives StartFailed, and a name missing from the folder is looked up on
 * PATH.
 */
#include "platform/start_program.h"

#include "watchdog_fixture.h"

#include <gtest/gtest.h>

using mvtest::ProgramFolder;
namespace chr = std::chrono;

TEST(StartProgram, FindsTheProgramInTheFolderIgnoringCaseAndDoesNotWait) {
    ProgramFolder folder;
    const auto before = chr::steady_clock::now();
    EXPECT_EQ(mv::StartProgram("Marvolt SRV", folder.Path()), mv::StillActive);
    EXPECT_LT(chr::steady_clock::now() - before, chr::milliseconds(500));
    ASSERT_TRUE(folder.WaitForStarts(1));
    const std::string start = folder.Starts()[0];
    // The stub records "<pid> <arguments>", so the text after the first blank is the argument
    // list, here just SRV.
    EXPECT_EQ(start.substr(start.find(' ') + 1), "SRV");
    // It runs on by itself: not our child, so never our zombie.
    const auto own = folder.OwnProcesses();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_NE(own[0].ParentPid, ::getpid());
}

TEST(StartProgram, AProgramThatCannotStartIsNoError) {
    ProgramFolder folder;
    std::ofstream(folder.Path() + "notexec") << "#!/bin/sh\n";
    // An empty line, a blank line, an unknown name and a script without execute permission each
    // give StartFailed.
    const char* lines[] = {"", "   ", "nosuchprogram-mv SRV", "notexec"};
    for (const char* line : lines) EXPECT_EQ(mv::StartProgram(line, folder.Path()), mv::StartFailed) << line;
}

// "true" is not in the missing folder, so StillActive can only come from the PATH lookup.
TEST(StartProgram, FallsBackToPath) { EXPECT_EQ(mv::StartProgram("true", "/nonexistent/"), mv::StillActive); }
