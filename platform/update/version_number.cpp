/*
 * Trims blanks, drops one leading "+" and accepts only digits and points after an optional "-".
 * from_chars then parses the whole text in fixed form, and leftover characters reject it.
 */
#include "platform/update/version_number.h"

#include <charconv>
#include <string_view>

namespace mv {

std::optional<double> ParseVersionNumber(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    const auto last = text.find_last_not_of(" \t");
    text = text.substr(first, last - first + 1);
    // A lone "+" leaves nothing and gives no number.
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Only digits with at most one point: from_chars would also take "inf" and "nan".
    const auto body = text.substr(text.front() == '-' ? 1 : 0);
    // "1.2.3" passes this filter, but from_chars stops at the second point and the end check
    // rejects it.
    if (body.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                     std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace mv
