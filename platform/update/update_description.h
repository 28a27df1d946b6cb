#pragma once
// The update description: a small signed text file on the update server
// that names the newest version and the files that make it up.
//
//   Version=1.43
//   Notes=One line shown to the user; may be repeated
//   Program=<sha256 hex> <size in bytes> <file name>
//   File=<sha256 hex> <size in bytes> <file name>
//
// Lines end in LF or CR LF; empty lines and lines beginning with "#" are
// skipped. "Program" files are installed executable, "File" files keep the
// mode of the file they replace. File names are bare names (the files lie
// next to the description on the server and next to the programs when
// installed), so a description can never reach outside the program folder.
// The signature of the whole text lies beside it, with ".sig" added.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

class DescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct UpdateFileEntry {
    std::string name;
    std::string sha256;      // lower-case hex
    std::uint64_t size = 0;
    bool program = false;
};

struct UpdateDescription {
    std::string version;
    double versionNumber = 0;
    std::vector<std::string> notes;
    std::vector<UpdateFileEntry> files;
};

// Largest description the pack reads; a real one is a few hundred bytes.
inline constexpr std::size_t MaxDescriptionSize = 64 * 1024;

// Throws DescriptionError naming the first line that is not understood.
UpdateDescription ParseUpdateDescription(std::string_view text);

// The text form, as the signing tool writes it.
std::string FormatUpdateDescription(const UpdateDescription& description);

// A name that may be installed: letters, digits, ".", "_" and "-", not
// beginning with "." and at most 100 characters.
bool IsInstallableFileName(std::string_view name);

} // namespace mv
