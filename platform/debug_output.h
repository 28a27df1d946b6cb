#pragma once
// The system's debugger output, where the client sends its FTP trace. Linux
// has none, so the lines go to the system log at debug priority, where a
// developer can follow them (journalctl -p debug, or /var/log/debug).

#include <string>

namespace mv {

void WriteDebugOutput(const std::string& line);

} // namespace mv
