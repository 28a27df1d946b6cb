/*
 * Reads the watchdog's limits from the ini file and repairs them in the file itself.
 * SettingsReader pairs each read with a write-back on one TIniFile, so an empty value is stored as
 * its default. The order checks are chained: TimeInterval must be at least 1, LogTimeOut must
 * exceed TimeInterval, and MVTimeOut must exceed LogTimeOut. A missing file or an exception is
 * logged, and the struct's defaults are returned.
 */
#include "service/watchdog_settings.h"

#include "platform/ini_file.h"
#include "platform/integer_text.h"
#include "service/watchdog_log.h"

#include <filesystem>

namespace mv {

namespace {

class SettingsReader {
public:
    explicit SettingsReader(TIniFile& ini) : ini_(ini) {}

    // Empty: the default, written back; else the whole number it holds.
    int ReadMinutes(std::string_view section, std::string_view key, int defaultValue) {
        const std::string text = ini_.ReadString(section, key);
        if (text.empty()) return WriteBack(section, key, defaultValue);
        // Text that is not a whole number throws, and the exception is caught in
        // ReadWatchdogSettings.
        return WatchdogStrToInt(text);
    }

    int WriteBack(std::string_view section, std::string_view key, int value) {
        ini_.WriteString(section, key, std::to_string(value));
        return value;
    }

private:
    TIniFile& ini_;
};

WatchdogSettings ReadFromFile(TIniFile& ini) {
    SettingsReader reader(ini);
    WatchdogSettings s;
    s.TimeInterval = reader.ReadMinutes("Options", "TimeInterval", 10);
    if (s.TimeInterval < 1) s.TimeInterval = reader.WriteBack("Options", "TimeInterval", 10);
    s.LogTimeOut = reader.ReadMinutes("MVTray", "LogTimeOut", 30);
    // The check uses the TimeInterval already corrected above. For example, TimeInterval 10 with
    // LogTimeOut 5 is rewritten as ClampedTimes(3, 10).
    if (s.LogTimeOut <= s.TimeInterval) s.LogTimeOut = reader.WriteBack("MVTray", "LogTimeOut", ClampedTimes(3, s.TimeInterval));
    s.MVTimeOut = reader.ReadMinutes("MVTray", "MVTimeOut", 120);
    if (s.MVTimeOut <= s.LogTimeOut) s.MVTimeOut = reader.WriteBack("MVTray", "MVTimeOut", ClampedTimes(4, s.LogTimeOut));
    // LogStep gets no default and no write-back: whatever ReadString returns replaces the struct's
    // "DAY".
    s.LogStep = ini.ReadString("System", "LogStep");
    return s;
}

} // namespace

int WatchdogStrToInt(std::string_view text) { return StrToIntAfterBlanks(text); }

WatchdogSettings ReadWatchdogSettings(const std::string& programFolder, WatchdogLog& log) {
    const std::string fileName = programFolder + "Marvolt.ini";
    std::error_code ec;
    // The error_code overload makes an unreadable path count as missing instead of throwing.
    if (!std::filesystem::exists(fileName, ec)) {
        // A temporary Sequence locks, opens, writes and closes the log within this one statement.
        WatchdogLog::Sequence(log).Line("ERROR:INI File Not Found!!!");
        return {};
    }
    try {
        TIniFile ini(fileName);
        return ReadFromFile(ini);
    } catch (const std::exception&) {
        // Write-backs made before the failure stay in the file.
        WatchdogLog::Sequence(log).Line("ERROR:INI File Can Not Open!!!");
        return {};
    }
}

} // namespace mv
