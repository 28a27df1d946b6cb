#pragma once
// The local work folders: inbox, outbox and their numbered groups, error,
// backup, the CNC102 folder and "TMP". Made once per start; a folder that is
// not configured gets its default beside the program, and one that cannot be
// made is replaced by its default, with a message.

#include <string>

namespace mv {

class Client;

// Runs through client.IniFile (the start-up's settings object, which must
// be open) and writes its lines through the logs the caller opened.
// A refused settings write raises IniWriteError.
void CheckFolders(Client& client);

// Creates the folder with every missing parent, from the top down, and
// tells whether it exists afterwards. A path without a leading "/" is taken
// relative to the current folder, and its first folder must exist there
// already.
bool ForceDirectories(const std::string& path);

// A whole-file write that a kill cut short leaves its work file in the
// folder's work folder (a partial copy or rewrite, never delivered); the
// next cycle of the folder removes it, with "INFO:Removed Partial Copy->"
// and its name.
void RemovePartialCopies(Client& client, const std::string& folder);

} // namespace mv
