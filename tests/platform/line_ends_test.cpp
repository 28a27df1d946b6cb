#include "platform/line_ends.h"
#include "tests/support/ascii_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A stream of `text` in chunks of at most `chunk` bytes.
ByteSource Chunked(const std::string& text, std::size_t chunk) {
    return [text, chunk, at = std::size_t{0}](char* into, std::size_t most) mutable {
        const std::size_t n = std::min({chunk, most, text.size() - at});
        text.copy(into, n, at);
        at += n;
        return n;
    };
}

bool Converts(const std::string& original, const std::string& converted, std::size_t chunk = 1 << 20) {
    return IsCrBeforeLfConversion(Chunked(original, chunk), Chunked(converted, chunk));
}

// Every line-end form arrives whole from each kind of server, however the
// streams are cut into buffers; no copy cut short at any byte, and none with
// anything else changed, is one.
TEST(IsCrBeforeLfConversion, TakesEveryWholeConversionAndNoCutOrOtherChange) {
    const std::string mixed = "00:A\r\n10:lf\n10:crlf\r\n\n\r\n99:end\n";
    const std::vector<std::string> originals = {
        "", "no line end", "\n", "\r", "\r\n", "\r\r\n", "\n\r", "lf\nlf\n", "crlf\r\ncrlf\r\n",
        mixed, mixed + "last line", mixed + "lone CR at the end\r", std::string(70000, 'x') + "\n\r\n" + mixed,
    };
    for (const std::string& original : originals) {
        SCOPED_TRACE(testing::PrintToString(original));
        for (const std::string& whole : {original, test::WithCrs(original, true), test::WithCrs(original, false)}) {
            for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
                EXPECT_TRUE(Converts(original, whole, chunk)) << testing::PrintToString(whole) << " " << chunk;
            }
            for (std::size_t cut = whole.size() > 200 ? whole.size() - 200 : 0; cut < whole.size(); ++cut)
                EXPECT_FALSE(Converts(original, whole.substr(0, cut))) << cut;
            EXPECT_FALSE(Converts(original, whole + "x"));
            EXPECT_FALSE(Converts(original, whole + "\r"));
            EXPECT_FALSE(Converts(original, whole + "\n"));
        }
    }
    // Some LFs of a server's copy without their CR: still its bytes.
    EXPECT_TRUE(Converts("a\nb\nc\r\n", "a\r\nb\nc\r\r\n"));
    // A CR where no LF follows, a CR taken away, another byte.
    EXPECT_FALSE(Converts("ab\n", "a\rb\r\n"));
    EXPECT_FALSE(Converts("a\r\n", "a\n"));
    EXPECT_FALSE(Converts("a\rb", "ab"));
    EXPECT_FALSE(Converts("a\nb", "a\r\nc"));
    EXPECT_FALSE(Converts("a\nb", "a\r\r\nb"));
}

} // namespace
} // namespace mv
