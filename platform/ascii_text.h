// Small text rules shared by both programs.
#pragma once

#include <string>

namespace mv {

// Only a to z change: every other byte, accented letters of any code page
// included, stays as it is.
std::string UpperCaseAscii(std::string text);
std::string LowerCaseAscii(std::string text);

// An exception's text goes into one log line: its first CR LF becomes one
// blank; any later line break stays as it is.
std::string FirstLineBreakToBlank(std::string text);

// A name from elsewhere (a server's file name above all) as a log line
// shows it: every control byte (below 0x20, and 0x7F) becomes "?", so no
// name can break a line or send escape sequences to whoever reads the log.
std::string PrintableName(std::string name);

} // namespace mv
