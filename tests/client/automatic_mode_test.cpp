// The automatic mode driven without a screen: the start, the cycles, the
// halves that AllowReceive and AllowSend switch off, and the stop.

#include "client/automatic_mode.h"

#include "platform/float_text.h"
#include "tests/support/cycle_fixture.h"
#include "tests/support/services.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mv {
namespace {

using test::CycleFixture;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Stands in for the screen controls. It keeps each value the automatic mode sets in a public
// field, so a test can read the values back and can preset the timer state and the log and trace
// line counts before a call. The interval starts at -1, which no case expects, so a start that
// never sets it would show.
class FakeControls : public AutoModeControls {
public:
    bool CycleTimerEnabled() const override { return timerEnabled; }
    void SetCycleTimerEnabled(bool enabled) override { timerEnabled = enabled; }
    void SetCycleTimerInterval(long long ms) override { interval = ms; }
    void SetStartButtonEnabled(bool enabled) override { buttonEnabled = enabled; }
    void SetStartButtonCaption(const std::string& text) override { caption = text; }
    int LogLineCount() const override { return logLines; }
    void ClearLog() override { logLines = 0; }
    int TraceLineCount() const override { return traceLines; }
    void ClearTrace() override { traceLines = 0; }

    bool timerEnabled = false;
    long long interval = -1;
    bool buttonEnabled = true;
    std::string caption = "Start Auto";
    int logLines = 0;
    int traceLines = 0;
};

// CycleIntervalMs turns the minutes text into milliseconds. For example, "0.05" gives 0.05 × 60000
// = 3000, and "-5" stays negative at -300000. "1e5" is 6,000,000,000 ms, which is past INT32_MAX,
// so it comes back as INT32_MAX. Text that is not a finite number throws EFloatConvertError, and
// so does "1e400", which is out of a double's range.
TEST(CycleInterval, MinutesBecomeRoundedMilliseconds) {
    struct Case {
        const char* interval;
        long long ms;
    } cases[] = {{"10", 600000}, {"0.5", 30000}, {"0.05", 3000}, {"0", 0}, {"-5", -300000},
                 // Longer than a timer can wait: the longest it can, never a wrapped value.
                 {"1e5", INT32_MAX}, {"1e20", INT32_MAX}, {"9.3e18", INT32_MAX}, {"1e308", INT32_MAX},
                 {"-1e20", INT32_MIN}, {"-9.3e18", INT32_MIN}};
    // Each failed case is reported with its interval text.
    for (const auto& c : cases) EXPECT_EQ(CycleIntervalMs(c.interval), c.ms) << c.interval;
    for (const char* text : {"ten", "inf", "nan", "1e400"}) EXPECT_THROW(CycleIntervalMs(text), EFloatConvertError) << text;
}

// A client whose configuration points at the loopback pyftpdlib server, with
// one receive pair and one send pair of its own.
class AutomaticMode : public ::testing::Test {
protected:
    // Each test gets its own remote folder name, so the runs never see each other's files. The
    // receive pair takes files from the server's out/<name> folder into INBOX. The send pair puts
    // files from OUTBOX into the server's in/<name> folder. An interval of "0.05" minutes is 3000
    // ms. The log files are closed and the settings object is dropped at the end, so the checks
    // that a cycle leaves nothing open start from a state where nothing is open.
    void SetUp() override {
        const auto& s = test::TestServices();
        Configuration& c = f.client.Config;
        c.FtpHost = "127.0.0.1";
        c.FtpPort = s.pyftpd.port;
        c.FtpUser = s.ftpUser;
        c.FtpPassword = s.ftpPassword;
        c.TransferTypeText = "BIN";
        c.PassiveMode = true;
        c.FileSenderCode = "CUSTOM";
        c.TimeIntervalText = "0.05";
        remote_ = test::UniqueName("auto", "");
        std::filesystem::create_directories(s.pyftpd.home + "/out/" + remote_);
        std::filesystem::create_directories(s.pyftpd.home + "/in/" + remote_);
        for (const char* folder : {"INBOX", "OUTBOX", "TMP"}) std::filesystem::create_directories(f.Path(folder));
        f.SetOption("LocalInPath", f.Path("INBOX"));
        f.SetOption("RemoteOutPath", "out/" + remote_);
        f.SetOption("LocalOutPath", f.Path("OUTBOX"));
        f.SetOption("RemoteInPath", "in/" + remote_);
        f.client.Log.CloseLogFiles();
        f.client.IniFile.reset();
    }
    std::vector<std::string> Lines() { return f.LogTexts(); }

    CycleFixture f;
    FakeControls controls;
    std::string remote_;
};

// The first click switches the mode on and runs one cycle before it returns. That cycle has
// already fetched r.txt and delivered s.txt when the checks run. Message mode is off while the
// automatic mode runs, and the second click switches it back on.
TEST_F(AutomaticMode, StartRunsTheFirstCycleAtOnceAndStopRestoresTheMessages) {
    f.client.MessageMode = true;
    test::PutFile(test::TestServices().pyftpd.home, "out/" + remote_ + "/r.txt", "r");
    f.PutLocal("OUTBOX/s.txt", "s");

    Button1Click(f.client, controls);

    EXPECT_TRUE(f.client.AutoMode);
    EXPECT_FALSE(f.client.MessageMode);
    EXPECT_TRUE(controls.timerEnabled);
    EXPECT_TRUE(controls.buttonEnabled);
    // Shows the 3000 ms that the fixture's "0.05" minutes become.
    EXPECT_EQ(controls.interval, 3000);
    EXPECT_EQ(controls.caption, "Stop Auto");
    EXPECT_EQ(f.ReadLocal("INBOX/r.txt"), "r");
    EXPECT_TRUE(test::FileExists(test::TestServices().pyftpd.home, "in/" + remote_ + "/s.txt"));
    // After the cycle, the FTP client is released and the system log is closed again.
    EXPECT_FALSE(f.client.FtpClient);
    EXPECT_FALSE(f.client.Log.SysLogOpen());
    EXPECT_TRUE(f.view.messages.empty());  // the totals are not boxed while the mode runs

    Button1Click(f.client, controls);

    EXPECT_FALSE(f.client.AutoMode);
    EXPECT_TRUE(f.client.MessageMode);
    EXPECT_FALSE(controls.timerEnabled);
    EXPECT_EQ(controls.caption, "Start Auto");
}

// An option of "0" switches its half off. An empty value counts as allowed, and so does "1 " with
// a trailing space. Both halves off still gives a cycle that connects and disconnects.
TEST_F(AutomaticMode, AllowReceiveAndAllowSendSwitchOffTheirHalves) {
    struct Case {
        const char* receive;
        const char* send;
        bool receives;
        bool sends;
    } cases[] = {{"0", "1", false, true}, {"0", "0", false, false}, {"", "", true, true}, {"1 ", "0", true, false}};
    for (const auto& c : cases) {
        f.SetOption("AllowReceive", c.receive);
        f.SetOption("AllowSend", c.send);
        // The log view is emptied before each case, so each count covers one cycle only.
        f.view.lines.clear();
        // Timer1Timer is called directly, as if the timer had fired while the mode runs.
        controls.timerEnabled = true;  // a running mode
        Timer1Timer(f.client, controls);
        auto lines = Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO:Begin Receive......"), c.receives ? 1 : 0)
            << c.receive << "/" << c.send;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO:Begin Send......"), c.sends ? 1 : 0)
            << c.receive << "/" << c.send;
        EXPECT_THAT(lines, Contains("INFO:Disconnected."));
        EXPECT_TRUE(controls.timerEnabled);
    }
}

// Nothing answers on port 1. Both the start's own cycle and the timer cycle log one error line
// ending in '!', so there are 2 in all. The mode keeps running, and no reboot is asked for in the
// settings.
TEST_F(AutomaticMode, AnUnreachableServerIsLoggedEveryCycleAndTheModeGoesOn) {
    f.client.Config.FtpPort = 1;  // nothing listens on 127.0.0.1:1
    Button1Click(f.client, controls);
    Timer1Timer(f.client, controls);

    auto lines = Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("ERROR:", 0) == 0 && l.back() == '!'; }),
              2);
    EXPECT_THAT(lines, Not(Contains("INFO:Begin Receive......")));
    EXPECT_TRUE(f.client.AutoMode);
    EXPECT_TRUE(controls.timerEnabled);
    EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), "");
}

// The interval is read before the mode is switched on. A bad value therefore leaves the mode off
// and the timer stopped, and the conversion error goes out of Button1Click.
TEST_F(AutomaticMode, AnIntervalThatIsNoNumberDoesNotStartTheMode) {
    f.client.Config.TimeIntervalText = "ten";
    try {
        Button1Click(f.client, controls);
        FAIL() << "no conversion error";
    } catch (const EFloatConvertError& e) {
        EXPECT_STREQ(e.what(), "'ten' is not a valid floating point value");
    }
    EXPECT_FALSE(f.client.AutoMode);
    EXPECT_FALSE(controls.timerEnabled);
}

// Only a count strictly over kMaxScreenLines empties a list. The log at limit + 1 is emptied to 0,
// while the trace at exactly the limit is kept. Button1Click empties neither list.
TEST_F(AutomaticMode, OnlyTheTimerCycleEmptiesListsOverTheLimit) {
    controls.logLines = kMaxScreenLines + 1;
    controls.traceLines = kMaxScreenLines;
    Button1Click(f.client, controls);
    EXPECT_EQ(controls.logLines, kMaxScreenLines + 1);

    Timer1Timer(f.client, controls);
    EXPECT_EQ(controls.logLines, 0);
    EXPECT_EQ(controls.traceLines, kMaxScreenLines);
}

} // namespace
} // namespace mv
