/*
 * Tests FtpReplyReader, which is fed control-connection bytes in pieces and hands back whole
 * replies through TakeReply, and the helpers that parse PASV, SIZE and PWD replies and build PORT
 * commands. The split into replies must not depend on where the pieces break, whether lines end in
 * CR LF or a bare LF, or how long a single reply runs. The reader enforces three bounds,
 * kMaxLineLength, kMaxReplyBytes and kMaxReplyLines; input just inside them is accepted and input
 * past them throws EFtpProtocolError, as does any line without a valid three-digit code. The
 * parsing helpers are checked on edge cases: odd PASV spacing, sizes above 4 GB, and doubled
 * quotes in PWD paths.
 */
#include "platform/ftp/ftp_reply.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace mv {
namespace {

// substr clamps the last piece, so a stream not divisible by piece ends with a shorter one; every
// finished reply is drained after each piece.
std::vector<FtpReply> ReadAll(FtpReplyReader& reader, std::string_view bytes, std::size_t piece) {
    std::vector<FtpReply> replies;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        reader.Feed(bytes.substr(at, piece));
        while (auto r = reader.TakeReply()) replies.push_back(*r);
    }
    return replies;
}

// As the client reads the control connection: pieces of at most 4096
// bytes and never more than the reader has room for, each reply taken as
// soon as it is whole.
std::vector<FtpReply> ReadAsTheClientDoes(FtpReplyReader& reader, std::string_view bytes) {
    std::vector<FtpReply> replies;
    while (!bytes.empty()) {
        // Never feeds more than Room(), so the bound tests below reach the reader's limits the
        // same way the client would, not through one oversized Feed.
        const std::size_t piece = std::min({bytes.size(), std::size_t(4096), reader.Room()});
        reader.Feed(bytes.substr(0, piece));
        bytes.remove_prefix(piece);
        while (auto r = reader.TakeReply()) replies.push_back(*r);
    }
    return replies;
}

TEST(FtpReplyReader, SplitsRepliesWhateverTheChunksAre) {
    // Five replies. The line starting with a space is a continuation of the 220 reply even though
    // " 230" follows, and the last reply's line runs past the 4096-byte pieces.
    const std::string stream =
        "220-Welcome\r\n"
        "220-second line\r\n"
        " 230 a line inside that only looks like a code\r\n"
        "220 ready\r\n"
        "331 Password required\n"          // bare LF
        "150-Accepted\r\n150 97.7 kbytes\r\n"
        "200\r\n"                           // code only
        "250 " + std::string(17000, 'w') + "\r\n";   // a CWD that tells a lot
    // Pieces of 1, 3 and 7 split codes and CR LF pairs across feeds; stream.size() feeds
    // everything at once.
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7), std::size_t(4096), stream.size()}) {
        SCOPED_TRACE(piece);
        FtpReplyReader reader;
        auto replies = ReadAll(reader, stream, piece);
        ASSERT_EQ(replies.size(), 5u);
        EXPECT_EQ(replies[0].Code, 220);
        // Three continuation lines plus the closing "220 ready" make four.
        EXPECT_EQ(replies[0].Lines.size(), 4u);
        EXPECT_EQ(replies[0].LastText(), "ready");
        EXPECT_EQ(replies[1].Code, 331);
        EXPECT_EQ(replies[1].LastLine(), "331 Password required");
        EXPECT_EQ(replies[2].Code, 150);
        EXPECT_EQ(replies[2].LastText(), "97.7 kbytes");
        EXPECT_EQ(replies[3].Code, 200);
        EXPECT_EQ(replies[3].LastText(), "");
        EXPECT_EQ(replies[4].Code, 250);
        EXPECT_EQ(replies[4].LastText(), std::string(17000, 'w'));
        // After the last reply is taken, no partial data may remain buffered.
        EXPECT_TRUE(reader.Empty());
    }
}

// The longest line and the largest reply the reader takes, read as the
// client reads them, with a reply behind each.
TEST(FtpReplyReader, TakesLinesAndRepliesUpToTheirBounds) {
    // With the "250 " prefix the line holds exactly kMaxLineLength characters before its line end.
    const std::string longest(FtpReplyReader::kMaxLineLength - 4, 'x');
    std::string largest = "220-start\r\n";
    const std::string line = "220-" + std::string(8000, 'b') + "\r\n";
    while (largest.size() + line.size() + 9 <= FtpReplyReader::kMaxReplyBytes) largest += line;
    largest += "220 " + std::string(FtpReplyReader::kMaxReplyBytes - largest.size() - 6, 'e') + "\r\n";
    ASSERT_EQ(largest.size(), FtpReplyReader::kMaxReplyBytes);
    const struct {
        const char* name;
        std::string bytes;
        std::size_t lines;
    } cases[] = {
        {"longest line, CR LF", "250 " + longest + "\r\n", 1},
        {"longest line, LF", "250 " + longest + "\n", 1},
        {"largest reply", largest, static_cast<std::size_t>(std::count(largest.begin(), largest.end(), '\n'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FtpReplyReader reader;
        // The trailing "200 next" shows the reader stays in step after a reply at its bound.
        auto replies = ReadAsTheClientDoes(reader, c.bytes + "200 next\r\n");
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[0].Lines.size(), c.lines);
        EXPECT_EQ(replies[1].LastLine(), "200 next");
        EXPECT_TRUE(reader.Empty());
    }
}

TEST(FtpReplyReader, MultiLineEndsOnlyOnItsOwnCode) {
    FtpReplyReader reader;
    // Neither a line with another code nor "226-" ends the reply; it stays open until "226 "
    // arrives, giving four lines.
    reader.Feed("226-done\r\n150 other code\r\n226-still going\r\n");
    EXPECT_FALSE(reader.TakeReply());
    reader.Feed("226 end\r\n");
    auto reply = reader.TakeReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Lines.size(), 4u);
}

// Each case checks only the start of the error text. The binary case expects the non-printable
// bytes to appear as '?' in the message.
TEST(FtpReplyReader, GarbledAndOverlongInputGivesAClearError) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"no code", "hello there\r\n", "Invalid reply from the FTP server: \"hello there\""},
        {"two digits", "22 x\r\n", "Invalid reply from the FTP server"},
        {"code 600", "600 x\r\n", "Invalid reply from the FTP server"},
        {"binary", std::string("\x01\xff\x00zz\r\n", 7), "Invalid reply from the FTP server: \"???zz\""},
        {"overlong with LF", std::string(FtpReplyReader::kMaxLineLength + 1, 'a') + "\r\n",
         "Reply line from the FTP server is too long."},
        {"overlong without LF", "220 " + std::string(FtpReplyReader::kMaxLineLength, 'a'),
         "Reply line from the FTP server is too long."},
        {"overlong, LF only", "220 " + std::string(FtpReplyReader::kMaxLineLength - 3, 'a') + "\n",
         "Reply line from the FTP server is too long."},
        {"reply too long", [] {
             std::string bytes;
             // Every line is a "220-" continuation, so the reply never closes and only the byte
             // bound can end it.
             const std::string line = "220-" + std::string(10000, 'r') + "\r\n";
             while (bytes.size() <= FtpReplyReader::kMaxReplyBytes) bytes += line;
             return bytes;
         }(),
         "Reply from the FTP server is too long."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FtpReplyReader reader;
        try {
            ReadAsTheClientDoes(reader, c.bytes);
            FAIL() << "accepted";
        } catch (const EFtpProtocolError& e) {
            // rfind with position 0 matches only at the start, so this is a prefix test.
            EXPECT_EQ(std::string(e.what()).rfind(c.text, 0), 0u) << e.what();
        }
    }
}

TEST(FtpReplyReader, EndlessMultiLineReplyIsCut) {
    FtpReplyReader reader;
    reader.Feed("220-start\r\n");
    EXPECT_THROW(
        for (std::size_t i = 0; i <= FtpReplyReader::kMaxReplyLines; ++i) {
            reader.Feed("220-more\r\n");
            reader.TakeReply();
        },
        EFtpProtocolError);
}

// The port is p1 × 256 + p2, e.g. (195,80) gives 50000 and (4,1) gives 1025; the parentheses and
// spaces around numbers are optional.
TEST(FtpReplyParsing, PasvReply) {
    struct Case {
        const char* line;
        const char* host;
        int port;
    } good[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80).", "127.0.0.1", 195 * 256 + 80},
        {"227 Entering passive mode (10,1,2,3,0,21)", "10.1.2.3", 21},
        {"227 Entering Passive Mode 127,0,0,1,4,1", "127.0.0.1", 1025},
        {"227 =192,168,0,9,255,255.", "192.168.0.9", 65535},
        {"227 ok ( 127, 0, 0, 1, 1, 2 )", "127.0.0.1", 258},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.line);
        PasvAddress a = ParsePasvReply(c.line);
        EXPECT_EQ(a.Host, c.host);
        EXPECT_EQ(a.Port, c.port);
    }
    // Rejected: no numbers, an empty list, five or seven fields, a field above 255, non-digits,
    // port 0, a negative field and an empty field.
    for (const char* bad : {"227 Entering Passive Mode", "227 Entering Passive Mode ()", "227 (127,0,0,1,4)",
                            "227 (127,0,0,1,4,1,9)", "227 (127,0,0,1,256,1)", "227 (a,b,c,d,e,f)",
                            "227 (127,0,0,1,0,0)", "227 (-1,0,0,1,4,1)", "227 (127,0,0,1,,1)"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParsePasvReply(bad), EFtpProtocolError);
    }
}

TEST(FtpReplyParsing, PortCommandSizeAndPwd) {
    // 50000 splits as 195 × 256 + 80.
    EXPECT_EQ(MakePortCommand("127.0.0.1", 50000), "PORT 127,0,0,1,195,80");

    auto reply = [](int code, std::string line) { return FtpReply{code, {std::move(line)}}; };
    EXPECT_EQ(ParseSizeReply(reply(213, "213 1234")), 1234);
    EXPECT_EQ(ParseSizeReply(reply(213, "213 0")), 0);
    // 8589934592 is 2^33, so the size must be read into 64 bits.
    EXPECT_EQ(ParseSizeReply(reply(213, "213 8589934592")), 8589934592LL);   // above 4 GB
    // A non-213 code, trailing junk, a missing number and an overflowing number all give -1
    // instead of throwing.
    EXPECT_EQ(ParseSizeReply(reply(550, "550 /x is not retrievable.")), -1);
    EXPECT_EQ(ParseSizeReply(reply(213, "213 12a")), -1);
    EXPECT_EQ(ParseSizeReply(reply(213, "213")), -1);
    EXPECT_EQ(ParseSizeReply(reply(213, "213 99999999999999999999999")), -1);

    // The path is the quoted text; a doubled quote inside stands for one quote, and a reply with
    // no quotes gives "".
    EXPECT_EQ(ParsePwdReply("257 \"/\" is the current directory."), "/");
    EXPECT_EQ(ParsePwdReply("257 \"/out dir\" created"), "/out dir");
    EXPECT_EQ(ParsePwdReply("257 no quotes here"), "");
    EXPECT_EQ(ParsePwdReply("257 \"/a \"\"b\"\" c\" created."), "/a \"b\" c");
    // After "/" come five quotes: two doubled pairs give two quotes and the fifth closes the path.
    EXPECT_EQ(ParsePwdReply("257 \"/\"\"\"\"\" is here"), "/\"\"");
    EXPECT_EQ(ParsePwdReply("257 \"/end\"\""), "/end\"");
    // An unclosed quote takes the rest of the line as the path.
    EXPECT_EQ(ParsePwdReply("257 \"/open"), "/open");
}

} // namespace
} // namespace mv
