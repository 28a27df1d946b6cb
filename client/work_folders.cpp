/*
 * Makes sure the work folders named in [Options] exist at start-up, with folders beside the
 * program as fallback. CheckFolders walks a fixed list, and each entry goes through CheckFolder,
 * which keeps a configured path it can find or create with ForceDirectories; otherwise, or when an
 * unnumbered key is empty, it creates the default and writes that path back to the settings.
 * RemovePartialCopies deletes leftover work files from one folder and logs each name.
 */
#include "client/work_folders.h"

#include "client/client.h"
#include "platform/ascii_text.h"
#include "platform/local_files.h"

#include <filesystem>
#include <system_error>

namespace mv {

namespace fs = std::filesystem;

namespace {

// A failed check, such as a missing path, reads as not a folder instead of throwing.
bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

struct WorkFolder {
    std::string key;          // in [Options]
    std::string defaultName;  // beside the program
    bool numbered;            // an empty numbered key means the group is not used
};

void CheckFolder(Client& client, const WorkFolder& folder) {
    TIniFile& ini = *client.IniFile;
    const std::string defaultPath = client.ExeFolder() + folder.defaultName;
    const std::string value = ini.ReadString("Options", folder.key);
    if (value.empty()) {
        // An empty numbered key stays empty, so a group uses only the numbered folders it names.
        if (folder.numbered) return;
        ForceDirectories(defaultPath);
        ini.WriteString("Options", folder.key, defaultPath);
        return;
    }
    // A configured path that exists or can be made is kept as written.
    if (IsFolder(value) || ForceDirectories(value)) return;
    client.Log.WriteLogLineWithBox("Create Directory " + value +
                                   " Failed!!! Change To Create Default Directory.");
    ForceDirectories(defaultPath);
    ini.WriteString("Options", folder.key, defaultPath);
}

void CheckGroup(Client& client, const std::string& key, const std::string& defaultName) {
    CheckFolder(client, {key, defaultName, false});
    // E.g. LocalInPath adds LocalInPath1 to LocalInPath9, with defaults INBOX1 to INBOX9.
    for (char digit = '1'; digit <= '9'; ++digit)
        CheckFolder(client, {key + digit, defaultName + digit, true});
}

} // namespace

bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    // The common case, asked for every file a cycle backs up: one look.
    if (IsFolder(path)) return true;
    const fs::path target(path);
    fs::path built;
    bool first = true;
    for (const fs::path& part : target) {
        if (part.empty()) continue;  // the empty name after a trailing "/"
        built /= part;
        // The root, e.g. "/" of "/data/in", is neither checked nor created.
        if (built == target.root_path()) continue;
        if (IsFolder(built)) {
            first = false;
            continue;
        }
        // A relative path starts in the current folder, and only folders
        // below an existing first folder are made there.
        if (first && target.is_relative()) return false;
        first = false;
        std::error_code ec;
        fs::create_directory(built, ec);
        // The error code is not consulted; the check afterwards also accepts a folder that
        // appeared meanwhile.
        if (!IsFolder(built)) return false;
    }
    return IsFolder(target);
}

void CheckFolders(Client& client) {
    // The EX folder is checked only when CNC102 is exactly "1".
    if (client.IniFile->ReadString("Options", "CNC102") == "1")
        CheckFolder(client, {"LocalExPath", "EX", false});
    CheckGroup(client, "LocalInPath", "INBOX");
    CheckGroup(client, "LocalOutPath", "OUTBOX");
    CheckFolder(client, {"LocalErrPath", "ERROR", false});
    CheckFolder(client, {"LocalBackupPath", "BACKUP", false});

    // TMP has no setting: it always sits beside the program, and a failure is only reported.
    const std::string tmp = client.ExeFolder() + "TMP";
    if (!IsFolder(tmp) && !ForceDirectories(tmp))
        client.Log.WriteLogLineWithBox("Create Directory " + tmp + " Failed!!!");
}

void RemovePartialCopies(Client& client, const std::string& folder) {
    if (folder.empty()) return;
    for (const std::string& name : RemoveLeftoverWorkFiles(folder))
        client.Log.Info("Removed Partial Copy->" + PrintableName(name));
}

} // namespace mv
