// What the cycles read from a listing line: the name and the size in every
// Unix long form the servers give, and which lines are in no form at all.

#include "client/listing_line.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <gtest/gtest.h>

namespace mv {
namespace {

struct LineCase {
    const char* from;
    std::string line;
    std::string name;
    std::int64_t size;
    bool unix;  // a line of a Unix long listing
};

// Lines as the servers the tests start list them (LIST of one folder,
// taken with curl), then the forms other servers give.
const LineCase kLines[] = {
    {"pyftpdlib", "-rw-r--r--   1 ftptest  ftptest         5 Dec 16 12:14 a.txt", "a.txt", 5, true},
    {"pyftpdlib", "-rw-r--r--   1 ftptest  ftptest     65536 Dec 16 12:14 big.edi", "big.edi", 65536, true},
    {"pyftpdlib", "-rw-r--r--   1 ftptest  ftptest         1 Dec 16 12:14 my file.txt", "my file.txt", 1, true},
    {"pyftpdlib", "-rw-r--r--   1 ftptest  ftptest         4 Jan 02  2020 old.txt", "old.txt", 4, true},
    {"pyftpdlib", "lrwxrwxrwx   1 ftptest  ftptest         5 Dec 16 12:14 link -> a.txt", "link -> a.txt", 5, true},
    {"pyftpdlib", "drwxr-xr-x   2 ftptest  ftptest      4096 Dec 16 12:14 sub", "sub", 4096, true},
    {"vsftpd", "-rw-r--r--    1 1001     1001            5 Dec 16 12:14 a.txt", "a.txt", 5, true},
    {"vsftpd", "-rw-r--r--    1 1001     1001        65536 Dec 16 12:14 big.edi", "big.edi", 65536, true},
    {"vsftpd", "-rw-r--r--    1 1001     1001            1 Dec 16 12:14 my file.txt", "my file.txt", 1, true},
    {"vsftpd", "-rw-r--r--    1 1001     1001            4 Jan 02  2020 old.txt", "old.txt", 4, true},
    {"pure-ftpd", "-rw-r--r--    1 1001       ftptest             5 Dec 16 12:14 a.txt", "a.txt", 5, true},
    {"pure-ftpd", "-rw-r--r--    1 1001       ftptest         65536 Dec 16 12:14 big.edi", "big.edi", 65536, true},
    {"pure-ftpd", "-rw-r--r--    1 1001       ftptest             1 Dec 16 12:14 my file.txt", "my file.txt", 1,
     true},
    {"pure-ftpd", "-rw-r--r--    1 1001       ftptest             4 Jan  2  2020 old.txt", "old.txt", 4, true},
    // No group column, owner by name or by number.
    {"8 columns", "-rw-r--r-- 1 owner 65536 Dec 16 10:00 name", "name", 65536, true},
    {"8 columns", "-rw-r--r-- 1 owner 65536 Dec 16 10:00 my file.txt", "my file.txt", 65536, true},
    {"8 columns", "-rw-r--r-- 1 1001 12 Dec 16 10:00 b.edi", "b.edi", 12, true},
    {"8 columns", "-rw-r--r--  1 owner      215000 Jan  2  2020 old edi.txt ", "old edi.txt ", 215000, true},
    {"no links", "-rw-r--r-- owner group 12 Dec 16 10:00 a.txt", "a.txt", 12, true},
    {"no links, no group", "-rw-r--r-- owner 12 Dec 16 10:00 a.txt", "a.txt", 12, true},
    {"flags column", "-rw-r--r--  1 owner  staff  -  77 Dec 16 10:00 a.txt", "a.txt", 77, true},
    {"attribute mark", "-rw-r--r--+ 1 owner group 9 Dec 16 10:00 a.txt", "a.txt", 9, true},
    // Times with seconds, and ISO dates as `ls --time-style` long-iso and
    // full-iso write them.
    {"seconds", "-rw-r--r-- 1 u g 12 Dec 16 10:00:00 x", "x", 12, true},
    {"seconds", "-rw-r--r--   1 edi      edi        200000 Dec 16 09:05:59 my file.txt", "my file.txt", 200000,
     true},
    {"seconds, 8 columns", "-rw-r--r-- 1 owner 7 Dec 16 10:00:00 out/a b.txt", "a b.txt", 7, true},
    {"long-iso", "-rw-r--r-- 1 u g 12 2025-12-16 10:00 x", "x", 12, true},
    {"long-iso", "-rw-r--r--   1 edi      edi        200000 2025-12-16 10:00 my file.txt", "my file.txt", 200000,
     true},
    {"long-iso, 8 columns", "-rw-r--r-- 1 owner 65536 2025-01-02 23:59 b.edi", "b.edi", 65536, true},
    {"long-iso, seconds", "-rw-r--r-- 1 u g 12 2025-12-16 10:00:00 x y ", "x y ", 12, true},
    {"full-iso", "-rw-r--r-- 1 u g 12 2025-12-16 10:00:00.123456789 +0100 my file.txt", "my file.txt", 12, true},
    {"full-iso", "-rw-r--r-- 1 u g 12 2025-12-16 10:00:00.000000000 -0500 x", "x", 12, true},
    {"long-iso, a name like a date", "-rw-r--r-- 1 u g 5 2025-12-16 10:00 2020-01-01 10:00 x",
     "2020-01-01 10:00 x", 5, true},
    {"long-iso, a name like a zone", "-rw-r--r-- 1 u g 5 2025-12-16 10:00:00 +0100 x", "+0100 x", 5, true},
    // Owners and names that look like parts of a date.
    {"owner Jan, group Dec", "-rw-r--r-- 1 Jan Dec 12 Dec 16 10:00 x.txt", "x.txt", 12, true},
    {"owner 1001, group Jan", "-rw-r--r-- 1 1001 Jan 12 Dec 16 10:00 x.txt", "x.txt", 12, true},
    {"a name like a date", "-rw-r--r-- 1 owner 5 Dec 16 10:00 Jan 1 2020 x", "Jan 1 2020 x", 5, true},
    // A size that is no whole number: the name still comes.
    {"size with a unit", "-rw-r--r-- 1 ftp ftp 67K Dec 16 10:00 a.txt", "a.txt", -1, true},
    {"size too long", "-rw-r--r-- 1 ftp ftp 9999999999999999999 Dec 16 10:00 a.txt", "a.txt", -1, true},
    // Folder parts before the last "/" go.
    {"folder part", "-rw-r--r--   1 0 0 2 Dec 15 09:41 out/a.txt", "a.txt", 2, true},
    {"folder parts", "-rw-r--r-- 1 0 0 2 Dec 15 09:41 /deep/er/b.edi", "b.edi", 2, true},
    {"8 columns, folder part", "-rw-r--r-- 1 o 2 Dec 15 09:41 out/my file.txt", "my file.txt", 2, true},
    {"total line", "total 12", "12", -1, true},
    // No date where one belongs: the ninth field and behind it, its last
    // field when it has fewer; no size.
    {"too short", "-rw-r--r-- short", "short", -1, false},
    {"too short, blank at the end", "-rw-r--r-- a b ", "", -1, false},
    {"empty", "", "", -1, false},
    {"no date", "-rw-r--r-- 1 ftp ftp 12 somewhen a.txt", "a.txt", -1, false},
    {"month 13", "-rw-r--r-- 1 u g 12 2025-13-16 10:00 x", "x", -1, false},
    {"day 0", "-rw-r--r-- 1 u g 12 2025-12-00 10:00 x", "x", -1, false},
    {"ISO date, no time", "-rw-r--r-- 1 u g 12 2025-12-16 x", "x", -1, false},
    {"fraction, no zone", "-rw-r--r-- 1 u g 12 2025-12-16 10:00:00.5 x", "x", -1, false},
    {"fraction after minutes", "-rw-r--r-- 1 u g 12 Dec 16 10:00.5 x", "x", -1, false},
    {"time of one digit", "-rw-r--r-- 1 u g 12 Dec 16 10:0 x", "x", -1, false},
    {"DOS", "12-16-26  10:00AM                12345 name.txt", "name.txt", -1, false},
    {"DOS", "12-16-26  10:00AM       <DIR>          sub", "sub", -1, false},
    {"DOS", "12-16-26  10:00AM  12345 name", "name", -1, false},
};

TEST(ListingLine, NameSizeAndFormOfEveryLine) {
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(std::string(c.from) + ": " + c.line);
        EXPECT_EQ(FileNameFromListing(c.line), c.name);
        EXPECT_EQ(SizeFromListing(c.line), c.size);
        EXPECT_EQ(IsUnixListingLine(c.line), c.unix);
    }
}

// A line as long as a whole listing may be (its bound, 64 MiB) is read in
// one pass: well within a second, where erasing the head at each "/" took
// hours.
TEST(ListingLine, ALineAsLongAsAListingIsReadInOnePass) {
    const std::size_t length = 64u << 20;
    const std::string unix = "-rw-r--r-- 1 o g 5 Dec 16 10:00 ";
    const struct {
        std::string line;
        std::string name;
        std::int64_t size;
        bool unix;
    } cases[] = {
        {unix + std::string(length, '/') + "a.txt", "a.txt", 5, true},
        {"-" + std::string(length, '/'), "", -1, false},
        {"-" + std::string(length, ' ') + "x", "x", -1, false},
        {unix + std::string(length, 'n'), std::string(length, 'n'), 5, true},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const bool sameName = FileNameFromListing(c.line) == c.name;
        const std::int64_t size = SizeFromListing(c.line);
        const bool unixLine = IsUnixListingLine(c.line);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(sameName) << c.line.substr(0, 40);
        EXPECT_EQ(size, c.size) << c.line.substr(0, 40);
        EXPECT_EQ(unixLine, c.unix) << c.line.substr(0, 40);
        EXPECT_LT(took, std::chrono::seconds(30)) << c.line.substr(0, 40);
    }
}

} // namespace
} // namespace mv
