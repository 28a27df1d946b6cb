/*
 * Applies a new version's settings edits from the "update" file once, at start-up. ApplyUpdateFile
 * compares the recorded and program versions, copies the pending file to update.old, records the
 * new version and overwrites "update" with the applied marker, and only then feeds each line of
 * the copy to ApplyUpdateLine, which splits it with SplitUpdateLine. Read and write failures leave
 * as UpdateFileError.
 */
#include "client/update_file.h"

#include "client/client.h"
#include "platform/ascii_text.h"
#include "platform/ini_file.h"
#include "platform/update/staged_file.h"
#include "platform/update/version_number.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace mv {

namespace {

void StripCr(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    // Only the open is judged through in: copying via rdbuf leaves in's flags alone, so an empty
    // file passes as empty text.
    if (!in || in.bad()) throw UpdateFileError("Cannot read " + path + ": " + std::strerror(errno));
    return text.str();
}

std::string FirstLineOf(const std::string& text) {
    // Without a line end, find gives npos and substr keeps the whole text; e.g. ";END\r\n" yields
    // ";END".
    std::string line = text.substr(0, text.find('\n'));
    StripCr(line);
    return line;
}

// Written beside the target and renamed over it: a failure leaves the old
// file as it was, never a half-written one.
void ReplaceFile(const std::string& folder, const std::string& name, const std::string& text) {
    // A runtime_error from StagedFile is rewrapped so callers need only catch UpdateFileError; the
    // one thrown just below passes through unchanged.
    try {
        StagedFile file(folder, name);
        if (!file.Write(text) || !file.Finish() || !file.Commit(0644))
            throw UpdateFileError("Cannot write " + folder + name + ": " + std::strerror(errno));
    } catch (const UpdateFileError&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw UpdateFileError(e.what());
    }
}

// Reads the copy, not "update", which by now holds only the marker.
void ApplyCopy(TIniFile& iniFile, const std::string& copyPath) {
    std::ifstream in(copyPath, std::ios::binary);
    if (!in) throw UpdateFileError("Cannot read " + copyPath + ": " + std::strerror(errno));
    std::string line;
    std::getline(in, line);  // the marker is never applied
    while (std::getline(in, line)) {
        StripCr(line);
        ApplyUpdateLine(iniFile, line);
    }
}  // the stream closes here, also when a settings write failed

} // namespace

// E.g. WRITE$Opt$Key$'a$b' gives WRITE, Opt, Key and 'a$b'; "$$" yields no empty field, and an
// unclosed quote keeps the rest of the line in one field.
std::vector<std::string> SplitUpdateLine(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    char quote = 0;
    for (char c : line) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '$') {
            if (!field.empty()) fields.push_back(std::move(field));
            field.clear();
            // The "$" itself never becomes part of a field.
            continue;
        }
        field += c;
    }
    if (!field.empty()) fields.push_back(std::move(field));
    return fields;
}

void ApplyUpdateLine(TIniFile& iniFile, const std::string& line) {
    const auto f = SplitUpdateLine(line);
    // Blank and short lines are ignored; fields past the fourth are too.
    if (f.size() < 4) return;
    // Only the command ignores case ("write" acts as WRITE); section, key and value are used
    // exactly as split, quotes included.
    const std::string command = UpperCaseAscii(f[0]);
    const std::string& section = f[1];
    const std::string& key = f[2];
    const std::string& value = f[3];
    if (command == "WRITE") {
        iniFile.WriteString(section, key, value);
    } else if (command == "ADD") {
        if (iniFile.ReadString(section, key).empty()) iniFile.WriteString(section, key, value);
    } else if (command == "CHANGE") {
        if (!iniFile.ReadString(section, key).empty()) iniFile.WriteString(section, key, value);
    }
}

void ApplyUpdateFile(Client& client, TIniFile& iniFile) {
    // An unparsable version counts as 0: a settings file without VersionNumber is below any
    // program version above 0, and an unparsable program version makes this step do nothing.
    const double recorded = ParseVersionNumber(iniFile.ReadString("Options", "VersionNumber")).value_or(0);
    const double program = ParseVersionNumber(client.ProgramVersion).value_or(0);
    // An equal or newer recorded version means an earlier start already handled this version.
    if (recorded >= program) return;

    const std::string folder = client.ExeFolder();
    const std::string updatePath = folder + kUpdateFileName;
    // With no update file, only the version is recorded.
    if (!Exists(updatePath)) {
        iniFile.WriteString("Options", "VersionNumber", client.ProgramVersion);
        return;
    }
    const std::string pending = ReadWholeFile(updatePath);
    if (FirstLineOf(pending) == kUpdateAppliedMarker) {
        iniFile.WriteString("Options", "VersionNumber", client.ProgramVersion);
        return;
    }
    // The copy is made before the version is recorded: when it fails, the
    // version stays old and "update" stays pending, so the next start tries
    // again instead of losing the edits or applying an older update.old.
    ReplaceFile(folder, kUpdateCopyName, pending);
    iniFile.WriteString("Options", "VersionNumber", client.ProgramVersion);
    // Marked applied before any edit runs, so even if the edits fail midway, "update" is not
    // applied a second time.
    ReplaceFile(folder, kUpdateFileName, std::string(kUpdateAppliedMarker) + "\r\n");
    // The edits go into the start-up's settings object, after its VersionNumber write.
    ApplyCopy(iniFile, folder + kUpdateCopyName);
    client.Log.Info("Program Update Sucess!");
}

} // namespace mv
