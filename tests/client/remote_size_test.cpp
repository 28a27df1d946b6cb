#include "client/remote_size.h"

#include "platform/ftp/ftp_reply.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

FtpReply Reply(std::vector<std::string> lines) { return FtpReply{150, std::move(lines)}; }

// The size in the reply that opens a download, as servers write it; a
// reply without one, or with one that is no whole number of bytes, names
// none.
TEST(SizeFromOpeningReply, TakesTheBytesInBracketsOfTheLastLineThatHasThem) {
    struct Case {
        std::vector<std::string> lines;
        std::int64_t size;
    } cases[] = {
        {{"150 Opening BINARY mode data connection for order.edi (67 bytes)."}, 67},
        {{"150 Opening ASCII mode data connection for my (1) file.txt (120000 bytes)"}, 120000},
        {{"150 Opening BINARY mode data connection for big (5368709120 Bytes)."}, 5368709120},
        {{"150 Opening BINARY mode data connection for empty (0 bytes)."}, 0},
        {{"150-Accepted data connection", "150 97.7 kbytes to download"}, -1},
        {{"150-Opening data connection for a (12 bytes)", "150 Here it comes"}, 12},
        {{"125 Data connection already open. Transfer starting."}, -1},
        {{"150 File status okay. About to open data connection."}, -1},
        {{"150 Opening data connection for x (-5 bytes)."}, -1},
        {{"150 Opening data connection for x (12k bytes)."}, -1},
        {{"150 Opening data connection for x ( bytes)."}, -1},
        {{"150 Opening data connection for x (99999999999999999999 bytes)."}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(SizeFromOpeningReply(Reply(c.lines)), c.size) << c.lines.back();
}

} // namespace
} // namespace mv
