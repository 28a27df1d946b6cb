/*
 * Reads and writes the update description, a text of key=value lines. ParseUpdateDescription takes
 * the lines one at a time and skips blank lines and # comments. It requires exactly one Version,
 * keeps Notes in order, and turns each Program or File line into an entry of hash, size and name.
 * Any error is reported with its line number. FormatUpdateDescription writes the same keys back:
 * Version first, then the notes, then the files.
 */
#include "platform/update/update_description.h"

#include "platform/ascii_text.h"
#include "platform/update/version_number.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

namespace mv {

namespace {

// Only lower-case digits pass, which is why the hash is lowered before this test.
bool IsLowerHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Runs of spaces count as one separator; a tab is no separator.
std::vector<std::string_view> SplitBlanks(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

UpdateFileEntry ParseFileEntry(std::string_view value, bool program) {
    auto words = SplitBlanks(value);
    // Example: "<64 hex digits> 1024 tool". A name containing a space gives four words and is
    // refused.
    if (words.size() != 3) throw DescriptionError("expected a hash, a size and a name");
    UpdateFileEntry entry;
    entry.program = program;
    entry.sha256 = LowerCaseAscii(std::string(words[0]));
    if (entry.sha256.size() != 64 || !IsLowerHex(entry.sha256)) throw DescriptionError("the hash is not SHA-256 hex");
    // from_chars must take the whole word: "12k" stops at the k and is refused, and a value too
    // large for entry.size gives result_out_of_range.
    auto [end, ec] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), entry.size);
    if (ec != std::errc() || end != words[1].data() + words[1].size()) throw DescriptionError("the size is not a number");
    entry.name = std::string(words[2]);
    if (!IsInstallableFileName(entry.name)) throw DescriptionError("the file name may not be installed");
    return entry;
}

} // namespace

bool IsInstallableFileName(std::string_view name) {
    // At most 100 characters with no leading dot, which rules out ".", ".." and the stage-file
    // names. Only isalnum characters, dot, underscore and hyphen are allowed, so a "/" can never
    // lead out of the folder.
    if (name.empty() || name.size() > 100 || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '_' || c == '-';
    });
}

UpdateDescription ParseUpdateDescription(std::string_view text) {
    UpdateDescription description;
    std::set<std::string> names;
    bool haveVersion = false;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The last line may lack its newline; a final newline ends the loop without counting an
        // empty line.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // Lines ending in CRLF read the same as lines ending in LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        try {
            auto eq = line.find('=');
            if (eq == std::string_view::npos) throw DescriptionError("expected key=value");
            // The split is at the first '=', so "Notes=a=b" keeps "a=b". The key is not trimmed,
            // so "Version =" counts as an unknown key.
            std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "Version") {
                auto number = ParseVersionNumber(value);
                // A second Version line also fails here, even when it is a valid number.
                if (!number || haveVersion) throw DescriptionError("the version is not one number");
                description.version = std::string(value);
                description.versionNumber = *number;
                haveVersion = true;
            } else if (key == "Notes") {
                description.notes.emplace_back(value);
            } else if (key == "Program" || key == "File") {
                auto entry = ParseFileEntry(value, key == "Program");
                // Names must be unique across Program and File lines alike.
                if (!names.insert(entry.name).second) throw DescriptionError("the file is listed twice");
                description.files.push_back(std::move(entry));
            } else {
                throw DescriptionError("unknown key");
            }
        } catch (const DescriptionError& e) {
            throw DescriptionError("Update description line " + std::to_string(lineNumber) + ": " + e.what());
        }
    }
    if (!haveVersion) throw DescriptionError("Update description: no Version line");
    return description;
}

std::string FormatUpdateDescription(const UpdateDescription& description) {
    // The text follows the form ParseUpdateDescription reads, so parsing it gives back valid
    // fields unchanged.
    std::string text = "Version=" + description.version + "\n";
    for (const auto& note : description.notes) text += "Notes=" + note + "\n";
    for (const auto& f : description.files)
        text += std::string(f.program ? "Program=" : "File=") + f.sha256 + " " + std::to_string(f.size) + " " +
                f.name + "\n";
    return text;
}

} // namespace mv
