#include "platform/debug_output.h"

#include <syslog.h>

namespace mv {

void WriteDebugOutput(const std::string& line) {
    // "%s": the line is data, never a format.
    syslog(LOG_USER | LOG_DEBUG, "%s", line.c_str());
}

} // namespace mv
