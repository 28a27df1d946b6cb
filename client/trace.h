#pragma once
// The trace of the FTP control connection: one line for every chunk sent or
// received and for the connect and disconnect, shown in the trace view and
// sent to the debugger output while the debug view is on. The password
// command is masked before the line goes anywhere.

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace mv {

class Client;

enum class TraceEvent { Sent, Recv, Connected, Disconnected };

// The trace component's line: date and time of the moment, ": ", then
// "Sent: " or "Recv: " and the bytes, or "Connected." / "Disconnected.";
// every CR LF becomes "<EOL>".
std::string MakeTraceLine(TraceEvent event, std::string_view bytes, std::time_t when);

// The handler's rules on one line: the first "<EOL>" goes, and the password
// command keeps only "<time stamp>: Sent: pass ********".
std::string MaskTraceLine(std::string line);

// The trace component's line handler: masks the line in place and shows it
// in the trace view unless in service mode. The caller sends the masked
// line on to the debugger output.
void IdLogDebug1LogItem(Client& client, std::string& text);

using DebugOutputSink = std::function<void(const std::string&)>;

// What the FTP session calls for each event of its control connection: when
// the trace is active, makes the line, runs the handler and writes the
// masked line with CR LF to the debugger output (the system log here).
void TraceControlConnection(Client& client, TraceEvent event, std::string_view bytes,
                            const DebugOutputSink& debugOutput = {});

} // namespace mv
