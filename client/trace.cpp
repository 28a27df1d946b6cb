/*
 * Turns each control-connection event into one time-stamped line, masks the password command, and
 * passes the line on. TraceControlConnection is the entry point. MakeTraceLine stamps the line and
 * turns each CR LF into "<EOL>". IdLogDebug1LogItem masks it through MaskTraceLine and shows it.
 * The masked line then goes to the given sink, or to WriteDebugOutput when none is given.
 */
#include "client/trace.h"

#include "client/client.h"
#include "platform/debug_output.h"

#include <algorithm>
#include <cctype>

namespace mv {

namespace {

constexpr std::string_view kEol = "<EOL>";

std::string ReplaceCrLf(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Only a CR directly followed by LF is replaced; a lone CR or LF is copied as it is, so
        // "USER a\r\n" gives "USER a<EOL>".
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            out += kEol;
            // Skips the LF that the replacement already took.
            ++i;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

// "Sent: " followed by the command PASS in any case.
std::size_t FindPasswordCommand(const std::string& line) {
    constexpr std::string_view sent = "Sent: ";
    // Each occurrence is checked, the search resuming one past the last hit, so a "Sent: " inside
    // the bytes counts too.
    for (auto at = line.find(sent); at != std::string::npos; at = line.find(sent, at + 1)) {
        std::string_view rest = std::string_view(line).substr(at + sent.size());
        if (rest.size() >= 4 &&
            std::equal(rest.begin(), rest.begin() + 4, "pass", [](char a, char b) {
                // Only the line's byte is lowered, against the lower-case "pass", so "PASS" and
                // "Pass" both match.
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            return at;
    }
    return std::string::npos;
}

} // namespace

std::string MakeTraceLine(TraceEvent event, std::string_view bytes, std::time_t when) {
    std::tm local {};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = std::string(stamp) + ": ";
    switch (event) {
    case TraceEvent::Sent: line += "Sent: " + std::string(bytes); break;
    case TraceEvent::Recv: line += "Recv: " + std::string(bytes); break;
    case TraceEvent::Connected: line += "Connected."; break;
    case TraceEvent::Disconnected: line += "Disconnected."; break;
    }
    return ReplaceCrLf(line);
}

std::string MaskTraceLine(std::string line) {
    // Only the first "<EOL>" is erased; a line holding two keeps the second.
    if (auto eol = line.find(kEol); eol != std::string::npos) line.erase(eol, kEol.size());
    if (FindPasswordCommand(line) != std::string::npos) {
        // Everything after the time stamp's colon goes, the password with it.
        auto colon = line.find(": ");
        // The stamp's own colons have no blank after them, so the first ": " ends the stamp. A
        // line like stamp + ": Sent: PASS x" becomes stamp + ": Sent: pass ********".
        line = line.substr(0, colon + 1) + " Sent: pass ********";
    }
    return line;
}

void IdLogDebug1LogItem(Client& client, std::string& text) {
    text = MaskTraceLine(std::move(text));
    // In service mode the line is only masked.
    if (!client.ServiceMode) client.View().AddTraceLine(text);
}

void TraceControlConnection(Client& client, TraceEvent event, std::string_view bytes,
                            const DebugOutputSink& debugOutput) {
    if (!client.TraceActive) return;
    std::string line = MakeTraceLine(event, bytes, std::time(nullptr));
    IdLogDebug1LogItem(client, line);
    // The sink gets the masked line, never the raw bytes.
    const std::string out = line + "\r\n";
    if (debugOutput)
        debugOutput(out);
    else
        WriteDebugOutput(out);
}

} // namespace mv
