#include "platform/float_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace mv {

EFloatConvertError::EFloatConvertError(std::string_view text)
    : std::runtime_error("'" + std::string(text) + "' is not a valid floating point value") {}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number's own characters match the accepted form exactly, so that
// from_chars cannot take a form of its own ("inf", "nan", hex floats).
bool HasDecimalForm(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < s.size() && IsDigit(s[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == s.size();
}

} // namespace

double StrToFloat(std::string_view text) {
    std::string_view s = text;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (!HasDecimalForm(s)) throw EFloatConvertError(text);
    const bool negative = s.front() == '-';
    if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) throw EFloatConvertError(text);
    return negative ? -value : value;
}

namespace {

// A whole-numbered double as a long long. 2^63 is the first double above
// LLONG_MAX, and -2^63 is LLONG_MIN itself; converting anything outside
// would be undefined.
long long HeldInRange(double whole) {
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (std::isnan(whole)) return 0;
    if (whole >= limit) return std::numeric_limits<long long>::max();
    if (whole < -limit) return std::numeric_limits<long long>::min();
    return static_cast<long long>(whole);
}

} // namespace

long long RoundHalfToEven(double value) {
    const double below = std::floor(value);
    const double rest = value - below;
    double rounded = below;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(below, 2.0) != 0.0)) rounded = below + 1;
    return HeldInRange(rounded);
}

long long RoundHalfAwayFromZero(double value) { return HeldInRange(std::round(value)); }

} // namespace mv
