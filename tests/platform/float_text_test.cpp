/*
 * Checks StrToFloat, which accepts only plain decimal text and otherwise throws
 * EFloatConvertError, and the two double-to-long-long roundings. The roundings differ only on
 * exact halves, and both clamp values out of range to the nearer bound.
 */
#include "platform/float_text.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace mv {
namespace {

// Spaces around the number, a bare leading or trailing point, a plus sign and either case of
// exponent letter are all accepted.
TEST(StrToFloat, DecimalNumbersWithAPoint) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"10", 10}, {"2.5", 2.5}, {" 0.4 ", 0.4}, {"-3", -3}, {"+7", 7}, {".5", 0.5}, {"5.", 5}, {"1e2", 100},
                 {"1.5E-1", 0.15}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(StrToFloat(c.text), c.value) << c.text;
}

// The message quotes the input as given, so the empty case expects two quotes side by side; 1e999
// fails because it overflows double.
TEST(StrToFloat, AnythingElseRaisesTheConversionError) {
    for (const char* text : {"", " ", "abc", "2,5", "1.2.3", "10 min", "1 000", "inf", "nan", "0x10", "e5", ".", "1e",
                             "--1", "1e999"}) {
        try {
            StrToFloat(text);
            ADD_FAILURE() << "accepted [" << text << "]";
        } catch (const EFloatConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid floating point value");
        }
    }
}

// -0.5 gives 0 and -1.5 gives -2, so the even neighbour is chosen for negative halves as well.
TEST(RoundHalfToEven, HalvesGoToTheEvenNeighbour) {
    struct Case {
        double value;
        long long rounded;
    } cases[] = {{2.5, 2}, {3.5, 4}, {0.5, 0}, {0.4, 0}, {0.6, 1}, {10, 10}, {-0.5, 0}, {-1.5, -2}, {-2.6, -3}};
    for (const auto& c : cases) EXPECT_EQ(RoundHalfToEven(c.value), c.rounded) << c.value;
}

// Beyond long long's range a value is held at the nearer bound: converting
// it as it is would be undefined (the sanitizer build reports it).
TEST(RoundingToWholeNumbers, ValuesBeyondTheRangeAreHeldAtItsBounds) {
    // 9.3e18 and 2^63 lie above the maximum of about 9.22e18 and clamp. 9.2e18 is exact in double
    // and inside the range, so it converts unchanged. NaN maps to 0.
    constexpr long long max = std::numeric_limits<long long>::max(), min = std::numeric_limits<long long>::min();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        long long rounded;
    } cases[] = {{1e20, max}, {-1e20, min}, {9.3e18, max}, {-9.3e18, min}, {9223372036854775808.0, max},
                 {-9223372036854775808.0, min}, {9.2e18, 9200000000000000000LL}, {1.7e308, max}, {inf, max},
                 {-inf, min}, {std::nan(""), 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(RoundHalfToEven(c.value), c.rounded) << c.value;
        EXPECT_EQ(RoundHalfAwayFromZero(c.value), c.rounded) << c.value;
    }
}

// -2.5 gives -3 here, where half-to-even gives -2.
TEST(RoundHalfAwayFromZero, HalvesGoAwayFromZero) {
    struct Case {
        double value;
        long long rounded;
    } cases[] = {{2.5, 3}, {3.5, 4}, {0.5, 1}, {0.4, 0}, {-0.5, -1}, {-2.5, -3}, {-2.4, -2}};
    for (const auto& c : cases) EXPECT_EQ(RoundHalfAwayFromZero(c.value), c.rounded) << c.value;
}

} // namespace
} // namespace mv
