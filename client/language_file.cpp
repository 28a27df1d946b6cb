#include "client/language_file.h"

#include "client/client.h"
#include "platform/ascii_text.h"
#include "platform/ini_file.h"
#include "platform/text_encoding.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace mv {

namespace fs = std::filesystem;

namespace {

// Language files are read as translators write them: trimmed keys and
// values, and quotation marks around a whole value dropped.
TIniFile LanguageIni(const std::string& fileName) {
    return TIniFile(fileName, TIniFile::Values::TrimAndUnquote);
}

std::string TextOrDefault(std::string text, const char* fallback) {
    return text.empty() ? fallback : text;
}

// Names of the entries of a folder that satisfy the language-file rule.
std::vector<std::string> LanguageFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (IsLanguageFileName(name)) names.push_back(std::move(name));
    }
    // The directory's own order differs between file systems; by name the
    // menu is the same on every machine.
    std::sort(names.begin(), names.end());
    return names;
}

const std::string& FirstValueOf(const std::vector<std::pair<std::string, std::string>>& section,
                                const std::string& key) {
    const auto same = [&key](const auto& entry) { return LowerCaseAscii(entry.first) == LowerCaseAscii(key); };
    return std::find_if(section.begin(), section.end(), same)->second;
}

// A file that cannot be read (none, or the folder while no file is chosen)
// reads as empty, which is UTF-8.
bool IsUtf8File(const std::string& fileName) {
    std::error_code ec;
    if (!fs::is_regular_file(fileName, ec)) return true;
    std::ifstream in(fileName, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return IsValidUtf8(bytes.str());
}

} // namespace

std::string DecodeLanguageText(const std::string& fileName, const std::string& bytes) {
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](unsigned char c) { return c < 0x80; });
    if (ascii || (IsValidUtf8(bytes) && IsUtf8File(fileName))) return bytes;
    return Gb18030ToUtf8(bytes);
}

std::string LanguageFolder(const std::string& exeFolder) { return exeFolder + "Language/"; }

std::string LanguageFilePath(const Client& client) {
    return LanguageFolder(client.ExeFolder()) + client.LanguageFile;
}

std::string ReadLanguageText(const std::string& key, const std::string& fileName) {
    return DecodeLanguageText(fileName, LanguageIni(fileName).ReadString("Messages", key));
}

std::string StartAutoCaption(const Client& client) {
    return TextOrDefault(ReadLanguageText("m05", LanguageFilePath(client)), "Start Auto");
}

std::string StopAutoCaption(const Client& client) {
    return TextOrDefault(ReadLanguageText("m06", LanguageFilePath(client)), "Stop Auto");
}

void SplitAtFirst(const std::string& text, const std::string& separator, std::vector<std::string>& list) {
    list.clear();
    const auto at = separator.empty() ? std::string::npos : text.find(separator);
    if (at == std::string::npos) {
        list.push_back(text);
        return;
    }
    list.push_back(text.substr(at + separator.size()));
    list.push_back(text.substr(0, at));
}

std::string TrimText(const std::string& text) {
    const auto blank = [](unsigned char c) { return c <= ' '; };
    auto first = std::find_if_not(text.begin(), text.end(), blank);
    auto last = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(first), blank).base();
    return std::string(first, last);
}

std::vector<LanguageLine> ReadFormSection(const std::string& fileName, const std::string& formName) {
    std::vector<LanguageLine> lines;
    std::vector<std::string> parts;
    const auto section = LanguageIni(fileName).ReadSectionValues(formName);
    const bool utf8 = IsUtf8File(fileName);
    for (const auto& entry : section) {
        const std::string& key = entry.first;
        // Each key's value is read by its name, so a key given twice takes
        // the value of its first line both times.
        const auto& value = FirstValueOf(section, key);
        SplitAtFirst(key + "=" + value, "=", parts);
        const std::string address = TrimText(parts[1]);
        LanguageLine line;
        line.value = utf8 ? TrimText(parts[0]) : Gb18030ToUtf8(TrimText(parts[0]));
        const auto dot = address.find('.');
        if (dot == std::string::npos) {
            line.property = address;
        } else {
            line.component = TrimText(address.substr(0, dot));
            line.property = TrimText(address.substr(dot + 1));
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

bool IsLanguageFileName(const std::string& name) {
    const std::string lower = LowerCaseAscii(name);
    return lower.size() >= 6 && lower.starts_with("mv") && lower.ends_with(".ini");
}

std::vector<std::string> FindLanguageFiles(const std::string& exeFolder) {
    return LanguageFilesIn(LanguageFolder(exeFolder));
}

std::string ReadLanguageCaption(const std::string& fileName) {
    return LanguageIni(fileName).ReadString("Info", "Language");
}

} // namespace mv
