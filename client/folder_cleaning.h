#pragma once
// What the cleaning dialog does to the disk: emptying a work folder and
// deleting the old log files of one kind while keeping the current one.
// No widgets here.

#include <ctime>
#include <string>
#include <vector>

namespace mv {

// Deletes what the folder holds; the folder itself stays. With recursive,
// sub-folders are emptied and removed too. A symbolic link is removed as a
// link and never followed, so nothing outside the folder is touched. A
// read-only file (no write bit) stays, and so does the folder that holds
// it. What cannot be deleted is passed over silently. Always true, also when the
// folder cannot be listed.
bool EmptyDirectory(const std::string& dir, bool recursive);

// The names (without folder) of the logs that may be being written now. The
// client names its system and transfer logs by the log step it read at its
// start, which a change of [System] LogStep since then does not reach, so
// both forms count as current: this month's and today's. The tray
// companion's and the service's logs are monthly always.
struct CurrentLogNames {
    std::vector<std::string> System;
    std::vector<std::string> Transfer;
    std::vector<std::string> Tray;
    std::vector<std::string> Service;
};
CurrentLogNames CurrentLogs(const std::tm& today);

// Deletes every log "<prefix>*.LOG" of the folder (the pattern matched
// without regard to case) that is a plain writable file and whose name is
// none of `current` (case included). Hidden and read-only files, folders
// and links stay.
void DeleteOldLogs(const std::string& logFolder, const std::string& prefix, const std::vector<std::string>& current);

} // namespace mv
