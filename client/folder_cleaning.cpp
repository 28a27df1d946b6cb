#include "client/folder_cleaning.h"

#include "platform/ascii_text.h"
#include "platform/local_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace mv {

namespace {

std::vector<std::string> EntryNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

// A file nobody may write is one the user chose to keep. The folder's
// write bit alone would let the deletion through, where the read-only
// attribute stopped it; the log parts pass over such files the same way.
bool IsReadOnlyFile(const struct stat& info) { return S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0; }

std::string DateText(const std::tm& day, const char* format) {
    char text[16] = {};
    std::strftime(text, sizeof text, format, &day);
    return text;
}

} // namespace

bool EmptyDirectory(const std::string& dir, bool recursive) {
    // The whole listing is read first, so deleting does not disturb it.
    for (const std::string& name : EntryNames(dir)) {
        const std::string path = dir + "/" + name;
        struct stat info {};
        // lstat: a link to a folder is a link here, deleted as such.
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode) && recursive) {
            EmptyDirectory(path, true);
            ::rmdir(path.c_str());
        } else if (!IsReadOnlyFile(info)) {
            ::unlink(path.c_str());
        }
    }
    return true;
}

CurrentLogNames CurrentLogs(const std::tm& today) {
    const std::string month = DateText(today, "%Y%m");
    const std::string day = DateText(today, "%Y%m%d");
    CurrentLogNames names;
    names.System = {"MVSYS" + month + ".LOG", "MVSYS" + day + ".LOG"};
    names.Transfer = {"MVTSF" + month + ".LOG", "MVTSF" + day + ".LOG"};
    names.Tray = {"MVTRAY" + month + ".LOG"};
    names.Service = {"MVSRV" + month + ".LOG"};
    return names;
}

void DeleteOldLogs(const std::string& logFolder, const std::string& prefix, const std::vector<std::string>& current) {
    const std::string upperPrefix = UpperCaseAscii(prefix);
    for (const ListedFile& file : ListPlainFiles(logFolder)) {
        const std::string upper = UpperCaseAscii(file.name);
        const bool matches = upper.size() >= upperPrefix.size() + 4 && upper.starts_with(upperPrefix) &&
                             upper.ends_with(".LOG");
        if (matches && std::find(current.begin(), current.end(), file.name) == current.end())
            DeleteFile(logFolder + file.name);
    }
}

} // namespace mv
