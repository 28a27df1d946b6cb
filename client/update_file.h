#pragma once
// The "update" file that a new version brings: settings edits applied once,
// at the first start of that version.
//
//   line 1             a marker: ";END" once applied, anything else while pending
//   every further line command$section$key$value
//                      WRITE sets the key; ADD sets it only when it is empty or
//                      missing; CHANGE only when it is not empty
//
// The start-up runs ApplyUpdateFile at every start: when the settings file's
// [Options] VersionNumber is below the program's version it records the new
// version and applies a pending file from its copy "update.old", after
// marking "update" as applied, so a file is applied at most once.

#include <stdexcept>
#include <string>
#include <vector>

namespace mv {

class Client;
class TIniFile;

inline constexpr const char* kUpdateFileName = "update";
inline constexpr const char* kUpdateCopyName = "update.old";
inline constexpr const char* kUpdateAppliedMarker = ";END";

// The update file could not be read, copied or rewritten; the start-up step
// ends with this text.
class UpdateFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Uses the start-up's settings object and writes its line to the log.
void ApplyUpdateFile(Client& client, TIniFile& iniFile);

// The fields of one line: split at "$", empty fields dropped, text between a
// pair of quotes (single or double) not split, the quotes kept.
std::vector<std::string> SplitUpdateLine(const std::string& line);

// One edit line; lines of fewer than four fields or with another command are
// skipped.
void ApplyUpdateLine(TIniFile& iniFile, const std::string& line);

} // namespace mv
