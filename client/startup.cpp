#include "client/startup.h"

#include "client/client.h"
#include "client/ftp_session.h"
#include "client/language_file.h"
#include "client/logs.h"
#include "platform/ascii_text.h"
#include "platform/ini_file.h"
#include "platform/local_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace mv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kServiceArgument = "SRV";

bool IsFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

} // namespace

bool RestoreSettingsFile(const std::string& exeFolder) {
    const std::string file = exeFolder + kSettingsFileName;
    if (IsFile(file)) return true;
    const std::string backup = exeFolder + kSettingsBackupName;
    if (!IsFile(backup)) return false;
    // A settings file that is a link whose target is gone gets the target
    // back; the link stays, as every write keeps it.
    CopyFileReplacing(backup, IniWriteTarget(file));
    return true;
}

void MoveLanguageFiles(const std::string& exeFolder) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(exeFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (IsLanguageFileName(name) && IsFile(it->path().string())) names.push_back(name);
    }
    // The folder "Language" is not made here: without it the files stay.
    const std::string target = exeFolder + "Language/";
    for (const auto& name : names) {
        if (!fs::is_directory(target, ec)) return;
        if (CopyFileReplacing(exeFolder + name, target + name)) fs::remove(exeFolder + name, ec);
    }
}

void BeginStartup(Client& client) {
    client.IniFileName = client.ExeFolder() + kSettingsFileName;
    client.IniFile = std::make_unique<TIniFile>(client.IniFileName);
    MoveLanguageFiles(client.ExeFolder());
    client.LogStepText = client.IniFile->ReadString("System", "LogStep");
    client.Log.OpenLogFiles();
    if (client.Log.SysLogOpen()) {
        client.Log.WriteFileOnlyLine("++++++++++++++++++++");
        client.Log.WriteFileOnlyLine(LogTimeStamp() + "INFO:Start Marvolt System!");
    }
}

void ReadLanguageChoice(Client& client) {
    client.LanguageName = client.IniFile->ReadString("Options", "Language");
    client.LanguageFile = client.IniFile->ReadString("Options", "LanguageFile");
}

void ReadMessageMode(Client& client) {
    client.MessageMode = client.IniFile->ReadString("System", "Message") == "1";
}

void ReadCommandLine(Client& client, const std::vector<std::string>& arguments) {
    client.AutoMode = client.ServiceMode = client.TrayMode = false;
    for (const auto& argument : arguments) {
        const std::string word = UpperCaseAscii(argument);
        if (word == "AUTO") {
            client.IniFile->WriteString("Options", "AllowStartAuto", "1");
            client.TrayMode = client.AutoMode = true;
        } else if (word == kServiceArgument) {
            client.IniFile->WriteString("Options", "AllowStartAuto", "1");
            client.ServiceMode = client.AutoMode = true;
        }
    }
}

bool HasServiceArgument(const std::vector<std::string>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& argument) { return UpperCaseAscii(argument) == kServiceArgument; });
}

bool BeginAutoUpgradeCheck(Client& client) {
    if (client.IniFile->ReadString("System", "AutoUpgrade") != "1" || client.AutoMode) return false;
    client.Log.WriteFileOnlyLine(LogTimeStamp() + "INFO:System Auto Upgrade Check!");
    return true;
}

void EndStartup(Client& client) {
    client.IniFile.reset();
    client.Log.CloseLogFiles();
}

bool SettingsFileLost(const Client& client) {
    return !IsFile(client.ExeFolder() + kSettingsFileName);
}

namespace {

std::optional<std::string> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The backup is a file of its own (no link to the settings file, no second
// name of it) that already holds the settings file's bytes.
bool BackupIsCurrent(const std::string& file, const std::string& backup) {
    struct stat own {}, copy {};
    if (::stat(file.c_str(), &own) != 0 || ::lstat(backup.c_str(), &copy) != 0 || !S_ISREG(copy.st_mode) ||
        (own.st_dev == copy.st_dev && own.st_ino == copy.st_ino) || own.st_size != copy.st_size)
        return false;
    const auto a = ReadBytes(file), b = ReadBytes(backup);
    return a && b && *a == *b;
}

} // namespace

// Most closes find the settings as the last close left them (a service run
// changes nothing in them): the backup then stays as it is, and the close
// waits for no disk. A backup this close wrote was flushed before it took
// its name, so it is whole on disk and not only in the cache. A changed file is copied as
// before, flushed, then renamed over the old backup: a crash leaves the old
// or the new backup whole, never a torn one under the name.
void BackupSettingsFile(const Client& client) {
    if (client.IniFileName.empty()) return;
    const std::string backup = client.ExeFolder() + kSettingsBackupName;
    if (BackupIsCurrent(client.IniFileName, backup)) return;
    CopyFileReplacing(client.IniFileName, backup);
}

void ShutDown(Client& client) {
    client.Log.OpenLogFiles();
    // The logs are closed again also when a line cannot be written.
    struct CloseLogs {
        Logs& logs;
        ~CloseLogs() { logs.CloseLogFiles(); }
    } closeLogs{client.Log};
    if (client.FtpClient) DisconnectFtp(client);
    BackupSettingsFile(client);
    // As the start line: a log that cannot be opened drops it silently, and
    // so does one that refuses the line (a full disk). The start-up showed
    // that failure once already; a box at every close would tell nothing new.
    if (client.Log.SysLogOpen()) {
        try {
            client.Log.WriteFileOnlyLine(LogTimeStamp() + "INFO:Marvolt System Close!");
        } catch (const ELogWriteError&) {
        }
    }
    // No firewall object on this system, so there is nothing to switch back.
    client.FirewallSwitchedOff = false;
}

} // namespace mv
