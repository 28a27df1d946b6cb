/*
 * Tests TMvListener against a ProgramFolder whose platform shrinks a second to 1 ms and a minute
 * to 20 ms. StartSequence ends running clients and the tray, then starts the stub client with SRV.
 * ReadSettings then fixes the timeouts and the client log name, and each Check may restart the
 * client: once for MustReBoot "1", once for a missing client log, once for a log older than
 * LogTimeOut. The Watchdog helper runs StartSequence and ReadSettings in that order and waits for
 * the first client start. Restarts are counted by their "INFO:STOP Marvolt......" line, which the
 * start sequence never writes, so only restarts made by checks are counted. The thread tests drive
 * Start, Pause, Continue, Terminate and Join directly.
 */
#include "service/mv_listener.h"

#include "platform/process.h"
#include "service/watchdog_log.h"
#include "watchdog_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using mvtest::ProgramFolder;
using mvtest::WaitFor;
using Strings = std::vector<std::string>;
namespace chr = std::chrono;

namespace {

// Formats the current local time with the given pattern, so "%Y%m" and "%Y%m%d" give the month and
// day parts of the client log names the watchdog looks for.
std::string Today(const char* format) { return mv::FormatLocalTime(chr::system_clock::now(), format); }

// A client log last written `age` before `from`.
void WriteClientLog(const ProgramFolder& folder, const std::string& suffix, chr::seconds age,
                    chr::system_clock::time_point from = chr::system_clock::now()) {
    const std::string path = folder.Path() + "LOG/MVSYS" + suffix + ".LOG";
    std::ofstream(path) << "2026-01-01 00:00:00 INFO:line\r\n";
    // The modification time is set to `from - age`, so the watchdog sees exactly `age` however
    // long the write took; a negative age puts the file's time in the future.
    const auto when = from - age;
    const auto ns = chr::duration_cast<chr::nanoseconds>(when.time_since_epoch()).count();
    timespec times[2];
    // Both the access and the modification time get the same value, split into whole seconds and
    // the remaining nanoseconds.
    times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
    // An ASSERT in a void helper only returns from the helper, so the calling test goes on after a
    // failed timestamp.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Runs the start and the settings of the watchdog, then one check.
struct Watchdog {
    // Uses the fixture's scaled platform; the second constructor lets a test change parts of it
    // first, such as the clock.
    explicit Watchdog(ProgramFolder& folder) : Watchdog(folder, folder.Platform()) {}
    Watchdog(ProgramFolder& folder, mv::WatchdogPlatform platform) : folder(folder), listener(std::move(platform)) {}
    void StartAndRead() {
        listener.StartSequence();
        listener.ReadSettings();
        // Waiting for the stub's record makes sure the start sequence's client runs before any
        // check.
        ASSERT_TRUE(folder.WaitForStarts(1));
    }
    std::size_t Restarts() const { return folder.Count("INFO:STOP Marvolt......"); }
    ProgramFolder& folder;
    mv::TMvListener listener;
};

} // namespace

// The stubs' names differ in case from "marvolt" and "MVTray", and one has more text after
// "marvolt"; the start sequence still ends both before it starts the client.
TEST(WatchdogStart, EndsRunningClientsAndTrayThenStartsTheClientInServiceMode) {
    ProgramFolder folder;
    folder.AddStub("MARVOLT-desktop-copy");
    folder.AddStub("mvtray");
    const pid_t desktop = mv::SpawnProcess({folder.Path() + "MARVOLT-desktop-copy", "DESKTOP"});
    const pid_t tray = mv::SpawnProcess({folder.Path() + "mvtray"});
    ASSERT_TRUE(folder.WaitForStarts(2));

    mv::TMvListener listener(folder.Platform());
    listener.StartSequence();

    EXPECT_TRUE(mv::WaitForProcess(desktop, 2000));
    EXPECT_TRUE(mv::WaitForProcess(tray, 2000));
    ASSERT_TRUE(folder.WaitForStarts(3));
    // The third recorded start is the client started by the start sequence, after the two spawned
    // stubs.
    const std::string started = folder.Starts()[2];
    EXPECT_EQ(started.substr(started.find(' ') + 1), "SRV");
    EXPECT_EQ(folder.ServiceLog(), (Strings{"++++++++++++++++++++", "INFO:START MvService!", "INFO:STOP Marvolt SUCESS!",
                                            "INFO:STOP MVTray SUCESS!", "INFO:START Marvolt!"}));
}

// If the process list throws, the client's stop is logged as failed and no client is started at
// all.
TEST(WatchdogStart, FailedProcessListStartsNoClient) {
    ProgramFolder folder;
    auto platform = folder.Platform();
    platform.Processes = []() -> std::vector<mv::ProcessEntry> { throw mv::ProcessListError("no /proc"); };
    mv::TMvListener listener(platform);
    listener.StartSequence();
    // Gives a wrongly started client time to record itself in starts.txt.
    std::this_thread::sleep_for(chr::milliseconds(200));
    EXPECT_TRUE(folder.Starts().empty());
    EXPECT_EQ(folder.ServiceLog(),
              (Strings{"++++++++++++++++++++", "INFO:START MvService!", "ERROR:STOP Marvolt FAILED!!!"}));
}

// Only the exact text "1" restarts the client, and the restart sets the key back to "0". " 1",
// "yes" and "0" cause no restart and stay as written.
TEST(WatchdogCheck, MustReBootOnlyForExactlyOne) {
    struct Case {
        const char* value;
        std::size_t restarts;
        const char* after;
    } cases[] = {{"1", 1, "0"}, {" 1", 0, " 1"}, {"yes", 0, "yes"}, {"0", 0, "0"}};
    for (const auto& c : cases) {
        ProgramFolder folder;
        folder.WriteQuickSettings("Day");
        // A fresh daily log, five seconds old, so MustReBoot is the only possible reason for a
        // restart.
        WriteClientLog(folder, Today("%Y%m%d"), chr::seconds(5));
        Watchdog w(folder);
        w.StartAndRead();
        // Written after ReadSettings, so the check has to read MustReBoot from the file itself.
        folder.WriteIni("MVTray", "MustReBoot", c.value);
        w.listener.Check();
        EXPECT_EQ(w.Restarts(), c.restarts) << c.value;
        EXPECT_EQ(folder.Count("ERROR:Marvolt Must ReBoot!!!"), c.restarts) << c.value;
        EXPECT_EQ(folder.ReadIni("MVTray", "MustReBoot"), c.after) << c.value;
    }
}

// A LogStep of "month" in any case selects the monthly log and "Day" the daily one. Both files
// exist, so only the choice of name decides. Any other value, empty included, leaves no name, and
// each of the two checks logs the missing file and restarts.
TEST(WatchdogCheck, LogStepChoosesTheClientLogName) {
    struct Case {
        const char* logStep;
        std::string expected;  // "" = no name: the client is restarted at every check
    } cases[] = {{"month", "MVSYS" + Today("%Y%m") + ".LOG"},
                 {"Month", "MVSYS" + Today("%Y%m") + ".LOG"},
                 {"Day", "MVSYS" + Today("%Y%m%d") + ".LOG"},
                 {"Week", ""},
                 {"", ""}};
    for (const auto& c : cases) {
        ProgramFolder folder;
        folder.WriteQuickSettings(c.logStep);
        WriteClientLog(folder, Today("%Y%m"), chr::seconds(5));
        WriteClientLog(folder, Today("%Y%m%d"), chr::seconds(5));
        Watchdog w(folder);
        w.StartAndRead();
        w.listener.Check();
        w.listener.Check();
        if (c.expected.empty()) {
            EXPECT_EQ(w.listener.ClientLogName(), "") << c.logStep;
            EXPECT_EQ(folder.Count("ERROR:Log File Not Found,Must ReBoot!!!"), 2u) << c.logStep;
            EXPECT_EQ(w.Restarts(), 2u) << c.logStep;
        } else {
            EXPECT_EQ(w.listener.ClientLogName(), folder.Path() + "LOG/" + c.expected) << c.logStep;
            EXPECT_EQ(w.Restarts(), 0u) << c.logStep;
        }
    }
}

// The log's age is counted in whole minutes against LogTimeOut 30. 30:59 counts as 30 and causes
// no restart; 31:30 counts as 31 and restarts. A time 31:30 in the future also restarts.
TEST(WatchdogCheck, LogAgeCountsWholeMinutes) {
    struct Case {
        chr::seconds age;
        std::size_t restarts;
    } cases[] = {{chr::seconds(30 * 60 + 59), 0}, {chr::seconds(31 * 60 + 30), 1}, {chr::seconds(-(31 * 60 + 30)), 1}};
    for (const auto& c : cases) {
        ProgramFolder folder;
        folder.WriteQuickSettings("Day");
        folder.WriteIni("MVTray", "LogTimeOut", "30");
        // Set to four times LogTimeOut so that reading the settings keeps the pair as written; a
        // smaller MVTimeOut is raised.
        folder.WriteIni("MVTray", "MVTimeOut", "120");
        // The watchdog's clock stands still: a second of a loaded machine
        // between the write and the check must not turn 30:59 into 31:00.
        const auto now = chr::system_clock::now();
        WriteClientLog(folder, Today("%Y%m%d"), c.age, now);
        mv::WatchdogPlatform platform = folder.Platform();
        platform.Now = [now] { return now; };
        Watchdog w(folder, std::move(platform));
        w.StartAndRead();
        // Confirms the 30 survived reading, so the cases test the age and not a corrected timeout.
        ASSERT_EQ(w.listener.Settings().LogTimeOut, 30);
        w.listener.Check();
        EXPECT_EQ(w.Restarts(), c.restarts) << c.age.count();
        EXPECT_EQ(folder.Count("ERROR:MV SYSTEM TIMEOUT!!!"), c.restarts) << c.age.count();
    }
}

// A ten-minute-old log against LogTimeOut 2, together with MustReBoot "1", gives two restarts in
// one check. The MustReBoot restart comes first, then the timeout restart.
TEST(WatchdogCheck, StaleLogAndMustReBootRestartTwiceInOneCheck) {
    ProgramFolder folder;
    folder.WriteQuickSettings("Day");
    WriteClientLog(folder, Today("%Y%m%d"), chr::minutes(10));
    Watchdog w(folder);
    w.StartAndRead();
    folder.WriteIni("MVTray", "MustReBoot", "1");
    w.listener.Check();
    const auto log = folder.ServiceLog();
    // The slice starts at the check's first line, so the start sequence's lines are left out.
    const Strings check(std::find(log.begin(), log.end(), "INFO:START CHECK Marvolt......"), log.end());
    EXPECT_EQ(check, (Strings{"INFO:START CHECK Marvolt......", "ERROR:Marvolt Must ReBoot!!!", "INFO:STOP Marvolt......",
                              "INFO:STOP Marvolt SUCESS!", "INFO:START Marvolt!", "ERROR:MV SYSTEM TIMEOUT!!!",
                              "INFO:STOP Marvolt......", "INFO:STOP Marvolt SUCESS!", "INFO:START Marvolt!"}));
    // The client of the first restart may be ended before it could record
    // its start; one client runs in the end.
    EXPECT_TRUE(folder.WaitForStarts(2));
    // The second restart ends the first restart's client, so a single client is left.
    EXPECT_TRUE(WaitFor([&] { return folder.OwnProcesses().size() == 1; }));
}

// Without Marvolt.ini, ReadSettings logs the missing file and falls back to the daily log name.
// Each check logs the missing file again, finds no client log and restarts the client.
TEST(WatchdogCheck, WithoutSettingsFileEveryCheckSaysSoAndJudgesTheDailyLog) {
    ProgramFolder folder;
    Watchdog w(folder);
    w.StartAndRead();
    w.listener.Check();
    w.listener.Check();
    EXPECT_EQ(w.listener.ClientLogName(), folder.Path() + "LOG/MVSYS" + Today("%Y%m%d") + ".LOG");
    const Strings expectedCheck{"INFO:START CHECK Marvolt......", "ERROR:INI File Not Found!!!",
                                "ERROR:Log File Not Found,Must ReBoot!!!", "INFO:STOP Marvolt......",
                                "INFO:STOP Marvolt SUCESS!", "INFO:START Marvolt!"};
    // The lines before the checks come from the start sequence and ReadSettings.
    Strings expected{"++++++++++++++++++++", "INFO:START MvService!", "INFO:START Marvolt!", "ERROR:INI File Not Found!!!"};
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), expectedCheck.begin(), expectedCheck.end());
    EXPECT_EQ(folder.ServiceLog(), expected);
}

// Without a LOG folder the watchdog does not create it and logs nothing. The missing client log
// still makes the check restart the client, as the second start shows.
TEST(WatchdogCheck, WithoutLogFolderWritesNothingButStillRestarts) {
    ProgramFolder folder;
    std::filesystem::remove_all(folder.Path() + "LOG");
    folder.WriteQuickSettings("Day");
    Watchdog w(folder);
    w.StartAndRead();
    w.listener.Check();
    EXPECT_TRUE(folder.WaitForStarts(2));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "LOG"));
}

TEST(WatchdogThread, PauseHoldsChecksAndADueCheckRunsOnContinue) {
    ProgramFolder folder;
    folder.WriteQuickSettings("Day");
    WriteClientLog(folder, Today("%Y%m%d"), chr::seconds(5));
    auto platform = folder.Platform();
    platform.Minute = chr::milliseconds(200);  // a check every 600 ms
    mv::TMvListener listener(platform);
    listener.Start();
    const auto checks = [&] { return folder.Count("INFO:START CHECK Marvolt......"); };
    ASSERT_TRUE(WaitFor([&] { return checks() >= 2; }));
    listener.Pause();
    std::this_thread::sleep_for(chr::milliseconds(700));  // the pause reaches the wait
    const auto held = checks();
    // 900 ms is longer than one period, so a thread that the pause did not hold would have checked
    // again.
    std::this_thread::sleep_for(chr::milliseconds(900));
    EXPECT_EQ(checks(), held);
    const auto resumed = chr::steady_clock::now();
    listener.Continue();
    ASSERT_TRUE(WaitFor([&] { return checks() > held; }));
    // The deadline passed during the pause: no new period of 600 ms.
    EXPECT_LT(chr::steady_clock::now() - resumed, chr::milliseconds(300));
    // Terminate asks the thread to end; Join waits until it has.
    listener.Terminate();
    listener.Join();
}

// A listener paused before Start writes nothing, not even the start sequence's lines, and
// Terminate still ends its thread.
TEST(WatchdogThread, TerminateWhilePausedEndsTheThread) {
    ProgramFolder folder;
    folder.WriteQuickSettings("Day");
    mv::TMvListener listener(folder.Platform());
    listener.Pause();
    listener.Start();
    std::this_thread::sleep_for(chr::milliseconds(100));
    EXPECT_TRUE(folder.ServiceLog().empty());
    listener.Terminate();
    listener.Join();
    EXPECT_TRUE(folder.ServiceLog().empty());
}

// Waits beyond what the clock can count (hundreds of millions of minutes,
// or the time-out held at the 32-bit limit) are waits for ever: one check,
// then nothing until the service stops.
TEST(WatchdogThread, AWaitTooLongForTheClockWaitsForEver) {
    struct Case {
        const char* logTimeOut;
        const char* mvTimeOut;
        // The MVTimeOut that reading the settings should produce.
        int waited;
    };
    const Case cases[] = {
        {"30", "200000000", 200000000},
        {"999999999", "120", 2147483647},  // 4 x 999999999, held at the limit
        {"2147483647", "2147483647", 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.logTimeOut) + " " + c.mvTimeOut);
        ProgramFolder folder;
        folder.WriteQuickSettings("Day");
        folder.WriteIni("MVTray", "LogTimeOut", c.logTimeOut);
        folder.WriteIni("MVTray", "MVTimeOut", c.mvTimeOut);
        WriteClientLog(folder, Today("%Y%m%d"), chr::seconds(5));
        auto platform = folder.Platform();
        // With real minutes no second check can fall inside the 300 ms wait, so a second check
        // would mean the huge wait had wrapped to a short one.
        platform.Minute = chr::minutes(1);  // real minutes
        mv::TMvListener listener(platform);
        listener.Start();
        const auto checks = [&] { return folder.Count("INFO:START CHECK Marvolt......"); };
        ASSERT_TRUE(WaitFor([&] { return checks() >= 1; }));
        std::this_thread::sleep_for(chr::milliseconds(300));
        EXPECT_EQ(checks(), 1u);
        EXPECT_EQ(listener.Settings().MVTimeOut, c.waited);
        listener.Terminate();  // still ends the wait at once
        listener.Join();
        EXPECT_EQ(checks(), 1u);
    }
}
