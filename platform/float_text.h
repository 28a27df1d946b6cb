#pragma once
// Decimal numbers read from texts the user wrote (the cycle interval in
// minutes), with the conversion error the old platform showed for them.

#include <stdexcept>
#include <string_view>

namespace mv {

// What() is "'<text>' is not a valid floating point value".
class EFloatConvertError : public std::runtime_error {
public:
    explicit EFloatConvertError(std::string_view text);
};

// Blanks around the number, an optional sign, digits with at most one
// decimal point ("10", "2.5", ".5", "5."), an optional exponent ("1e3").
// The point is the only decimal separator, whatever the locale; no
// thousands separators. Anything else, the empty text included, raises
// EFloatConvertError.
double StrToFloat(std::string_view text);

// The nearest whole number, a half going to the even neighbour (2.5 -> 2,
// 3.5 -> 4, -0.5 -> 0). A value beyond the range of long long is held at
// the nearer bound (1e20 -> LLONG_MAX), never converted out of range; NaN
// gives 0.
long long RoundHalfToEven(double value);

// The nearest whole number, a half going away from zero (2.5 -> 3,
// -2.5 -> -3), held at the bounds of long long as RoundHalfToEven is.
long long RoundHalfAwayFromZero(double value);

} // namespace mv
