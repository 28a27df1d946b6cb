/*
 * Tests how configured programs are run. RunTimeLimitMs turns the interval text into a wait limit.
 * RunProgram starts a program from the client's folder, matching its name without regard to case,
 * and returns its exit code or kNotStarted. RunConfiguredProgram reads the Options keys, writes a
 * log line and either waits for the program or starts it and goes on. IsFileLocked reports whether
 * a file is held. Each fixture test gets its own temporary folder with an ini file, and its shell
 * scripts leave marker files, so a test can tell from disk what ran, with which arguments, and
 * whether it finished.
 */
#include "client/program_runs.h"

#include "client/client.h"
#include "platform/float_text.h"
#include "platform/end_signal.h"
#include "platform/ini_file.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps every line the client hands to its view. Tests cut off the first LogTimeStamp().size()
// characters and compare the rest of each line.
struct RecordingView : ClientView {
    std::vector<std::string> lines;
    void AddLogLine(const std::string& line) override { lines.push_back(line); }
};

class ProgramRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX inside the buffer, so the pattern must be a writable array.
        // The trailing "/" lets every helper build paths by plain concatenation.
        char pattern[] = "/tmp/mv-runs-XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
        client = std::make_unique<Client>(folder, &view);
        client->IniFileName = folder + "Marvolt.ini";
        // The ini file lives in the test folder. Writes made through Set reach the keys the client
        // reads, and TearDown removes them.
        client->IniFile = std::make_unique<TIniFile>(client->IniFileName);
    }
    void TearDown() override { fs::remove_all(folder); }

    // A program in the client's folder: it leaves "<name>.pid", then
    // "<name>.args" with its arguments one a line, runs `body`, and leaves
    // "<name>.done" when it got to its end.
    void AddProgram(const std::string& name, const std::string& body) {
        const std::string path = folder + name;
        const std::string base = folder + name;
        // $$ is the shell's own pid, so a test can check afterwards that the process is gone. The
        // body's status is saved in code before touch runs, so the exit code is the body's. A
        // script that is ended early never reaches the touch and leaves no ".done" file.
        std::ofstream(path) << "#!/bin/sh\necho $$ > '" << base << ".pid'\n"
                            << "printf '%s\\n' \"$@\" > '" << base << ".args'\n"
                            << body << "\ncode=$?\ntouch '" << base << ".done'\nexit $code\n";
        ::chmod(path.c_str(), 0755);
    }
    void Set(const std::string& key, const std::string& value) { client->IniFile->WriteString("Options", key, value); }
    // printf '%s\n' with no arguments still prints one empty line, so a run without arguments
    // reads as "\n".
    std::string Args(const std::string& name) {
        std::ifstream in(folder + name + ".args");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Polls every 10 ms. The last check after the deadline still counts a file that appeared
    // during the final sleep.
    bool WaitFor(const std::string& file, std::chrono::milliseconds limit = 5000ms) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (fs::exists(folder + file)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return fs::exists(folder + file);
    }
    // Gives 0 when the ".pid" file is missing, which the callers' GT-0 checks catch.
    pid_t PidOf(const std::string& name) {
        pid_t pid = 0;
        std::ifstream(folder + name + ".pid") >> pid;
        return pid;
    }
    // Sets all four keys of the before-sending run, with the switch on. Tests that need another
    // switch value overwrite that one key afterwards.
    void RunBefore(const std::string& program, const std::string& parameters, const std::string& exclusive) {
        Set("ProgramRunBefore", program);
        Set("ParameterRunBefore", parameters);
        Set("RunBefore", "1");
        Set("ExclusiveRunBefore", exclusive);
    }

    std::string folder;
    RecordingView view;
    std::unique_ptr<Client> client;
};

// The interval is in minutes and the limit is a third of it in ms. "10" gives 600000/3 = 200000.
// "2.5" rounds to 2, giving 40000, while "3.5" rounds to 4, giving 80000. Results below one are 0,
// and anything past INT32_MAX is clamped to it.
TEST(RunTimeLimitMs, AThirdOfTheRoundedInterval) {
    struct Case {
        const char* interval;
        std::int32_t ms;
    } cases[] = {{"10", 200000}, {"2.5", 40000}, {"3.5", 80000}, {"0.4", 0}, {"0", 0}, {"-5", 0}, {"1e9", INT32_MAX},
                 // Beyond the range of a 64-bit number of minutes too.
                 {"1e20", INT32_MAX}, {"9.3e18", INT32_MAX}, {"1e308", INT32_MAX}, {"-1e20", 0}, {"-9.3e18", 0}};
    for (const auto& c : cases) EXPECT_EQ(RunTimeLimitMs(c.interval), c.ms) << c.interval;
    // Empty, infinite, NaN and overflowing text throw instead of giving a limit.
    for (const char* text : {"", "inf", "nan", "1e400"}) EXPECT_THROW(RunTimeLimitMs(text), EFloatConvertError) << text;
}

TEST_F(ProgramRunTest, RunProgramGivesTheExitCodeAndFindsTheProgramIgnoringCase) {
    AddProgram("conv", "sh -c 'exit 5'");
    // The double blank yields no empty argument, and the quoted "b c" stays one argument.
    EXPECT_EQ(RunProgram(*client, "CONV a  \"b c\"", 0, true), 5u);
    EXPECT_EQ(Args("conv"), "a\nb c\n");
    EXPECT_EQ(RunProgram(*client, "no-such-program x", 0, true), kNotStarted);
    EXPECT_EQ(RunProgram(*client, "", 0, true), kNotStarted);
}

TEST_F(ProgramRunTest, ProgramStillRunningAtItsLimitIsEnded) {
    AddProgram("slow", "sleep 30");
    const auto start = std::chrono::steady_clock::now();
    // A 300 ms limit ends the 30 s sleep. The result is 0 and not the script's own code.
    EXPECT_EQ(RunProgram(*client, "slow", 300, true), 0u);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 10s);
    const pid_t pid = PidOf("slow");
    ASSERT_GT(pid, 0);
    // Signal 0 only tests whether the pid exists. A child still unreaped would count as existing,
    // so the failure also shows it was waited for.
    EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
    EXPECT_FALSE(fs::exists(folder + "slow.done"));
}

// A waited-for script ended at its limit, or because the program is to
// close (an end signal during a wait without limit or with a long one), is
// ended together with the command it runs, the close at once.
TEST_F(ProgramRunTest, AWaitedProgramEndedAtItsLimitOrByACloseTakesItsCommandsWithIt) {
    AddProgram("script", "sleep 30 & echo $! > '" + folder + "script.child'\nwait");
    const struct {
        const char* name;
        std::int32_t limitMs;
        bool endSignal;  // once the script's command runs
    } cases[] = {{"at the limit", 1000, false},
                 {"an end signal during a wait without limit", 0, true},
                 {"an end signal during a long limit", 600000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Markers from the previous case are removed, so the signal thread waits for this run's
        // child.
        for (const char* leftover : {"script.pid", "script.child"}) fs::remove(folder + leftover);
        client->CloseRequested = false;
        std::thread signal;
        if (c.endSignal)
            signal = std::thread([&] {
                // The signal is sent only once the child exists, so it lands during the wait and
                // not before the start.
                if (WaitFor("script.child")) NoteEndSignal();
            });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RunProgram(*client, "script", c.limitMs, true), 0u);
        const auto took = std::chrono::steady_clock::now() - start;
        if (signal.joinable()) signal.join();
        // Clears the noted signal so it does not carry into the next case or test.
        ForgetEndSignal();
        // Even with a 600000 ms limit, finishing within 5 s shows the signal, not the limit, ended
        // the wait.
        EXPECT_LT(took, 5s);
        EXPECT_EQ(client->CloseRequested, c.endSignal) << "an end signal is a close request";
        pid_t child = 0;
        std::ifstream(folder + "script.child") >> child;
        ASSERT_GT(child, 0) << "the script's command did not start";
        EXPECT_TRUE(WaitForProcess(child, 2000)) << "the script's command lives on";
        EXPECT_NE(::kill(PidOf("script"), 0), 0);  // ended and reaped
        EXPECT_FALSE(fs::exists(folder + "script.done"));
    }
}

// Once the program is to close, a configured run is not started at all: it
// would only be ended at once.
TEST_F(ProgramRunTest, NoConfiguredRunStartsOnceTheProgramIsToClose) {
    AddProgram("before", "");
    Set("TimeInterval", "10");
    for (const char* exclusive : {"1", "0"}) {
        RunBefore("before", "", exclusive);
        client->CloseRequested = true;
        RunConfiguredProgram(*client, ProgramRunSide::BeforeSending);
    }
    // Gives a wrongly started non-exclusive program time to leave its ".pid" before absence is
    // checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(view.lines.empty());
    EXPECT_FALSE(fs::exists(folder + "before.pid"));
}

TEST_F(ProgramRunTest, ExclusiveRunWaitsAndLogsTheProgram) {
    AddProgram("before", "sleep 0.2");
    RunBefore("before", "", "1");
    Set("TimeInterval", "10");
    RunConfiguredProgram(*client, ProgramRunSide::BeforeSending);
    // An exclusive run waits, so ".done" exists as soon as the call returns.
    EXPECT_TRUE(fs::exists(folder + "before.done"));
    EXPECT_EQ(Args("before"), "\n");  // empty parameters: one blank after the program, no argument
    ASSERT_EQ(view.lines.size(), 1u);
    EXPECT_EQ(view.lines[0].substr(LogTimeStamp().size()), "INFO:Run Program before");
}

TEST_F(ProgramRunTest, ExclusiveRunStartsAProgramWithBlanksInItsPath) {
    fs::create_directories(folder + "edi tools");
    AddProgram("edi tools/rb.sh", "");
    AddProgram("conv", "");
    struct Case {
        std::string program;
        std::string parameters;
        std::string ran;  // the program's name in the folder
        std::string args;
    };
    const std::vector<Case> cases = {
        {folder + "edi tools/rb.sh", "-a \"b c\"", "edi tools/rb.sh", "-a\nb c\n"},
        {folder + "edi tools/rb.sh", "", "edi tools/rb.sh", ""},
        {"conv -x", "y", "conv", "-x\ny\n"},  // a program text with arguments of its own
    };
    Set("TimeInterval", "10");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " | " + c.parameters);
        fs::remove(folder + c.ran + ".done");
        fs::remove(folder + c.ran + ".args");
        RunBefore(c.program, c.parameters, "1");
        RunConfiguredProgram(*client, ProgramRunSide::BeforeSending);
        EXPECT_TRUE(fs::exists(folder + c.ran + ".done"));
        EXPECT_EQ(Args(c.ran), c.args.empty() ? "\n" : c.args);
    }
}

// The run line is logged before the interval is parsed, so the throw leaves the line but no
// started program.
TEST_F(ProgramRunTest, IntervalThatIsNotANumberEndsTheRunBeforeTheProgramStarts) {
    AddProgram("after", "");
    Set("ProgramRunAfter", "after");
    Set("RunAfter", "1");
    Set("ExclusiveRunAfter", "1");
    Set("TimeInterval", "abc");
    try {
        RunConfiguredProgram(*client, ProgramRunSide::AfterReceiving);
        FAIL() << "no conversion error";
    } catch (const EFloatConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
    }
    ASSERT_EQ(view.lines.size(), 1u);  // the line is written, the program not started
    EXPECT_EQ(view.lines[0].substr(LogTimeStamp().size()), "INFO:Run Program after");
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(folder + "after.pid"));
}

TEST_F(ProgramRunTest, SwitchOtherThanExactlyOneLeavesTheRunOff) {
    AddProgram("before", "");
    for (const char* on : {"1 ", " 1", "yes", "0", ""}) {
        RunBefore("before", "", "1");
        Set("RunBefore", on);
        RunConfiguredProgram(*client, ProgramRunSide::BeforeSending);
    }
    RunBefore("", "", "1");
    RunConfiguredProgram(*client, ProgramRunSide::BeforeSending);
    EXPECT_TRUE(view.lines.empty());
    EXPECT_FALSE(fs::exists(folder + "before.pid"));
}

TEST_F(ProgramRunTest, AProgramThatCannotBeStartedGetsAnErrorLine) {
    Set("TimeInterval", "10");
    // Both the waiting and the non-waiting start write the same error line after the run line.
    for (const char* exclusive : {"1", "0"}) {
        SCOPED_TRACE(exclusive);
        view.lines.clear();
        RunBefore("missing-program", "x", exclusive);
        RunConfiguredProgram(*client, ProgramRunSide::BeforeSending);
        ASSERT_EQ(view.lines.size(), 2u);
        EXPECT_EQ(view.lines[0].substr(LogTimeStamp().size()), "INFO:Run Program missing-program");
        EXPECT_EQ(view.lines[1].substr(LogTimeStamp().size()),
                  "ERROR:The program missing-program cannot be started!");
    }
}

TEST_F(ProgramRunTest, NonExclusiveRunOpensTheProgramAndGoesOnAtOnce) {
    AddProgram("viewer", "sleep 0.5");
    RunBefore("viewer", "one two", "0");
    // Unparsable text does not throw here, which shows a non-exclusive run never reads the
    // interval.
    Set("TimeInterval", "not read here");
    const auto start = std::chrono::steady_clock::now();
    RunConfiguredProgram(*client, ProgramRunSide::BeforeSending);
    // The script sleeps 0.5 s, so returning under 400 ms shows the run did not wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_FALSE(fs::exists(folder + "viewer.done"));
    ASSERT_TRUE(WaitFor("viewer.done"));
    EXPECT_EQ(Args("viewer"), "one\ntwo\n");
}

// Without the exclusive key a program is started as with it, a quoted path
// with blanks included, only not waited for.
TEST_F(ProgramRunTest, NonExclusiveRunStartsAQuotedPathWithBlanks) {
    fs::create_directories(folder + "edi tools");
    AddProgram("edi tools/rb.sh", "");
    // The quotes keep the blank inside one path; the parameters are split as for an exclusive run.
    RunBefore("\"" + folder + "edi tools/rb.sh\"", "-a \"b c\"", "0");
    RunConfiguredProgram(*client, ProgramRunSide::BeforeSending);
    ASSERT_TRUE(WaitFor("edi tools/rb.sh.done"));
    EXPECT_EQ(Args("edi tools/rb.sh"), "-a\nb c\n");
    // Only the run line is written; no error line follows.
    ASSERT_EQ(view.lines.size(), 1u);
}

TEST_F(ProgramRunTest, NonExclusiveRunHandsADocumentToTheDesktopOpener) {
    // A stand-in for the desktop's opener, first on PATH for this test.
    fs::create_directory(folder + "bin");
    const std::string opener = folder + "bin/xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << folder << "opened'\n";
    ::chmod(opener.c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (folder + "bin:" + oldPath).c_str(), 1);
    const std::string document = folder + "report 1.txt";
    std::ofstream(document) << "x";
    // The document is not executable, so it is handed to the opener. The opener receives only the
    // document path, and the configured parameters do not reach it.
    RunBefore(document, "ignored", "");
    RunConfiguredProgram(*client, ProgramRunSide::BeforeSending);
    const bool opened = WaitFor("opened");
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(opened);
    std::ifstream in(folder + "opened");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), document + "\n");
}

TEST_F(ProgramRunTest, FileLockedOnlyWhileAnotherProcessHoldsIt) {
    const std::string free = folder + "free.txt";
    std::ofstream(free) << "x";
    EXPECT_FALSE(IsFileLocked(free));
    EXPECT_TRUE(fs::remove(free));  // left closed, so it can be deleted
    // A missing path and a folder both count as locked.
    EXPECT_TRUE(IsFileLocked(folder + "missing.txt"));
    EXPECT_TRUE(IsFileLocked(folder));

    const std::string held = folder + "held.txt";
    std::ofstream(held) << "x";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(held.c_str(), O_WRONLY | O_APPEND);
        // Reports whether the open worked before the parent tests the lock. pause then keeps the
        // descriptor open until SIGKILL.
        [[maybe_unused]] auto n = ::write(ready[1], fd >= 0 ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    // This blocking read orders the steps: IsFileLocked runs only after the child holds the file.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    EXPECT_TRUE(IsFileLocked(held));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Once the holder is killed and reaped, no process holds the file and it reads as free.
    EXPECT_FALSE(IsFileLocked(held));
}

} // namespace
} // namespace mv
