/*
 * Tests the process helpers. SplitCommandLine splits a line into words, and FindProgram looks in a
 * given folder and then on PATH. SpawnProcess starts a program directly, with options for the
 * environment, detaching and an own process group. WaitForProcess, WaitForExitCode, KillProcess
 * and KillProcessGroup end and reap it. ScratchFolder writes throwaway shell scripts into a
 * temporary folder that is removed when the test ends, and Alive probes a pid with signal 0.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A scratch folder that goes away with the test.
class ScratchFolder {
public:
    ScratchFolder() {
        char name[] = "/tmp/mv-process-XXXXXX";
        // The path has no trailing slash, so AddScript and the tests put the "/" in themselves.
        path_ = ::mkdtemp(name);
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    const std::string& Path() const { return path_; }

    // With executable false the mode is 0644, so the file exists but cannot be run, which
    // FindProgram and SpawnProcess must both reject.
    std::string AddScript(const std::string& name, const std::string& body, bool executable = true) {
        const std::string file = path_ + "/" + name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        ::chmod(file.c_str(), executable ? 0755 : 0644);
        return file;
    }

private:
    std::string path_;
};

// Signal 0 only checks that the pid exists, so a zombie still counts as alive and only a reaped
// process does not.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

} // namespace

TEST(SplitCommandLine, SplitsOnBlanksAndKeepsQuotedWordsTogether) {
    // An empty quoted pair must give one empty word, while a line of only blanks gives no words at
    // all.
    struct Case {
        std::string line;
        std::vector<std::string> words;
    } cases[] = {
        {"prog", {"prog"}},
        {"prog ", {"prog"}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        {"NOTEPAD /var/log/x.log", {"NOTEPAD", "/var/log/x.log"}},
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog \"\"", {"prog", ""}},
        {"", {}},
        {"   ", {}},
    };
    // The line is printed in brackets on failure so that leading and trailing blanks are visible.
    for (const auto& c : cases) EXPECT_EQ(mv::SplitCommandLine(c.line), c.words) << "[" << c.line << "]";
}

TEST(FindProgram, LooksInTheFolderFirstIgnoringCaseThenOnPath) {
    ScratchFolder folder;
    const std::string own = folder.AddScript("Corvane", "exit 0");
    folder.AddScript("notexec", "exit 0", false);

    // The folder is searched without regard to case, so "corvane" and "CORVANE" both find
    // "Corvane", with or without a trailing slash on the folder.
    EXPECT_EQ(mv::FindProgram("corvane", folder.Path()), own);
    EXPECT_EQ(mv::FindProgram("CORVANE", folder.Path() + "/"), own);
    // sh is not in the folder, so it must come from PATH; only the leading "/" is checked because
    // its location differs between systems.
    EXPECT_EQ(mv::FindProgram("sh", folder.Path()).value_or("").substr(0, 1), "/");
    EXPECT_EQ(mv::FindProgram("notexec", folder.Path()), std::nullopt);
    EXPECT_EQ(mv::FindProgram("no-such-program-anywhere", folder.Path()), std::nullopt);
    // A name with a slash is used as given rather than searched, so the script's exact path is
    // found and the lower-case path is not, since no file has that name.
    EXPECT_EQ(mv::FindProgram(own, ""), own);
    EXPECT_EQ(mv::FindProgram(folder.Path() + "/corvane", ""), std::nullopt);  // a path is taken as given
    EXPECT_EQ(mv::FindProgram("", folder.Path()), std::nullopt);
}

TEST(FindProgram, ExactNameWinsOverOneDifferingInCase) {
    ScratchFolder folder;
    folder.AddScript("MARVOLT", "exit 1");
    const std::string exact = folder.AddScript("marvolt", "exit 0");
    // With both spellings present, the exact match must be returned rather than the one differing
    // only in case.
    EXPECT_EQ(mv::FindProgram("marvolt", folder.Path()), exact);
}

TEST(SpawnProcess, RunsWithoutShellAndGivesTheExitCode) {
    ScratchFolder folder;
    const std::string out = folder.Path() + "/args";
    const std::string prog = folder.AddScript("p", "printf '%s|' \"$@\" > " + out + "; exit 7");
    // The arguments hold a blank, a variable reference, a command separator and a glob, all of
    // which a shell would split or expand.
    pid_t pid = mv::SpawnProcess({prog, "a b", "$HOME", ";", "*"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(mv::WaitForExitCode(pid, 10000), 7);
    std::string text;
    std::getline(std::ifstream(out), text);
    EXPECT_EQ(text, "a b|$HOME|;|*|");  // nothing was expanded by a shell
}

TEST(SpawnProcess, FailsForAMissingOrNonExecutableProgram) {
    ScratchFolder folder;
    EXPECT_EQ(mv::SpawnProcess({folder.Path() + "/missing"}), -1);
    EXPECT_EQ(mv::SpawnProcess({folder.AddScript("plain", "exit 0", false)}), -1);
    EXPECT_EQ(mv::SpawnProcess({}), -1);
    // Even a detached start must report -1 for a missing program.
    EXPECT_EQ(mv::SpawnProcess({folder.Path() + "/missing"}, {.Environment = {}, .Detach = true}), -1);
}

TEST(SpawnProcess, HandsTheGivenEnvironmentToTheChild) {
    ScratchFolder folder;
    const std::string out = folder.Path() + "/env";
    const std::string prog = folder.AddScript("p", "printf '%s' \"$MV_PROBE:$HOME\" > " + out);
    mv::SpawnOptions options;
    // The child gets only this list, so MV_PROBE is set and HOME is empty, which is why the output
    // is "yes:".
    options.Environment = std::vector<std::string>{"MV_PROBE=yes"};
    pid_t pid = mv::SpawnProcess({prog}, options);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(mv::WaitForExitCode(pid, 10000), 0);
    std::string text;
    std::getline(std::ifstream(out), text);
    EXPECT_EQ(text, "yes:");
}

TEST(SpawnProcess, DetachedProgramRunsInItsOwnSessionAndIsNotOurChild) {
    ScratchFolder folder;
    const std::string out = folder.Path() + "/ids";
    // The ids are written to a .tmp file and then renamed, so the polling loop never reads a
    // half-written file.
    const std::string prog = folder.AddScript("p", "echo $$ $PPID > " + out + ".tmp; mv " + out + ".tmp " + out + "; sleep 30");
    pid_t pid = mv::SpawnProcess({prog}, {.Environment = std::nullopt, .Detach = true});
    ASSERT_GT(pid, 0);
    // Polls for at most 500 × 10 ms = 5 s.
    for (int i = 0; i < 500 && !fs::exists(out); ++i) ::usleep(10000);
    pid_t reported = 0, parent = 0;
    std::ifstream(out) >> reported >> parent;
    EXPECT_EQ(reported, pid);
    // The reported parent is not this process and the session differs from ours, which is what the
    // Detach option is checked for.
    EXPECT_NE(parent, ::getpid());
    EXPECT_NE(::getsid(pid), ::getsid(0));
    // The script is still in its 30 s sleep, so a 50 ms wait must time out.
    EXPECT_FALSE(mv::WaitForProcess(pid, 50));
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(mv::WaitForProcess(pid, 10000));  // seen to end although not ours to reap
}

TEST(WaitForProcess, TimesOutThenKillEndsAndReaps) {
    const auto sleepPath = mv::FindProgram("sleep", "");
    ASSERT_TRUE(sleepPath);
    pid_t pid = mv::SpawnProcess({*sleepPath, "30"});
    ASSERT_GT(pid, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mv::WaitForProcess(pid, 200));
    // The limit is honoured in full: at least 200 ms pass before false is returned.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    // A zero limit checks once and gives nullopt while the program still runs.
    EXPECT_EQ(mv::WaitForExitCode(pid, 0), std::nullopt);
    mv::KillProcess(pid);
    EXPECT_FALSE(Alive(pid));  // reaped, not a zombie
}

// A program may leave the group it was started to lead (join another of
// its session): the group's end must still end it, and not wait for it.
TEST(KillProcessGroup, EndsAndReapsALeaderThatLeftItsGroup) {
    const auto python = mv::FindProgram("python3", "");
    ASSERT_TRUE(python);
    ScratchFolder folder;
    const std::string moved = folder.Path() + "/moved";
    mv::SpawnOptions grouped;
    grouped.OwnProcessGroup = true;
    // The Python child moves itself into its parent's process group, which is the test's own, and
    // only then creates the marker file, so the file's presence means the move is done.
    const pid_t pid = mv::SpawnProcess(
        {*python, "-c",
         "import os, sys, time\nos.setpgid(0, os.getpgid(os.getppid()))\nopen(sys.argv[1], 'w').close()\n"
         "time.sleep(30)",
         moved},
        grouped);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 500 && !fs::exists(moved); ++i) ::usleep(10000);
    ASSERT_TRUE(fs::exists(moved));
    // Confirms the move, so the program no longer belongs to the group led by its own pid.
    ASSERT_EQ(::getpgid(pid), ::getpgid(0));
    const auto start = std::chrono::steady_clock::now();
    mv::KillProcessGroup(pid);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(Alive(pid));
}

TEST(WaitForProcess, WithoutLimitReturnsWhenTheProgramEnds) {
    ScratchFolder folder;
    pid_t pid = mv::SpawnProcess({folder.AddScript("p", "sleep 0.2; exit 3")});
    ASSERT_GT(pid, 0);
    // A limit of -1 means no limit; the script's status 3 comes back after its 0.2 s sleep.
    EXPECT_EQ(mv::WaitForExitCode(pid, -1), 3);
    EXPECT_FALSE(mv::WaitForProcess(-1, 0));
}

TEST(WaitForProcess, ReportsTheSignalThatEndedTheProgram) {
    ScratchFolder folder;
    pid_t pid = mv::SpawnProcess({folder.AddScript("p", "kill -TERM $$")});
    ASSERT_GT(pid, 0);
    // A program ended by a signal is reported as 128 plus the signal number, so SIGTERM, 15 on
    // Linux, gives 143.
    EXPECT_EQ(mv::WaitForExitCode(pid, 10000), 128 + SIGTERM);
}
