#include "service/mv_service.h"

#include "platform/process.h"
#include "watchdog_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using mvtest::ProgramFolder;
using mvtest::WaitFor;
using Strings = std::vector<std::string>;
namespace chr = std::chrono;

namespace {

// The service log from the stop's first line on.
Strings StopLines(const ProgramFolder& folder) {
    const auto log = folder.ServiceLog();
    return Strings(std::find(log.begin(), log.end(), "INFO:END Marvolt......"), log.end());
}

// The names of the programs of this folder that run now, sorted.
Strings RunningNames(const ProgramFolder& folder) {
    Strings names;
    for (const auto& process : folder.OwnProcesses()) names.push_back(process.ExeName);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ServiceStop, EndsEveryClientAndTheTrayBetweenItsTwoLines) {
    ProgramFolder folder;
    folder.WriteQuickSettings("Day");
    folder.WriteIni("MVTray", "MVTimeOut", "100000");  // no check while the test runs
    mv::TMvService service(folder.Platform());
    ASSERT_TRUE(service.ServiceStart());
    // The first check finds no client log and restarts the client, which
    // may end the first one before it has recorded its start: the stop
    // comes once that restart is over and the three programs run.
    ASSERT_TRUE(WaitFor([&] { return folder.Count("INFO:START Marvolt!") == 2; }));
    folder.AddStub("marvolt-desktop");
    folder.AddStub("MVTray");
    mv::SpawnProcess({folder.Path() + "marvolt-desktop"});
    mv::SpawnProcess({folder.Path() + "MVTray"});
    ASSERT_TRUE(WaitFor([&] { return RunningNames(folder) == Strings{"MVTray", "marvolt", "marvolt-desktop"}; }));

    ASSERT_TRUE(service.ServiceStop());

    Strings lines = StopLines(folder);
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.front(), "INFO:END Marvolt......");
    EXPECT_EQ(lines.back(), "INFO:STOP MvService!");
    Strings ended(lines.begin() + 1, lines.end() - 1);
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (Strings{"INFO:STOP MVTray SUCESS!", "INFO:STOP Marvolt SUCESS!", "INFO:STOP Marvolt SUCESS!"}));
    EXPECT_TRUE(WaitFor([&] { return folder.OwnProcesses().empty(); }));
    service.Listener()->Join();  // the stop asked the thread to end
}

TEST(ServiceStop, ACheckAfterTheStopStartsNoClient) {
    ProgramFolder folder;
    folder.WriteQuickSettings("Day");
    mv::TMvListener listener(folder.Platform());
    listener.StartSequence();
    listener.ReadSettings();
    ASSERT_TRUE(folder.WaitForStarts(1));
    listener.EndClientStarts();
    {
        mv::WatchdogLog::Sequence log(listener.Log());
        listener.StopClientProcesses(log);
    }
    listener.Check();  // no client log: a restart that must not start the client
    EXPECT_EQ(folder.Count("ERROR:Log File Not Found,Must ReBoot!!!"), 1u);
    EXPECT_EQ(folder.Count("INFO:START Marvolt!"), 1u);  // the start sequence's alone
    std::this_thread::sleep_for(chr::milliseconds(300));
    EXPECT_EQ(folder.Starts().size(), 1u);
    EXPECT_TRUE(folder.OwnProcesses().empty());
}

TEST(ServiceStop, CompletesWhileThePausedThreadIsHeld) {
    ProgramFolder folder;
    folder.WriteQuickSettings("Day");
    mv::TMvService service(folder.Platform());
    ASSERT_TRUE(service.ServiceStart());
    ASSERT_TRUE(WaitFor([&] { return folder.Count("INFO:START CHECK Marvolt......") >= 1; }));
    ASSERT_TRUE(service.ServicePause());
    std::this_thread::sleep_for(chr::milliseconds(300));
    const auto checks = folder.Count("INFO:START CHECK Marvolt......");
    ASSERT_TRUE(service.ServiceStop());
    service.Listener()->Join();
    EXPECT_EQ(folder.Count("INFO:START CHECK Marvolt......"), checks);
    EXPECT_EQ(StopLines(folder).back(), "INFO:STOP MvService!");
    EXPECT_TRUE(WaitFor([&] { return folder.OwnProcesses().empty(); }));
}

// A check or a start that the stop overtook (its thread waited for the log
// while the stop wrote) must not act after the stop: a desktop client the
// user starts once the service has stopped is left alone, and the stop's
// line stays the log's last.
TEST(ServiceStop, NothingTheWatchdogStillHadToDoActsAfterTheStop) {
    ProgramFolder folder;
    folder.WriteQuickSettings("Day");
    folder.WriteIni("MVTray", "MVTimeOut", "100000");
    mv::TMvService service(folder.Platform());
    ASSERT_TRUE(service.ServiceStart());
    ASSERT_TRUE(WaitFor([&] { return folder.Count("INFO:START Marvolt!") == 2; }));
    ASSERT_TRUE(service.ServiceStop());
    service.Listener()->Join();
    ASSERT_TRUE(WaitFor([&] { return folder.OwnProcesses().empty(); }));
    folder.AddStub("marvolt-desktop");
    mv::SpawnProcess({folder.Path() + "marvolt-desktop"});
    ASSERT_TRUE(WaitFor([&] { return RunningNames(folder) == Strings{"marvolt-desktop"}; }));
    const Strings before = folder.ServiceLog();

    service.Listener()->Check();  // no client log: would restart the client
    service.Listener()->StartSequence();

    EXPECT_EQ(folder.ServiceLog(), before);
    EXPECT_EQ(StopLines(folder).back(), "INFO:STOP MvService!");
    std::this_thread::sleep_for(chr::milliseconds(300));
    EXPECT_EQ(RunningNames(folder), Strings{"marvolt-desktop"});
    EXPECT_EQ(folder.Count("INFO:START Marvolt!"), 2u);
}
