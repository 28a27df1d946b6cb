#pragma once
// What the cleaning dialog does to the disk: emptying a work folder and
// deleting the old log files of one kind while keeping the current one.
// No widgets here.

#include <ctime>
#include <string>

namespace mv {

// Deletes what the folder holds; the folder itself stays. With recursive,
// sub-folders are emptied and removed too. A symbolic link is removed as a
// link and never followed, so nothing outside the folder is touched. A
// read-only file (no write bit) stays, and so does the folder that holds
// it. What cannot be deleted is passed over silently. Always true, also when the
// folder cannot be listed.
bool EmptyDirectory(const std::string& dir, bool recursive);

// The names (without folder) of the logs being written now, by the log
// step: "MONTH" and "DAY" (in any case) name this month's or today's system
// and transfer logs; any other step names none, so all of them count as
// old. The tray companion's and the service's logs are monthly always.
struct CurrentLogNames {
    std::string System;
    std::string Transfer;
    std::string Tray;
    std::string Service;
};
CurrentLogNames CurrentLogs(const std::string& logStep, const std::tm& today);

// Deletes every log "<prefix>*.LOG" of the folder (the pattern matched
// without regard to case) that is a plain writable file and whose name is
// not exactly currentName (case included). Hidden and read-only files,
// folders and links stay.
void DeleteOldLogs(const std::string& logFolder, const std::string& prefix, const std::string& currentName);

} // namespace mv
