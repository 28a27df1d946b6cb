#include "client/header_stamps.h"

#include "client/client.h"
#include "client/logs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mv {
namespace {

namespace fs = std::filesystem;

struct RecordingView : ClientView {
    std::vector<std::string> lines;
    void AddLogLine(const std::string& line) override { lines.push_back(line); }
};

class StampTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mv-stamps-XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
        client = std::make_unique<Client>(folder, &view);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string Write(const std::string& name, const std::string& bytes) {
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
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string folder;
    RecordingView view;
    std::unique_ptr<Client> client;
};

std::string HeaderNow(const std::string& sender) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Cnc102HeaderRecord(sender, local);
}

TEST(Cnc102HeaderRecord, CarriesTheLocalTimeToTheMinute) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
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
        AddCnc102Head(path, "SND", client->Log);
        const std::string after = HeaderNow("SND");
        const std::string text = Read(path);
        EXPECT_TRUE(text == before + "\r\n" + c.body || text == after + "\r\n" + c.body) << text;
        ASSERT_EQ(view.lines.size(), 1u);
        EXPECT_EQ(view.lines[0].substr(LogTimeStamp().size()), "INFO:File->" + path + " Add File Head Successfully!");
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"cnc.txt"});
}

TEST_F(StampTest, Cnc102FilesWithTheirHeaderStayUntouched) {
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
    const std::string other = Write("p.txt", "0:PREMFT:x:9:A:B'\n");
    EXPECT_FALSE(ReplacePremftParties(other, "SND"));
    EXPECT_EQ(Read(other), "0:PREMFT:x:9:A:B'\n");
}

TEST_F(StampTest, ShortPremftHeaderIsReportedAndLeftUnchanged) {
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
    const std::string flat = Write("e.edi", "una\r\nUNB\r\n");
    EXPECT_FALSE(JoinEdifactLines(flat));
    EXPECT_EQ(Read(flat), "una\r\nUNB\r\n");
}

TEST_F(StampTest, RewriteKeepsTheFileModeAndUnreadableFileRaises) {
    const std::string path = Write("e.edi", "UNB+x'\r\n");
    ::chmod(path.c_str(), 0640);
    EXPECT_TRUE(JoinEdifactLines(path));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
    EXPECT_THROW(JoinEdifactLines(folder + "missing.edi"), EInOutError);
    EXPECT_THROW(AddCnc102Head(folder + "missing.txt", "S", client->Log), EInOutError);
    EXPECT_THROW(ReplacePremftParties(folder + "missing.txt", "S"), EInOutError);
}

// The three rewrites, each with a file big enough that writing it takes a
// while, and the content the rewrite gives it.
struct Rewrite {
    const char* name;
    std::function<void(const std::string&, Logs&)> run;
    std::string before, after;
};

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
    if (!r.after.empty()) return text == r.after;
    const std::string header = HeaderNow("SND") + "\r\n";
    const std::string trailer = "99:" + std::to_string(kBigLines + 2) + "'\r\n";
    return text.size() == header.size() + r.before.size() + trailer.size() && text.starts_with("00:CNC102:") &&
           text.substr(header.size(), r.before.size()) == r.before && text.ends_with(trailer);
}

// Runs the rewrite in a child process, set up by `prepare` there first.
pid_t RewriteInChild(const Rewrite& r, const std::string& path, Client& client, const std::function<void()>& prepare) {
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
            std::this_thread::sleep_for(step <= 16 ? full * step / 8 : full * (2 << (step - 16)));
            ::kill(child, SIGKILL);
            Reap(child);
            const std::string text = Read(path);
            const bool same = text == r.before;
            ASSERT_TRUE(same || IsWholeRewrite(r, text)) << r.name << " killed at step " << step;
            (same ? untouched : rewritten)++;
            for (const auto& name : Names()) EXPECT_TRUE(name == "file.txt" || name == ".~work") << name;
            if (fs::exists(folder + ".~work"))
                for (const auto& name : Names(".~work/")) EXPECT_TRUE(name.starts_with(".file.txt.~stamp-")) << name;
        }
        EXPECT_GT(untouched, 0) << r.name;  // the kills did land inside the rewrite
        EXPECT_GT(rewritten, 0) << r.name;
        for (const auto& name : Names()) fs::remove_all(folder + name);
    }
}

TEST_F(StampTest, WriteFailureLeavesTheFileUnchangedAndNoStampFile) {
    for (const Rewrite& r : BigRewrites()) {
        const std::string path = Write("file.txt", r.before);
        // A file size limit makes the write fail half way, as a full disk would.
        const pid_t child = RewriteInChild(r, path, *client, [] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{1 << 20, 1 << 20};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        const int status = Reap(child);
        ASSERT_TRUE(WIFEXITED(status)) << r.name;
        EXPECT_EQ(WEXITSTATUS(status), 3) << r.name;  // EInOutError reached the caller
        EXPECT_EQ(Read(path), r.before) << r.name;
        EXPECT_EQ(Names(), std::vector<std::string>{"file.txt"}) << r.name;
    }
}

TEST_F(StampTest, StampFileLeftByAKilledRunIsNeverTakenAsContent) {
    const auto rewrites = BigRewrites();
    const Rewrite& r = rewrites[1];
    const std::string path = Write("file.txt", r.before);
    // Killed by the size limit in the middle of writing the stamp file.
    const int status = Reap(RewriteInChild(r, path, *client, [] {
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
    EXPECT_EQ(Read(stale).size(), 1u << 20);
}

} // namespace
} // namespace mv
