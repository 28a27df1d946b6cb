/*
 * Each function rewrites its own copy of the text byte by byte and returns it: case changes of
 * ASCII letters only, the first CR LF turned into one blank, and control bytes masked as "?".
 */
#include "platform/ascii_text.h"

namespace mv {

std::string UpperCaseAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string LowerCaseAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string FirstLineBreakToBlank(std::string text) {
    // Only the first CR LF is replaced; text without one comes back unchanged.
    if (auto at = text.find("\r\n"); at != std::string::npos) text.replace(at, 2, " ");
    return text;
}

std::string PrintableName(std::string name) {
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return name;
}

} // namespace mv
