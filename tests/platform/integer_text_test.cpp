/*
 * Checks that StrToInt reads signed decimal and three hex spellings ($, 0x or x, either case) up
 * to both ends of the 32-bit signed range. Every other text, including values one past either end,
 * must throw EConvertError, whose message quotes the text.
 */
#include "platform/integer_text.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

TEST(StrToInt, ReadsSignedDecimalAndHexForms) {
    // The minimum is written as -2147483647 - 1 because 2147483648 on its own is not an int
    // literal, so negating it would not give an int.
    const std::pair<const char*, int> cases[] = {
        {"0", 0},          {"21", 21},        {"-5", -5},           {"+7", 7},
        {"$1F", 31},       {"0x1f", 31},      {"0X1F", 31},         {"x10", 16},
        {"X10", 16},       {"-$10", -16},     {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},     {"$7FFFFFFF", 2147483647},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(StrToInt(text), value) << text;
}

TEST(StrToInt, RefusesEverythingElseWithTheConversionText) {
    for (const char* text : {"", " 21", "21 ", "21a", "abc", "-", "$", "0x", "--5", "$-5",
                             "1.5", "2147483648", "-2147483649", "$80000000", "99999999999999999999"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
        }
    }
}

} // namespace
} // namespace mv
