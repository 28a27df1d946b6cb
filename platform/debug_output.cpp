#include "platform/debug_output.h"

#include <syslog.h>
#include <string>

namespace mv {

void WriteDebugOutput(const std::string& line) {
    // A system log entry is one line: the line end a debugger output wants
    // is not part of it.
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // "%s": the line is data, never a format.
    syslog(LOG_USER | LOG_DEBUG, "%s", text.c_str());
}

} // namespace mv
