/*
 * Tests how the watchdog turns setting texts into numbers and reads its settings file.
 * WatchdogStrToInt either returns a whole number or throws. ReadWatchdogSettings replaces bad or
 * missing values with defaults and writes the corrections back to the file. A value that is not a
 * whole number, or a write it cannot make, logs one error line and falls back to defaults with
 * LogStep "DAY". A missing file is logged and not created.
 */
#include "service/watchdog_settings.h"

#include "service/watchdog_log.h"
#include "watchdog_fixture.h"

#include <gtest/gtest.h>

#include <optional>

using mvtest::ProgramFolder;

// Accepts leading blanks, a sign, "$" or "0x" hex and the full 32-bit range. Throws on fractions,
// trailing blanks, empty or blank text, words, overflow and exponents.
TEST(WatchdogStrToInt, IsStrictAboutWholeNumbers) {
    struct Case {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"10", 10},          {"  10", 10},       {"-5", -5},      {"+7", 7},          {"$1F", 31},
        {"0x10", 16},        {"2147483647", 2147483647},          {"-2147483648", INT32_MIN},
        {"10.5", {}},        {"10 ", {}},        {"", {}},        {"   ", {}},         {"ten", {}},
        {"2147483648", {}},  {"1e3", {}},
    };
    for (const auto& c : cases) {
        if (c.value) {
            EXPECT_EQ(mv::WatchdogStrToInt(c.text), *c.value) << "[" << c.text << "]";
        } else {
            EXPECT_THROW(mv::WatchdogStrToInt(c.text), std::exception) << "[" << c.text << "]";
        }
    }
}

namespace {

// A value of "<absent>" means the key is not written at all.
struct Given {
    std::string timeInterval, logTimeOut, mvTimeOut, logStep;
};
struct Expected {
    int timeInterval, logTimeOut, mvTimeOut;
    std::string logStep;
    // What the file holds afterwards.
    std::string fileTimeInterval, fileLogTimeOut, fileMvTimeOut;
    // nullptr means the service log must stay empty.
    const char* line;  // the one service log line, or nullptr
};

void Write(ProgramFolder& folder, const char* section, const char* key, const std::string& value) {
    if (value != "<absent>") folder.WriteIni(section, key, value);
}

} // namespace

// TimeInterval 0 or below becomes 10, LogTimeOut 10 becomes 30 while 15 is kept, and MVTimeOut
// below four times LogTimeOut is raised, e.g. 30 becomes 120. Each correction is written back.
// With TimeInterval 40, empty timeouts come out as 120 and 480. In the last case the empty
// TimeInterval and LogTimeOut are written back as 10 and 30 before "12 " fails; the result is then
// the defaults with "DAY", while the file keeps those two corrections.
TEST(ReadWatchdogSettings, DefaultsCorrectionsWriteBacksAndFallbacks) {
    struct Case {
        Given given;
        Expected expected;
    } cases[] = {
        {{"10", "30", "120", "Month"}, {10, 30, 120, "Month", "10", "30", "120", nullptr}},
        {{"0", "30", "120", "Day"}, {10, 30, 120, "Day", "10", "30", "120", nullptr}},
        {{"-5", "30", "120", "Day"}, {10, 30, 120, "Day", "10", "30", "120", nullptr}},
        {{"10.5", "30", "120", "Month"}, {10, 30, 120, "DAY", "10.5", "30", "120", "ERROR:INI File Can Not Open!!!"}},
        {{"10", "10", "120", "Day"}, {10, 30, 120, "Day", "10", "30", "120", nullptr}},
        {{"10", "15", "120", "Day"}, {10, 15, 120, "Day", "10", "15", "120", nullptr}},
        {{"10", "30", "30", "Day"}, {10, 30, 120, "Day", "10", "30", "120", nullptr}},
        {{"40", "", "", "Day"}, {40, 120, 480, "Day", "40", "120", "480", nullptr}},
        {{"<absent>", "<absent>", "<absent>", "<absent>"}, {10, 30, 120, "", "10", "30", "120", nullptr}},
        // A failure late in the reading keeps the write-backs made before it.
        {{"", "", "12 ", "Day"}, {10, 30, 120, "DAY", "10", "30", "12 ", "ERROR:INI File Can Not Open!!!"}},
    };
    for (const auto& c : cases) {
        ProgramFolder folder;
        // An unrelated key makes the file exist even when every tested key is "<absent>".
        folder.WriteIni("Options", "Other", "x");
        Write(folder, "Options", "TimeInterval", c.given.timeInterval);
        Write(folder, "MVTray", "LogTimeOut", c.given.logTimeOut);
        Write(folder, "MVTray", "MVTimeOut", c.given.mvTimeOut);
        Write(folder, "System", "LogStep", c.given.logStep);
        // The log writes MVSRV files into the folder's LOG directory, which ServiceLog reads back.
        mv::WatchdogLog log(folder.Path(), [] { return std::chrono::system_clock::now(); });
        const auto s = mv::ReadWatchdogSettings(folder.Path(), log);
        const std::string what = "given " + c.given.timeInterval + "/" + c.given.logTimeOut + "/" + c.given.mvTimeOut;
        EXPECT_EQ(s.TimeInterval, c.expected.timeInterval) << what;
        EXPECT_EQ(s.LogTimeOut, c.expected.logTimeOut) << what;
        EXPECT_EQ(s.MVTimeOut, c.expected.mvTimeOut) << what;
        EXPECT_EQ(s.LogStep, c.expected.logStep) << what;
        EXPECT_EQ(folder.ReadIni("Options", "TimeInterval"), c.expected.fileTimeInterval) << what;
        EXPECT_EQ(folder.ReadIni("MVTray", "LogTimeOut"), c.expected.fileLogTimeOut) << what;
        EXPECT_EQ(folder.ReadIni("MVTray", "MVTimeOut"), c.expected.fileMvTimeOut) << what;
        if (c.expected.line) {
            EXPECT_EQ(folder.ServiceLog(), std::vector<std::string>{c.expected.line}) << what;
        } else {
            EXPECT_TRUE(folder.ServiceLog().empty()) << what;
        }
    }
}

// Without a file, reading gives the defaults 10, 30, 120 and "DAY", logs the missing file and
// creates no file.
TEST(ReadWatchdogSettings, MissingFileIsLoggedAndWritesNothing) {
    ProgramFolder folder;
    mv::WatchdogLog log(folder.Path(), [] { return std::chrono::system_clock::now(); });
    const auto s = mv::ReadWatchdogSettings(folder.Path(), log);
    EXPECT_EQ(s.TimeInterval, 10);
    EXPECT_EQ(s.LogTimeOut, 30);
    EXPECT_EQ(s.MVTimeOut, 120);
    EXPECT_EQ(s.LogStep, "DAY");
    EXPECT_FALSE(std::filesystem::exists(folder.Ini()));
    EXPECT_EQ(folder.ServiceLog(), std::vector<std::string>{"ERROR:INI File Not Found!!!"});
}

// The file is read-only, so the write-back of the corrected TimeInterval 0 is refused: reading
// logs that it cannot open the file, falls back to "DAY" and leaves "0" in the file.
TEST(ReadWatchdogSettings, RefusedWriteBackFallsBack) {
    ProgramFolder folder;
    folder.WriteIni("Options", "TimeInterval", "0");
    ::chmod(folder.Ini().c_str(), 0444);
    mv::WatchdogLog log(folder.Path(), [] { return std::chrono::system_clock::now(); });
    const auto s = mv::ReadWatchdogSettings(folder.Path(), log);
    EXPECT_EQ(s.LogStep, "DAY");
    EXPECT_EQ(folder.ReadIni("Options", "TimeInterval"), "0");
    EXPECT_EQ(folder.ServiceLog(), std::vector<std::string>{"ERROR:INI File Can Not Open!!!"});
}
