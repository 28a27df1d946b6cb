#pragma once
// The watchdog's time limits, read once from the client's settings file
// when the watchdog starts, with their defaults and corrections written
// back at once.

#include <string>
#include <string_view>

namespace mv {

class WatchdogLog;

struct WatchdogSettings {
    int TimeInterval = 10;   // the client's own cycle, minutes; only corrects LogTimeOut
    int LogTimeOut = 30;     // age limit of the client's system log, minutes
    int MVTimeOut = 120;     // the wait between two checks, minutes
    std::string LogStep = "DAY";
};

// The whole number of a settings value: leading blanks, an optional sign,
// decimal digits, or hexadecimal after "$" or "0x"; anything else (a
// fraction, a trailing blank) throws.
int WatchdogStrToInt(std::string_view text);

// Reads the settings file "Marvolt.ini" of the program folder. A missing
// file or a value that is not a whole number is logged and gives the
// fallback values (10, 30, 120, "DAY").
WatchdogSettings ReadWatchdogSettings(const std::string& programFolder, WatchdogLog& log);

} // namespace mv
