/*
 * Turns text a user wrote into a 32-bit int, raising EConvertError that quotes the text on any
 * malformed or out-of-range input. StrToIntAfterBlanks skips leading blanks and tabs and then
 * relies on StrToInt, and ClampedTimes multiplies time limits without wrapping.
 */
#include "platform/integer_text.h"

#include <charconv>
#include <cstdint>

namespace mv {

EConvertError::EConvertError(std::string_view text)
    : std::runtime_error("'" + std::string(text) + "' is not a valid integer value") {}

int StrToInt(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    // The sign comes before the base prefix, so "-$1F" gives -31 but "$-1F" fails.
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (!digits.empty() && digits.front() == '$') {
        base = 16;
        digits.remove_prefix(1);
    } else if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    } else if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    // from_chars takes no sign of its own here, so "--5" and "$-5" fail below.
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') throw EConvertError(text);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) throw EConvertError(text);
    // Negating after parsing lets "-2147483648" reach INT32_MIN, while "2147483648" fails the
    // range check.
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) throw EConvertError(text);
    return static_cast<int>(value);
}

int ClampedTimes(int factor, int value) {
    // A 64-bit product of two ints cannot overflow, so 100000 x 100000 = 10^10 clamps cleanly to
    // INT32_MAX.
    const std::int64_t product = static_cast<std::int64_t>(factor) * value;
    if (product > INT32_MAX) return INT32_MAX;
    if (product < INT32_MIN) return INT32_MIN;
    return static_cast<int>(product);
}

int StrToIntAfterBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    try {
        return StrToInt(first == std::string_view::npos ? std::string_view{} : text.substr(first));
    } catch (const EConvertError&) {
        // Rethrowing makes the message quote the full text, blanks included: "  x" names "  x",
        // not "x".
        throw EConvertError(text);
    }
}

} // namespace mv
