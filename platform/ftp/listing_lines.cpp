#include "platform/ftp/listing_lines.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace mv {

namespace {

// Calls line(start, length) for each line of `text` that is not empty once
// the CR before its LF is gone.
template <typename Line>
void ForEachLine(const std::string& text, Line line) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string::npos ? text.size() : lf;
        std::size_t length = end - start;
        if (length > 0 && text[end - 1] == '\r') --length;
        if (length > 0) line(start, length);
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
}

} // namespace

ListingLines::ListingLines(std::string text) : text_(std::move(text)) {
    if (text_.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("The listing is too long to be kept.");
    std::size_t count = 0;
    ForEachLine(text_, [&](std::size_t, std::size_t) { ++count; });
    ends_.reserve(count);
    // Each line moves to the front, over what went before it: the bytes
    // already passed are never needed again.
    std::size_t kept = 0;
    ForEachLine(text_, [&](std::size_t start, std::size_t length) {
        std::memmove(text_.data() + kept, text_.data() + start, length);
        kept += length;
        ends_.push_back(static_cast<std::uint32_t>(kept));
    });
    text_.resize(kept);
    text_.shrink_to_fit();
}

std::string_view ListingLines::operator[](std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
}

} // namespace mv
