#include "platform/float_text.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

TEST(StrToFloat, DecimalNumbersWithAPoint) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"10", 10}, {"2.5", 2.5}, {" 0.4 ", 0.4}, {"-3", -3}, {"+7", 7}, {".5", 0.5}, {"5.", 5}, {"1e2", 100},
                 {"1.5E-1", 0.15}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(StrToFloat(c.text), c.value) << c.text;
}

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

TEST(RoundHalfToEven, HalvesGoToTheEvenNeighbour) {
    struct Case {
        double value;
        long long rounded;
    } cases[] = {{2.5, 2}, {3.5, 4}, {0.5, 0}, {0.4, 0}, {0.6, 1}, {10, 10}, {-0.5, 0}, {-1.5, -2}, {-2.6, -3}};
    for (const auto& c : cases) EXPECT_EQ(RoundHalfToEven(c.value), c.rounded) << c.value;
}

} // namespace
} // namespace mv
