#pragma once
// The engine's half of the client's start-up and shutdown: the settings file
// and its backup, the language files lying beside the program, the log lines
// of a start and a close, and the modes from the command line. The main
// window runs these in its creation, show and close handlers, between its
// own steps (menus, view options, tray); nothing here needs a screen.

#include <string>
#include <vector>

namespace mv {

class Client;

inline constexpr const char* kSettingsFileName = "Marvolt.ini";
inline constexpr const char* kSettingsBackupName = "mvini.bak";

// The settings file is present, or was restored from its backup. False when
// both are missing: the start-up stops there and the show check reports it.
// The restore is silent and its result unchecked, as a failed copy simply
// leaves a client that reads empty settings.
bool RestoreSettingsFile(const std::string& exeFolder);

// Every "mv*.ini" beside the program moves into "Language/"; one whose copy
// fails (no such folder) stays and is tried again at the next start.
void MoveLanguageFiles(const std::string& exeFolder);

// IniFileName and the start-up's settings object, then the language files,
// the log step, the logs and the two start lines in the system log file.
void BeginStartup(Client& client);

// [Options] Language and LanguageFile, kept for the language menu.
void ReadLanguageChoice(Client& client);

// [System] Message.
void ReadMessageMode(Client& client);

// "AUTO" (tray) and "SRV" (service), compared upper-cased; anything else is
// ignored. Either writes [Options] AllowStartAuto = "1".
void ReadCommandLine(Client& client, const std::vector<std::string>& arguments);

// "SRV" is among the arguments, compared as ReadCommandLine does: the start
// runs unattended, also without a display.
bool HasServiceArgument(const std::vector<std::string>& arguments);

// The automatic update check runs only when [System] AutoUpgrade is "1" and
// neither "AUTO" nor "SRV" was given; when it runs, its line goes to the
// system log file.
bool BeginAutoUpgradeCheck(Client& client);

// The start-up's settings object is freed and the logs are closed.
void EndStartup(Client& client);

// The show check: the settings file no longer exists beside the program.
bool SettingsFileLost(const Client& client);

// The orderly close, run by every way of closing the main window: the
// session is closed, the settings file is copied over its backup (nothing is
// copied when the start-up never found one, the file is gone, or the backup
// holds its bytes already) and the
// closing line goes to the system log file (dropped when that log cannot be
// opened or written). A process ended from outside runs none of it.
void ShutDown(Client& client);
void BackupSettingsFile(const Client& client);

} // namespace mv
