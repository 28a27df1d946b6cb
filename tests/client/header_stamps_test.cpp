/*
 * Tests the three header rewrites and how they replace files. AddCnc102Head adds a timed header
 * line and a "99:n'" trailer, ReplacePremftParties puts "SND" and "ZEMRA" into fields four and
 * five of a PREMFT header, and JoinEdifactLines drops every line break. StampTest gives each test
 * a fresh temporary folder, a Client whose log goes to a RecordingView, and helpers to write, read
 * and list files. The tests check exact outputs, equality of the block-by-block rewrites at block
 * edges, the effects of a kill or a failed write (using fork, the .~work folder and size limits),
 * and bounded memory on 256 MiB files, with children reporting through exit codes or a pipe.
 */
#include "client/header_stamps.h"

#include "client/client.h"
#include "client/file_classification.h"
#include "client/logs.h"

#include "tests/support/peak_memory.h"
#include "tests/support/tmpfs_mount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mv {
namespace {

namespace fs = std::filesystem;

// Keeps each log line whole, time stamp included, so tests cut LogTimeStamp().size() bytes off
// before comparing.
struct RecordingView : ClientView {
    std::vector<std::string> lines;
    void AddLogLine(const std::string& line) override { lines.push_back(line); }
};

class StampTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array; the
        // appended "/" lets names be concatenated directly.
        char pattern[] = "/tmp/mv-stamps-XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
        client = std::make_unique<Client>(folder, &view);
    }
    // remove_all also clears any .~work folder and stamp files that killed children leave behind.
    void TearDown() override { fs::remove_all(folder); }

    std::string Write(const std::string& name, const std::string& bytes) {
        // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
        // and the file closed before the path is returned.
        std::ofstream(folder + name, std::ios::binary) << bytes;
        return folder + name;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Every name in the folder (or a folder below it), hidden ones included.
    std::vector<std::string> Names(const std::string& below = "") const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder + below)) names.push_back(entry.path().filename());
        // Sorted so that comparisons with expected vectors do not depend on directory order; the
        // iterator never yields "." or "..".
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string folder;
    RecordingView view;
    std::unique_ptr<Client> client;
};

// The header only carries minutes, so tests call this before and after a rewrite and accept either
// result, covering a minute change during the call.
std::string HeaderNow(const std::string& sender) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Cnc102HeaderRecord(sender, local);
}

TEST(Cnc102HeaderRecord, CarriesTheLocalTimeToTheMinute) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    // tm_mon counts from zero and tm_year from 1900, so this is March 2024; the 59 seconds are
    // dropped, not rounded, giving 202403051437.
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 37;
    t.tm_sec = 59;
    EXPECT_EQ(Cnc102HeaderRecord("3300", t), "00:CNC102:CNC102:9:3300:CUSTOM:202403051437:CNNGB'");
}

TEST_F(StampTest, Cnc102HeadAndTrailerCountTheKeptLines) {
    struct Case {
        std::string content, body;
    } cases[] = {
        {"a'\r\n\r\nb'\nc'", "a'\r\nb'\r\nc'\r\n99:5'\r\n"},
        {"", "99:2'\r\n"},
        {"\r\n\n\r", "99:2'\r\n"},
        {"un lower'\rx'\r\n", "un lower'\r\nx'\r\n99:4'\r\n"},
        {" \r\n0:", " \r\n0:\r\n99:4'\r\n"},
    };
    for (const auto& c : cases) {
        const std::string path = Write("cnc.txt", c.content);
        view.lines.clear();
        const std::string before = HeaderNow("SND");
        // On success exactly one INFO line is logged, naming the path.
        AddCnc102Head(path, "SND", client->Log);
        const std::string after = HeaderNow("SND");
        const std::string text = Read(path);
        EXPECT_TRUE(text == before + "\r\n" + c.body || text == after + "\r\n" + c.body) << text;
        ASSERT_EQ(view.lines.size(), 1u);
        EXPECT_EQ(view.lines[0].substr(LogTimeStamp().size()), "INFO:File->" + path + " Add File Head Successfully!");
    }
    // No stamp file or .~work folder is left after successful rewrites.
    EXPECT_EQ(Names(), std::vector<std::string>{"cnc.txt"});
}

TEST_F(StampTest, Cnc102FilesWithTheirHeaderStayUntouched) {
    // Here files opening "00" or "UN" are left byte for byte, and nothing is logged. In the
    // blockwise table, "0#" and "U#N" do get stamped.
    for (const std::string content : {"00:CNC102:x'\n\n", "0012\r\n", "UNB+x'", "UN"}) {
        const std::string path = Write("cnc.txt", content);
        AddCnc102Head(path, "SND", client->Log);
        EXPECT_EQ(Read(path), content);
    }
    EXPECT_TRUE(view.lines.empty());
}

TEST_F(StampTest, PremftPartiesReplaceFieldsFourAndFiveOnly) {
    struct Case {
        std::string content, expected;
    } cases[] = {
        {"00:PREMFT:x:9:ABC:DEF:20240305'\n01:a'\r\n\r\n02:b'", "00:PREMFT:x:9:SND:ZEMRA:20240305'\r\n01:a'\r\n\r\n02:b'\r\n"},
        {"00:PREMFT:MFT:9:MFT:DEF'", "00:PREMFT:MFT:9:SND:ZEMRA'\r\n"},
        {"00:PREMFT:x:9::", "00:PREMFT:x:9:SND:ZEMRA\r\n"},
        {"00:PREMFT:x:9:A:B:C:", "00:PREMFT:x:9:SND:ZEMRA:C:\r\n"},
        {"00:PREMFT:x:9:A:B''", "00:PREMFT:x:9:SND:ZEMRA'\r\n"},
    };
    for (const auto& c : cases) {
        const std::string path = Write("p.txt", c.content);
        EXPECT_TRUE(ReplacePremftParties(path, "SND"));
        EXPECT_EQ(Read(path), c.expected) << c.content;
    }
    // A first line opening "0:" rather than "00:" returns false and leaves the bytes alone.
    const std::string other = Write("p.txt", "0:PREMFT:x:9:A:B'\n");
    EXPECT_FALSE(ReplacePremftParties(other, "SND"));
    EXPECT_EQ(Read(other), "0:PREMFT:x:9:A:B'\n");
}

TEST_F(StampTest, ShortPremftHeaderIsReportedAndLeftUnchanged) {
    // The header ends after five fields, so it is reported rather than padded; the file and folder
    // stay as they were.
    const std::string path = Write("p.txt", "00:PREMFT:x:9:ABC'\n01:a'\n");
    try {
        ReplacePremftParties(path, "SND");
        FAIL() << "no failure";
    } catch (const EPremftHeaderError& e) {
        EXPECT_EQ(std::string(e.what()), "PREMFT header of " + path + " has fewer than six fields, file left unchanged");
    }
    EXPECT_EQ(Read(path), "00:PREMFT:x:9:ABC'\n01:a'\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"p.txt"});
}

TEST_F(StampTest, EdifactJoinedIntoOneLine) {
    struct Case {
        std::string content, expected;
    } cases[] = {
        {"UNA:+.? '\r\nUNB+x'\r\n\r\nUNH+1'\r\n", "UNA:+.? 'UNB+x'UNH+1'"},
        {"UNB+x'UNH+1'UNZ+1'\r\n", "UNB+x'UNH+1'UNZ+1'"},
        {"UNB+x'UNH+1'UNZ+1'", "UNB+x'UNH+1'UNZ+1'"},
        {"UNB+x'\nUN\rH+1'\n\x1Arest", "UNB+x'UNH+1'"},
    };
    for (const auto& c : cases) {
        const std::string path = Write("e.edi", c.content);
        EXPECT_TRUE(JoinEdifactLines(path));
        EXPECT_EQ(Read(path), c.expected);
    }
    // A lowercase "una" start is not taken as EDIFACT: the result is false and the file is
    // unchanged.
    const std::string flat = Write("e.edi", "una\r\nUNB\r\n");
    EXPECT_FALSE(JoinEdifactLines(flat));
    EXPECT_EQ(Read(flat), "una\r\nUNB\r\n");
}

// The rewrites read and write the file in blocks; these outputs were
// taken from the rewrites as they were when they held the whole file, for
// a run of '#' ("@" in the table) of each length, so every break and field
// also falls on either side of a block's end. "T|", "F|" and "E|" give the
// result (true, false, EPremftHeaderError with the file left unchanged);
// the CNC102 output is given without its header line, which carries the
// time.
std::string WithRun(const std::string& pattern, std::size_t length) {
    // Expands each '@' into `length` '#' bytes; for example, "a@b" with length 3 gives "a###b".
    std::string text;
    for (const char c : pattern) {
        if (c == '@') text.append(length, '#');
        else text += c;
    }
    return text;
}

TEST_F(StampTest, BlockwiseRewritesGiveTheBytesOfTheWholeFileRewrites) {
    struct Case {
        const char* stamp;  // "cnc102", "premft", "edifact"
        std::string content, result;
    } cases[] = {
        {"cnc102", "@", "T|@\r\n99:3'\r\n"},
        {"cnc102", "@\r\n", "T|@\r\n99:3'\r\n"},
        {"cnc102", "@\r", "T|@\r\n99:3'\r\n"},
        {"cnc102", "@\n", "T|@\r\n99:3'\r\n"},
        {"cnc102", "@\r\r\n", "T|@\r\n99:3'\r\n"},
        {"cnc102", "@\n\r", "T|@\r\n99:3'\r\n"},
        {"cnc102", "a@\r\nb", "T|a@\r\nb\r\n99:4'\r\n"},
        {"cnc102", "@\r\n\r\nz", "T|@\r\nz\r\n99:4'\r\n"},
        {"cnc102", "@\x1A\r\nz", "T|@\x1A\r\nz\r\n99:4'\r\n"},
        {"cnc102", "end\r@", "T|end\r\n@\r\n99:4'\r\n"},
        {"cnc102", "x\r@\n", "T|x\r\n@\r\n99:4'\r\n"},
        {"cnc102", "x\n@\r\n", "T|x\r\n@\r\n99:4'\r\n"},
        {"cnc102", "x\r\n@", "T|x\r\n@\r\n99:4'\r\n"},
        {"cnc102", " @ \r\r\r\n\n\n", "T| @ \r\n99:3'\r\n"},
        {"cnc102", "\r\n@\r\n", "T|@\r\n99:3'\r\n"},
        {"cnc102", "0@", "T|0@\r\n99:3'\r\n"},
        {"cnc102", "U@N", "T|U@N\r\n99:3'\r\n"},
        {"cnc102", "\x1A@", "T|\x1A@\r\n99:3'\r\n"},
        {"premft", "00:P:x:9:A@:B:C'\r\n", "T|00:P:x:9:SND:ZEMRA:C'\r\n"},
        {"premft", "00:P:x:9:A:B@:C'\r\n", "T|00:P:x:9:SND:ZEMRA:C'\r\n"},
        {"premft", "00:P:x:9:A:B:C@'\r\n", "T|00:P:x:9:SND:ZEMRA:C@'\r\n"},
        {"premft", "00:P:x:9:A:B@'", "T|00:P:x:9:SND:ZEMRA'\r\n"},
        {"premft", "00:P:x:9:A:B@''\n", "T|00:P:x:9:SND:ZEMRA'\r\n"},
        {"premft", "00:P:x:9:A:@", "T|00:P:x:9:SND:ZEMRA\r\n"},
        {"premft", "00:P:x:9:A:'@'", "T|00:P:x:9:SND:ZEMRA'\r\n"},
        {"premft", "00:P:x:9:A:B\r\n@\r\n\r\n", "T|00:P:x:9:SND:ZEMRA\r\n@\r\n\r\n"},
        {"premft", "00:P:x:9:A:B\n@\r", "T|00:P:x:9:SND:ZEMRA\r\n@\r\n"},
        {"premft", "00:P:@:9:A:B:C\r", "T|00:P:@:9:SND:ZEMRA:C\r\n"},
        {"premft", "00:P:x:9:A@\r\n:B:C", "E|00:P:x:9:A@\r\n:B:C"},
        {"premft", "00:P:x:9:A:B\x1A@\r\n", "T|00:P:x:9:SND:ZEMRA\r\n"},
        {"premft", "00:P@", "E|00:P@"},
        {"premft", "00:P:x:9:A:B:\r\n@", "T|00:P:x:9:SND:ZEMRA:\r\n@\r\n"},
        {"premft", "00:@:x:9::", "T|00:@:x:9:SND:ZEMRA\r\n"},
        {"premft", "00:P:x:9:A:B\r\r\n@", "T|00:P:x:9:SND:ZEMRA\r\n\r\n@\r\n"},
        {"premft", "0\r0:P:x:9:A:B@", "E|0\r0:P:x:9:A:B@"},
        {"premft", "00:\x1A@:x:9:A:B", "T|00:\x1A@:x:9:SND:ZEMRA\r\n"},
        {"premft", "00:P:x:9:A:B:@\r", "T|00:P:x:9:SND:ZEMRA:@\r\n"},
        {"edifact", "UNB+@'", "T|UNB+@'"},
        {"edifact", "UNB+@'\r\n", "T|UNB+@'"},
        {"edifact", "UNA@\r\nUNB+x'\r\n\r\nUNH'\r\n", "T|UNA@UNB+x'UNH'"},
        {"edifact", "UNB+@\r\n", "T|UNB+@"},
        {"edifact", "UNB+@\n\rx", "T|UNB+@x"},
        {"edifact", "UNB+x\r@\r\r\n\n", "T|UNB+x@"},
        {"edifact", "UNB+@\x1A\r\nrest", "T|UNB+@"},
        {"edifact", "UNB\x1A@", "T|UNB"},
        {"edifact", "UNB@\nUNH\r\n\x1A", "T|UNB@UNH"},
        {"edifact", "UNA:+.? '\r\nUNB+x'@UNH'", "T|UNA:+.? 'UNB+x'@UNH'"},
        {"edifact", "una@\r\n", "F|una@\r\n"},
        {"edifact", "U\rNB@", "T|UNB@"},
        {"edifact", "UNB+x@\r", "T|UNB+x@"},
    };
    // The lengths 1 and kBlock-1, kBlock and kBlock+1 (256 KiB being taken as the rewrites' block)
    // put the bytes after the run on either side of the first block end. 4*kBlock-3 and 4*kBlock
    // make the run span several blocks.
    const std::size_t kBlock = 256 * 1024;
    for (const std::size_t length : {std::size_t{1}, kBlock - 1, kBlock, kBlock + 1, 4 * kBlock - 3, 4 * kBlock}) {
        for (const Case& c : cases) {
            const std::string path = Write("file.txt", WithRun(c.content, length));
            const std::string stamp = c.stamp;
            std::string result;
            const std::string before = HeaderNow("SND") + "\r\n";
            try {
                // AddCnc102Head returns nothing, so the comma expression yields true: a cnc102
                // case reads "T|" unless it throws.
                const bool done = stamp == "cnc102"   ? (AddCnc102Head(path, "SND", client->Log), true)
                                  : stamp == "premft" ? ReplacePremftParties(path, "SND")
                                                      : JoinEdifactLines(path);
                result = done ? "T|" : "F|";
            } catch (const EPremftHeaderError&) {
                result = "E|";
            }
            const std::string after = HeaderNow("SND") + "\r\n";
            std::string text = Read(path);
            // before and after differ only in their time digits, so erasing before.size() bytes
            // removes whichever header was written.
            if (stamp == "cnc102" && (text.starts_with(before) || text.starts_with(after)))
                text.erase(0, before.size());
            EXPECT_TRUE(result + text == WithRun(c.result, length))
                << c.stamp << " " << testing::PrintToString(c.content) << " with a run of " << length;
            // Checked after every case, so a leftover stamp file is caught right after the input
            // that caused it.
            EXPECT_EQ(Names(), std::vector<std::string>{"file.txt"});
        }
    }
}

// The join drops breaks a word at a time: every mix of breaks and other
// bytes, at every place within a word, gives what dropping them one by one
// gives.
TEST_F(StampTest, JoinDropsEveryBreakWhereverItFalls) {
    // A fixed seed makes every run draw the same files, so a failing round can be reproduced.
    std::mt19937 random(34);
    for (int round = 0; round < 300; ++round) {
        // Rounds 0 to 199 use bodies of 0 to 66 bytes; rounds 200 to 299 use 300200 to 300299
        // bytes, past one 256 KiB block.
        std::string body(round < 200 ? round % 67 : 300000 + round, 'x');
        // Every third round dense with breaks, the others sparse.
        const unsigned others = round % 3 == 0 ? 2 : 30;
        for (char& c : body) {
            // With others 2, pick runs 0 to 3: half letters, a quarter CR and a quarter LF. With
            // others 30, only 2 in 32 bytes are breaks.
            const unsigned pick = random() % (others + 2);
            c = pick < others ? static_cast<char>('a' + pick % 2) : pick == others ? '\r' : '\n';
        }
        // The "UNB+" prefix makes the join accept the file; the body holds no Ctrl-Z, so nothing
        // is cut off.
        const std::string content = "UNB+" + body;
        std::string joined;
        for (const char c : content)
            if (c != '\r' && c != '\n') joined += c;
        const std::string path = Write("e.edi", content);
        ASSERT_TRUE(JoinEdifactLines(path));
        ASSERT_EQ(Read(path), joined) << "round " << round;
    }
}

// A file the join would not change keeps its very inode: nothing is
// written for it, however large.
TEST_F(StampTest, InterchangeAlreadyOnOneLineIsLeftAsItIs) {
    // 600 KiB with no break spans more than two 256 KiB blocks, so an unchanged file is recognised
    // across block ends.
    const std::string path = Write("e.edi", "UNB+x'UNH+1'" + std::string(600 * 1024, 'x') + "UNZ+1'");
    struct stat before {}, after {};
    ::stat(path.c_str(), &before);
    EXPECT_TRUE(JoinEdifactLines(path));
    ::stat(path.c_str(), &after);
    // Both the same inode and the same nanosecond modification time are required, showing the file
    // was neither replaced nor written in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(Names(), std::vector<std::string>{"e.edi"});
}

TEST_F(StampTest, RewriteKeepsTheFileModeAndUnreadableFileRaises) {
    const std::string path = Write("e.edi", "UNB+x'\r\n");
    ::chmod(path.c_str(), 0640);
    EXPECT_TRUE(JoinEdifactLines(path));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
    // A missing input raises EInOutError from each of the three rewrites rather than returning
    // false.
    EXPECT_THROW(JoinEdifactLines(folder + "missing.edi"), EInOutError);
    EXPECT_THROW(AddCnc102Head(folder + "missing.txt", "S", client->Log), EInOutError);
    EXPECT_THROW(ReplacePremftParties(folder + "missing.txt", "S"), EInOutError);
}

// The three rewrites, each with a file big enough that writing it takes a
// while, and the content the rewrite gives it.
struct Rewrite {
    const char* name;
    // run takes the path and the Logs that AddCnc102Head writes to; the other two ignore it.
    std::function<void(const std::string&, Logs&)> run;
    // after is empty only for cnc102, whose output is checked by IsWholeRewrite through its shape
    // instead.
    std::string before, after;
};

// Each line is 27 to 31 bytes with its CR LF, about 1.5 MB in all, above the 1 MiB size limit the
// failure tests set.
constexpr int kBigLines = 50000;

std::vector<Rewrite> BigRewrites() {
    std::string cncBody, premftRest, edifactLines, edifactJoined;
    for (int i = 0; i < kBigLines; ++i) {
        const std::string line = "LIN+" + std::to_string(i) + "++4000862141404:SRS'";
        cncBody += line + "\r\n";
        edifactLines += line + "\r\n";
        edifactJoined += line;
    }
    premftRest = cncBody;
    return {
        {"premft", [](const std::string& p, Logs&) { ReplacePremftParties(p, "SND"); },
         "00:PREMFT:x:9:A:B'\r\n" + premftRest, "00:PREMFT:x:9:SND:ZEMRA'\r\n" + premftRest},
        {"edifact", [](const std::string& p, Logs&) { JoinEdifactLines(p); }, "UNB+x'\r\n" + edifactLines,
         "UNB+x'" + edifactJoined},
        // The header carries the time, so only its length is known beforehand.
        {"cnc102", [](const std::string& p, Logs& log) { AddCnc102Head(p, "SND", log); }, cncBody, ""},
    };
}

bool IsWholeRewrite(const Rewrite& r, const std::string& text) {
    // The size is checked first, so the substr below never starts past the end. HeaderNow is used
    // only for its length, so a minute change does not matter.
    if (!r.after.empty()) return text == r.after;
    const std::string header = HeaderNow("SND") + "\r\n";
    // 50000 kept lines plus header and trailer give "99:50002'": the body already ends in CR LF
    // and has no empty line, so it is kept byte for byte.
    const std::string trailer = "99:" + std::to_string(kBigLines + 2) + "'\r\n";
    return text.size() == header.size() + r.before.size() + trailer.size() && text.starts_with("00:CNC102:") &&
           text.substr(header.size(), r.before.size()) == r.before && text.ends_with(trailer);
}

// Runs the rewrite in a child process, set up by `prepare` there first.
pid_t RewriteInChild(const Rewrite& r, const std::string& path, Client& client, const std::function<void()>& prepare) {
    // In the child, prepare runs first (for example to set a size limit). Exit code 3 means
    // EInOutError, 4 any other exception, 0 success. _exit skips the test framework's teardown in
    // the child; the caller must Reap the pid.
    const pid_t pid = ::fork();
    if (pid == 0) {
        prepare();
        try {
            r.run(path, client.Log);
        } catch (const EInOutError&) {
            ::_exit(3);
        } catch (...) {
            ::_exit(4);
        }
        ::_exit(0);
    }
    return pid;
}

int Reap(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST_F(StampTest, KilledRewriteLeavesTheFileWholeUnderItsOwnName) {
    for (const Rewrite& r : BigRewrites()) {
        const std::string path = Write("file.txt", r.before);
        const auto start = std::chrono::steady_clock::now();
        // One uninterrupted run gives the time scale for the kills and checks the full output
        // first.
        Reap(RewriteInChild(r, path, *client, [] {}));
        const auto full = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(IsWholeRewrite(r, Read(path))) << r.name;

        // Kills from the start to twice the measured run; on a loaded machine the
        // child may not even have begun by then, so later kills wait longer until
        // one lands after the rename.
        int untouched = 0, rewritten = 0;
        for (int step = 0; step <= 16 || (rewritten == 0 && step <= 22); ++step) {
            Write("file.txt", r.before);
            const pid_t child = RewriteInChild(r, path, *client, [] {});
            // Steps 0 to 16 sleep from 0 to twice the run in eighths; steps 17 to 22 sleep 4, 8
            // and so on up to 128 runs.
            std::this_thread::sleep_for(step <= 16 ? full * step / 8 : full * (2 << (step - 16)));
            ::kill(child, SIGKILL);
            Reap(child);
            const std::string text = Read(path);
            const bool same = text == r.before;
            // A kill at any moment must leave the old bytes or the whole new content, never a mix
            // or a cut file.
            ASSERT_TRUE(same || IsWholeRewrite(r, text)) << r.name << " killed at step " << step;
            (same ? untouched : rewritten)++;
            // Apart from the file, only .~work may exist, holding only stamp files named after it
            // that killed children left.
            for (const auto& name : Names()) EXPECT_TRUE(name == "file.txt" || name == ".~work") << name;
            if (fs::exists(folder + ".~work"))
                for (const auto& name : Names(".~work/")) EXPECT_TRUE(name.starts_with(".file.txt.~stamp-")) << name;
        }
        EXPECT_GT(untouched, 0) << r.name;  // the kills did land inside the rewrite
        EXPECT_GT(rewritten, 0) << r.name;
        // Clears the folder, .~work included, so the next rewrite starts from an empty folder.
        for (const auto& name : Names()) fs::remove_all(folder + name);
    }
}

TEST_F(StampTest, WriteFailureLeavesTheFileUnchangedAndNoStampFile) {
    for (const Rewrite& r : BigRewrites()) {
        const std::string path = Write("file.txt", r.before);
        // A file size limit makes the write fail half way, as a full disk would.
        const pid_t child = RewriteInChild(r, path, *client, [] {
            // With SIGXFSZ ignored, writing past the limit returns an error instead of killing the
            // child, so the failure reaches the rewrite as EInOutError.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{1 << 20, 1 << 20};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        const int status = Reap(child);
        ASSERT_TRUE(WIFEXITED(status)) << r.name;
        EXPECT_EQ(WEXITSTATUS(status), 3) << r.name;  // EInOutError reached the caller
        EXPECT_EQ(Read(path), r.before) << r.name;
        // Even after a failed write, neither the stamp file nor the .~work folder is left behind.
        EXPECT_EQ(Names(), std::vector<std::string>{"file.txt"}) << r.name;
    }
}

TEST_F(StampTest, StampFileLeftByAKilledRunIsNeverTakenAsContent) {
    const auto rewrites = BigRewrites();
    // Index 1 is the EDIFACT join, whose whole expected output is known.
    const Rewrite& r = rewrites[1];
    const std::string path = Write("file.txt", r.before);
    // Killed by the size limit in the middle of writing the stamp file.
    const int status = Reap(RewriteInChild(r, path, *client, [] {
        // Here SIGXFSZ keeps its default action, so the child dies by signal in the middle of its
        // write and cleans up nothing.
        rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(Read(path), r.before);
    ASSERT_EQ(Names(), (std::vector<std::string>{".~work", "file.txt"}));
    ASSERT_EQ(Names(".~work/").size(), 1u);
    const std::string stale = folder + ".~work/" + Names(".~work/")[0];
    EXPECT_TRUE(Names(".~work/")[0].starts_with(".file.txt.~stamp-"));
    // A file under our own stamp name as well: both are ignored.
    Write(".~work/.file.txt.~stamp-" + std::to_string(::getpid()), "UNB+stale'");
    EXPECT_TRUE(JoinEdifactLines(path));
    EXPECT_EQ(Read(path), r.after);
    // The stale file still holds its 1 MiB, so the later join neither read it nor removed it.
    EXPECT_EQ(Read(stale).size(), 1u << 20);
}

// A file's bytes as runs: each text `times` over.
struct Run {
    std::string text;
    // 64 bits, so a 1 MiB text can be repeated any number of times without building the file in
    // memory.
    std::uint64_t times = 1;
};
using Runs = std::vector<Run>;

void WriteRuns(const std::string& path, const Runs& runs) {
    std::ofstream out(path, std::ios::binary);
    for (const Run& r : runs)
        for (std::uint64_t i = 0; i < r.times; ++i) out.write(r.text.data(), static_cast<std::streamsize>(r.text.size()));
}

// Reads the file in blocks against the runs; true when it holds them and
// nothing else.
bool HoldsRuns(const std::string& path, const Runs& runs) {
    std::ifstream in(path, std::ios::binary);
    std::string block;
    for (const Run& r : runs) {
        block.resize(r.text.size());
        for (std::uint64_t i = 0; i < r.times; ++i)
            if (!in.read(block.data(), static_cast<std::streamsize>(block.size())) || block != r.text) return false;
    }
    // The runs must end exactly at the end of the file; extra bytes fail.
    return in.get() == std::char_traits<char>::eof();
}

// 256 MiB, far past the classification's line bound and the rewrites'
// blocks, in one line: a file without any line break and a single-line
// interchange. A child classifies and rewrites each, so its peak resident
// memory is that of this work alone.
TEST_F(StampTest, FilesFarPastTheBoundAreClassifiedAndRewrittenInBoundedMemory) {
    constexpr std::uint64_t kMiB = 1 << 20, kMiBs = 256;
    // 256 MiB must exceed a hundred times the line bound, so a single line is far past it.
    ASSERT_GT(kMiBs * kMiB, 100 * kLineBound);
    // On a tmpfs of its own where it can be, so the rewrites' flushes cost
    // no disk writes.
    std::optional<test::TmpfsMount> mount;
    fs::create_directory(folder + "big");
    // Held in the optional until the test ends, so all three cases write under this mount.
    mount.emplace(folder + "big", "1200m");
    const std::string big = folder + "big/";
    // 256 copies of this MiB of NUL bytes make one 256 MiB line with no break.
    const std::string zeros(kMiB, '\0');
    std::string segments;  // one MiB of segments, no line break
    for (int i = 0; segments.size() < kMiB; ++i) segments += "LIN+" + std::to_string(i % 10000000) + "++4000862141404:SRS'";
    // Segments are added until they reach at least 1 MiB, then cut to exactly 1 MiB, so the last
    // segment may end part way.
    segments.resize(kMiB);
    const std::string interchange = "UNA:+.? 'UNB+UNOA:2+snd:ZZ+rcv:ZZ+240305:1437+1'UNH+1+INVOIC:D:96A:UN'";
    const std::string header = HeaderNow("SND") + "\r\n";
    struct Big {
        const char* what;
        Runs content;
        FileClassification fields;
        std::function<void(const std::string&)> stamp;
        Runs stamped;  // the CNC102 header is checked apart
    } cases[] = {
        {"no line break, CNC102 head", {{zeros, kMiBs}}, {"UNKNOWN", "UNKNOWN", "UNKNOWN"},
         [&](const std::string& p) { AddCnc102Head(p, "SND", client->Log); },
         {{zeros, kMiBs}, {"\r\n99:3'\r\n"}}},
        {"no line break, PREMFT parties", {{"00:PREMFT:x:9:A:B:"}, {zeros, kMiBs}}, {"A", "B", "PREMFT(FLAT)"},
         [](const std::string& p) { ReplacePremftParties(p, "SND"); },
         {{"00:PREMFT:x:9:SND:ZEMRA:"}, {zeros, kMiBs}, {"\r\n"}}},
        {"single-line EDIFACT ending in CR LF", {{interchange}, {segments, kMiBs}, {"UNZ+1+1'\r\n"}},
         {"SND", "RCV", "INVOIC(EDIFACT)"}, [](const std::string& p) { JoinEdifactLines(p); },
         {{interchange}, {segments, kMiBs}, {"UNZ+1+1'"}}},
    };
    for (const Big& c : cases) {
        const std::string path = big + "file.txt";
        WriteRuns(path, c.content);
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        // The child measures growth from after the fork, classifies and stamps, and sends
        // "sender|receiver|type|growth" or the exception text through the pipe.
        if (child == 0) {
            ::close(pipe[0]);
            const test::PeakMemory memory;
            std::string report;
            try {
                const FileClassification fields = ClassifyFile("file.txt", path, TransferDirection::Send);
                c.stamp(path);
                report = fields.Sender + "|" + fields.Receiver + "|" + fields.MessageType + "|" +
                         std::to_string(memory.Growth());
            } catch (const std::exception& e) {
                report = e.what();
            }
            (void)!::write(pipe[1], report.data(), report.size());
            ::_exit(0);
        }
        ::close(pipe[1]);
        std::string report;
        char buffer[512];
        // The read ends at end of file once the child exits and its write end closes, since the
        // parent closed its own copy.
        for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
        ::close(pipe[0]);
        Reap(child);
        const FileClassification& f = c.fields;
        const std::string fields = f.Sender + "|" + f.Receiver + "|" + f.MessageType + "|";
        ASSERT_TRUE(report.starts_with(fields)) << c.what << ": " << report;
        // Anything after the expected fields must be the growth number; an exception text would
        // already have failed the prefix check.
        const std::int64_t growth = std::stoll(report.substr(fields.size()));
        // The line bound and two blocks, with room to spare; the whole file
        // would be 256 MiB.
        EXPECT_LT(growth, 16 * std::int64_t{kMiB}) << c.what;
        std::string name = c.what;
        if (name.ends_with("CNC102 head")) {
            std::ifstream in(path, std::ios::binary);
            // The header is read back from the file and its fixed parts checked, then it is put in
            // front of the expected runs.
            std::string first(header.size(), '\0');
            in.read(first.data(), static_cast<std::streamsize>(first.size()));
            EXPECT_TRUE(first.starts_with("00:CNC102:CNC102:9:SND:CUSTOM:") && first.ends_with(":CNNGB'\r\n")) << first;
            Runs withHeader{{first}};
            withHeader.insert(withHeader.end(), c.stamped.begin(), c.stamped.end());
            EXPECT_TRUE(HoldsRuns(path, withHeader)) << c.what;
        } else {
            EXPECT_TRUE(HoldsRuns(path, c.stamped)) << c.what;
        }
        // Removed between cases so the tmpfs holds only one 256 MiB file at a time.
        fs::remove(path);
    }
}

} // namespace
} // namespace mv
