#pragma once
// What a server sends of a file in ASCII, for tests that check the client
// against each kind of server.

#include <string>

namespace mv::test {

// `text` as an ASCII download brings it from a server that puts a CR before
// every LF (`everyLf`), or only before each LF that has none.
inline std::string WithCrs(const std::string& text, bool everyLf) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (everyLf || i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

} // namespace mv::test
