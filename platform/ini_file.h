#pragma once
// The settings file, and the language files in the same form: sections and
// keys without regard to case, every value a line of text. A read sees the
// file as it is on disk (a parsed file is kept only while it is unchanged
// there), so a value another program wrote is seen at once; every write
// lands in the file before it returns.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mv {

// Raised when the system refuses a write; the text is the one users see,
// "Unable to write to <path>", with the reason after it when the layer
// itself refused (a value that is not a single line).
class IniWriteError : public std::runtime_error {
public:
    explicit IniWriteError(const std::string& path);
    IniWriteError(const std::string& path, const std::string& reason);
};

class TIniFile {
public:
    enum class Values {
        AsStored,       // the settings file: a value is exactly what follows "="
        TrimAndUnquote  // language files: trimmed, and quotes around the whole value dropped
    };

    explicit TIniFile(std::string fileName, Values values = Values::AsStored);

    const std::string& FileName() const { return fileName_; }

    // Missing file, section or key read as the default (the empty text).
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue = {}) const;
    // Decimal, or hexadecimal after "0x"/"0X"; anything else gives the default.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue = 0) const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // Key names of a section, in file order.
    std::vector<std::string> ReadSection(std::string_view section) const;
    // Key/value pairs of a section, in file order.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;

    // Creates the file, the section and the key as needed. A value holding
    // a line break (CR or LF) is refused with IniWriteError: it would end
    // up as lines of its own, keys or sections that nobody wrote.
    //
    // A link is written through to its target, which keeps its owner and
    // mode. The new text is written beside the target and renamed over it,
    // so a crash leaves either the old or the new file whole. Where that
    // cannot be done (a folder this user may not write, or an owner this
    // user may not give the new file) the write is refused with the reason:
    // the file is never rewritten in place. A file without write
    // permission, or one this user may not write, is refused, even for root
    // when it has no write bit at all. Temporaries that a killed writer left
    // beside the file are removed. A write that leaves the text as it is
    // touches nothing (a read-only file is still refused).
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);

    // The longest value a read returns; a longer one is cut there.
    static constexpr std::size_t MaxValueLength = 2047;

private:
    std::string fileName_;
    Values values_;
};

// The file a write of `path` lands in: the path itself, or where its links
// lead, also when the last of them leads to no file yet.
std::string IniWriteTarget(const std::string& path);

// The integer rule of the settings file, for readers that hold the text.
int ParseIniInteger(std::string_view text, int defaultValue);

} // namespace mv
