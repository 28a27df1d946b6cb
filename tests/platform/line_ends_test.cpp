#include "platform/line_ends.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mv {
namespace {

// The same counts however the stream is cut into chunks: a CR LF whose CR
// ends one chunk and whose LF starts the next is one pair.
TEST(LineEndCount, CountsPairsAndLoneLfsAcrossChunks) {
    struct Case {
        std::vector<std::string> chunks;
        std::int64_t pairs, lone;
        bool endsInCr;
    } cases[] = {
        {{}, 0, 0, false},
        {{"", ""}, 0, 0, false},
        {{"a\nb\r\nc"}, 1, 1, false},
        {{"\n\n\r\n"}, 1, 2, false},
        {{"a\r", "\nb"}, 1, 0, false},
        {{"a\r", "", "\n"}, 1, 0, false},
        {{"a\r", "b\n"}, 0, 1, false},
        {{"a\r\n", "\n"}, 1, 1, false},
        {{"x\r\nx\r"}, 1, 0, true},
        {{"x\r\n", "\r"}, 1, 0, true},
        {{"\r\r\n"}, 1, 0, false},
        {{"\r", "\r", "\n", "\n"}, 1, 1, false},
    };
    for (const Case& c : cases) {
        LineEndCount count;
        std::string shown;
        for (const std::string& chunk : c.chunks) {
            count.Add(chunk);
            shown += "[" + chunk + "]";
        }
        EXPECT_EQ(count.CrLfPairs(), c.pairs) << shown;
        EXPECT_EQ(count.LoneLfs(), c.lone) << shown;
        EXPECT_EQ(count.EndsInCr(), c.endsInCr) << shown;
    }
}

} // namespace
} // namespace mv
