#pragma once
// Lines for the system log that must reach someone. Where no system log
// listens (no /dev/log, as in many containers and minimal systems), syslog()
// drops its text without a word; the line then goes to standard error as
// well, which a service manager's journal or the caller's terminal keeps.

#include <string>

namespace mv {

// syslog(priority, "%s", text), and the text with a line end on standard
// error when no system log can be reached.
void WriteSystemLog(int priority, const std::string& text);

// True when something accepts messages on the system log's socket.
bool SystemLogReachable();

} // namespace mv
