#include "client/listing_line.h"

#include <algorithm>

namespace mv {

std::int64_t SizeFromListing(const std::string& line) {
    std::size_t start = 0;
    for (int field = 0; field < 4; ++field) {
        start = line.find(' ', start);
        if (start == std::string::npos) return -1;
        start = line.find_first_not_of(' ', start);
        if (start == std::string::npos) return -1;
    }
    const std::size_t end = std::min(line.find(' ', start), line.size());
    const std::string digits = line.substr(start, end - start);
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(digits);
}

std::string FileNameFromListing(const std::string& line) {
    std::string text = line;
    for (int field = 0; field < 8; ++field) {
        auto blank = text.find(' ');
        if (blank != std::string::npos) text.erase(0, blank + 1);
        auto first = text.find_first_not_of(' ');
        text.erase(0, first == std::string::npos ? text.size() : first);
    }
    while (true) {
        auto slash = text.find('/');
        if (slash == std::string::npos) break;
        text.erase(0, slash + 1);
    }
    return text;
}

} // namespace mv
