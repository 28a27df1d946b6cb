/*
 * Exercises ListProcesses, whose entries carry Pid, ParentPid and ExeName. The list must be sorted
 * by pid and hold this test process with its real parent. It must name each program by the file it
 * was started from, leave out unreaped zombies, and throw ProcessListError when the given list
 * folder cannot be read. Scratch gives a temporary folder that is removed on destruction, and Find
 * scans a fresh list for one pid.
 */
#include "platform/process_list.h"

#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Scratch {
public:
    Scratch() {
        char name[] = "/tmp/mv-proclist-XXXXXX";
        path_ = std::string(::mkdtemp(name)) + "/";
    }
    ~Scratch() { fs::remove_all(path_); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Each call takes a new snapshot, so a process that started or ended since the last call is seen
// as it is now.
std::optional<mv::ProcessEntry> Find(pid_t pid) {
    for (const auto& p : mv::ListProcesses())
        if (p.Pid == pid) return p;
    return std::nullopt;
}

} // namespace

TEST(ListProcesses, ShowsOurselvesInPidOrder) {
    const auto list = mv::ListProcesses();
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](auto& a, auto& b) { return a.Pid < b.Pid; }));
    const auto self = Find(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->ParentPid, ::getppid());
}

// A binary keeps its full file name beyond the kernel's 15 characters; a
// script is listed under its own name, not its interpreter's.
TEST(ListProcesses, NamesTheFileTheProcessWasStartedFrom) {
    Scratch scratch;
    const std::string longName = scratch.Path() + "marvolt-long-name-stub";
    fs::copy_file("/bin/sleep", longName);
    ::chmod(longName.c_str(), 0755);
    const std::string script = scratch.Path() + "MVTray";
    ::mkfifo((scratch.Path() + "wait.fifo").c_str(), 0600);
    // The script opens the FIFO read-write with <>, so the open does not block, no EOF ever comes,
    // and read waits until the process is killed.
    std::ofstream(script) << "#!/bin/sh\nread x <>" << scratch.Path() << "wait.fifo\n";
    ::chmod(script.c_str(), 0755);

    const pid_t binary = mv::SpawnProcess({longName, "30"});
    const pid_t plain = mv::SpawnProcess({script});
    // Gives both spawned programs time to exec before the list is read.
    usleep(200000);
    EXPECT_EQ(Find(binary).value_or(mv::ProcessEntry{}).ExeName, "marvolt-long-name-stub");
    EXPECT_EQ(Find(plain).value_or(mv::ProcessEntry{}).ExeName, "MVTray");
    for (pid_t p : {binary, plain}) mv::KillProcess(p);
}

TEST(ListProcesses, LeavesOutProcessesThatOnlyWaitToBeReaped) {
    const pid_t child = mv::SpawnProcess({"/bin/true"});
    usleep(200000);  // ended, not yet reaped: a zombie of ours
    EXPECT_FALSE(Find(child));
    mv::WaitForProcess(child, 1000);
}

TEST(ListProcesses, UnreadableListThrows) {
    EXPECT_THROW(mv::ListProcesses("/nonexistent-proc"), mv::ProcessListError);
}
