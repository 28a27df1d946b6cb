// The settings file layer: what a read gives for every shape of file, that
// writes land at once and are seen by the next read of anyone, that a
// refused write says so with the file's path, and that a program killed in
// the middle of a write leaves a whole file behind.
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <functional>
#include <optional>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using mv::TIniFile;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mv-ini-XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
        path = folder + "Marvolt.ini";
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(folder, ec);
    }
    std::string folder, path;
};

const char* kFile =
    "[Options]\r\n"
    "Host=ftp.example.test\r\n"
    "port =2121\r\n"
    "Flag1=1\r\n"
    "FlagBlank=1 \r\n"
    "FlagWord=true\r\n"
    "Empty=\r\n"
    "Spaced=  two words  \r\n"
    "; Commented=1\r\n"
    "\r\n"
    "[ Proxy ]\r\n"
    "ProxyType=0x3\r\n"
    "HexUpper=0X1f\r\n"
    "Word=socks\r\n"
    "Decimal=2\r\n"
    "Negative=-4\r\n"
    "[System]\r\n"
    "LogStep=Day";  // no line end at the end of the file

// kFile with its CR LF line ends replaced by these, in turn.
std::string WithLineEnds(const std::vector<std::string>& eols) {
    const std::string file = kFile;
    std::string text;
    std::size_t from = 0, n = 0;
    for (std::size_t at; (at = file.find("\r\n", from)) != std::string::npos; from = at + 2)
        text += file.substr(from, at - from) + eols[n++ % eols.size()];
    return text + file.substr(from);
}

// The same file read with CR LF, LF or CR alone as its line ends (editors
// save each of them), and with a mix of them.
TEST_F(IniFileTest, ReadsFollowTheProfileRules) {
    for (const std::vector<std::string>& eols : std::vector<std::vector<std::string>>{
             {"\r\n"}, {"\n"}, {"\r"}, {"\r", "\n", "\r\n", "\r", "\r"}}) {
        SCOPED_TRACE(::testing::PrintToString(eols));
        WriteAll(path, WithLineEnds(eols));
        TIniFile ini(path);
        struct Case { const char* section; const char* key; const char* text; };
        const Case cases[] = {
            {"Options", "Host", "ftp.example.test"},
            {"OPTIONS", "HOST", "ftp.example.test"},   // sections and keys without case
            {"options", "Port", "2121"},                // blanks around the key name
            {"Options", "Flag1", "1"},
            {"Options", "FlagBlank", "1 "},             // as stored: not the flag "1"
            {"Options", "FlagWord", "true"},
            {"Options", "Empty", ""},
            {"Options", "Spaced", "  two words  "},
            {"Options", "Commented", ""},               // a comment line is no key
            {"Options", "Missing", ""},
            {"Nowhere", "Host", ""},
            {"Proxy", "ProxyType", "0x3"},              // blanks inside the brackets
            {"System", "LogStep", "Day"},               // last line without a line end
        };
        for (const auto& c : cases)
            EXPECT_EQ(ini.ReadString(c.section, c.key), c.text) << c.section << "/" << c.key;
        EXPECT_NE(ini.ReadString("Options", "FlagBlank"), "1");

        struct IntCase { const char* key; int value; };
        const IntCase ints[] = {{"ProxyType", 3}, {"HexUpper", 31}, {"Word", 0}, {"Decimal", 2},
                                {"Negative", -4}, {"Missing", 0}};
        for (const auto& c : ints) EXPECT_EQ(ini.ReadInteger("Proxy", c.key, 0), c.value) << c.key;
        EXPECT_EQ(ini.ReadSection("Proxy"),
                  (std::vector<std::string>{"ProxyType", "HexUpper", "Word", "Decimal", "Negative"}));
    }

    EXPECT_EQ(TIniFile(folder + "none.ini").ReadString("Options", "Host"), "");
    EXPECT_EQ(TIniFile(folder + "none.ini").ReadInteger("Proxy", "ProxyType", 0), 0);
}

TEST_F(IniFileTest, ValuesAreCutAtTheProfileLimit) {
    WriteAll(path, "[A]\nLong=" + std::string(3000, 'x') + "\n");
    EXPECT_EQ(TIniFile(path).ReadString("A", "Long").size(), TIniFile::MaxValueLength);
}

TEST_F(IniFileTest, WritesCreateWhatIsMissingAndKeepTheRest) {
    TIniFile ini(path);
    ini.WriteString("Options", "Host", "a.test");         // no file yet
    ini.WriteString("options", "HOST", "b.test");         // same key, other case
    ini.WriteString("Options", "Port", "21");             // new key in the section
    ini.WriteString("Proxy", "ProxyType", "0");           // new section
    ini.WriteInteger("View", "StatusBar", 1);
    EXPECT_EQ(ReadAll(path),
              "[Options]\r\nHost=b.test\r\nPort=21\r\n[Proxy]\r\nProxyType=0\r\n[View]\r\nStatusBar=1\r\n");

    // An existing file keeps its own line ends, its comments and blank lines.
    WriteAll(path, "; settings\n[Options]\nHost=x\n\n[System]\nLogStep=Month\n");
    ini.WriteString("Options", "Port", "2121");
    ini.WriteString("System", "LogStep", "Day");
    EXPECT_EQ(ReadAll(path), "; settings\n[Options]\nHost=x\nPort=2121\n\n[System]\nLogStep=Day\n");
}

// A write changes the one line it writes (or adds one); every other line
// keeps its bytes, its line end included, whatever mix of line ends a hand
// edit left. A new line takes the first line's end.
TEST_F(IniFileTest, AWriteKeepsEveryOtherLineAndItsLineEnd) {
    struct Case {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    const Case cases[] = {
        {"first line LF, the rest CR LF", "[Options]\nHost=x\r\nPort=21\r\n; note\r\n", "Options", "Host", "y",
         "[Options]\nHost=y\r\nPort=21\r\n; note\r\n"},
        {"a line ending CR CR LF", "[Options]\nA=1\r\r\nB=2\n", "Options", "B", "3", "[Options]\nA=1\r\r\nB=3\n"},
        {"a lone CR inside a CR LF line", "[A]\nK=a\rb\r\nL=1\n", "A", "L", "2", "[A]\nK=a\rb\r\nL=2\n"},
        {"new key in a mixed file", "[Options]\nA=1\r\n\r\n[System]\r\nX=1\r\n", "Options", "New", "v",
         "[Options]\nA=1\r\nNew=v\n\r\n[System]\r\nX=1\r\n"},
        {"new key after a last line without an end", "[Options]\r\nA=1", "Options", "B", "2",
         "[Options]\r\nA=1\r\nB=2"},
        {"new section after a last line without an end", "[Options]\nA=1\r\nB=1", "Proxy", "T", "0",
         "[Options]\nA=1\r\nB=1\n[Proxy]\nT=0\n"},
        {"CR LF file", "[Options]\r\nA=1\r\n", "Options", "A", "2", "[Options]\r\nA=2\r\n"},
        // A CR alone ends a line: a file saved with CR line ends has lines,
        // and a new line there ends with CR too.
        {"CR file", "[Options]\rHost=x\rPort=21\r[Proxy]\rPort=0\r", "Options", "Port", "2121",
         "[Options]\rHost=x\rPort=2121\r[Proxy]\rPort=0\r"},
        {"CR file, the value it holds", "[Options]\rHost=x\rPort=21\r", "options", "PORT", "21",
         "[Options]\rHost=x\rPort=21\r"},
        {"new key in a CR file", "[Options]\rA=1\r\r[System]\rX=1", "Options", "New", "v",
         "[Options]\rA=1\rNew=v\r\r[System]\rX=1"},
        {"new section in a CR file", "[Options]\rA=1", "Proxy", "T", "0", "[Options]\rA=1\r[Proxy]\rT=0\r"},
        {"new key in a file of CR CR LF ends", "[Options]\r\r\nA=1\r\r\n[System]\r\r\n", "Options", "B", "2",
         "[Options]\r\r\nA=1\rB=2\r\r\n[System]\r\r\n"},
        {"the line before a lone CR changed", "[A]\r\nK=a\rb\r\nL=1\r\n", "A", "K", "c",
         "[A]\r\nK=c\rb\r\nL=1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(path, c.before);
        TIniFile(path).WriteString(c.section, c.key, c.value);
        EXPECT_EQ(ReadAll(path), c.after);
    }
}

// Some editors put a UTF-8 byte-order mark first: it reads as nothing, so
// the first section is found and written into, and the mark stays.
TEST_F(IniFileTest, AByteOrderMarkReadsAsNothingAndStays) {
    const std::string bom = "\xEF\xBB\xBF";
    WriteAll(path, bom + "[Options]\r\nHost=x\r\n[Proxy]\r\nPort=0\r\n");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Options", "Host"), "x");
    EXPECT_TRUE(ini.SectionExists("Options"));
    ini.WriteString("Options", "Host", "y");
    ini.WriteString("options", "Port", "21");
    EXPECT_EQ(ReadAll(path), bom + "[Options]\r\nHost=y\r\nPort=21\r\n[Proxy]\r\nPort=0\r\n");

    WriteAll(path, bom);
    ini.WriteString("Options", "Host", "z");
    EXPECT_EQ(ReadAll(path), bom + "[Options]\r\nHost=z\r\n");
}

TEST_F(IniFileTest, RefusedWritesNameTheFile) {
    WriteAll(path, "[Options]\r\nHost=x\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Options", "Host"), "x");  // reads still work
    try {
        ini.WriteString("Options", "Host", "y");
        FAIL() << "a read-only file took a write";
    } catch (const mv::IniWriteError& e) {
        EXPECT_STREQ(e.what(), ("Unable to write to " + path).c_str());
    }
    EXPECT_EQ(ReadAll(path), "[Options]\r\nHost=x\r\n");

    const std::string nowhere = folder + "missing/Marvolt.ini";
    try {
        TIniFile(nowhere).WriteString("Options", "Host", "y");
        FAIL() << "a write into a missing folder succeeded";
    } catch (const mv::IniWriteError& e) {
        EXPECT_STREQ(e.what(), ("Unable to write to " + nowhere).c_str());
    }
}

// The start-up writes values the file mostly holds already: such a write
// makes no new file (and so no flush), but a read-only file still refuses it.
TEST_F(IniFileTest, AWriteThatChangesNothingLeavesTheFileAlone) {
    const std::string text = "[Options]\r\nAllowStartAuto=1\r\nHost=x\r\n";
    WriteAll(path, text);
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_ino;
    };
    const auto before = inode();
    TIniFile ini(path);
    ini.WriteString("options", "ALLOWSTARTAUTO", "1");
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(ReadAll(path), text);

    ini.WriteString("Options", "Host", "y");
    EXPECT_NE(inode(), before);
    EXPECT_EQ(ReadAll(path), "[Options]\r\nAllowStartAuto=1\r\nHost=y\r\n");

    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_THROW(ini.WriteString("Options", "Host", "y"), mv::IniWriteError);
}

TEST_F(IniFileTest, AnotherProgramsWriteIsSeenByTheNextRead) {
    TIniFile ini(path);
    ini.WriteString("MVTray", "MustReBoot", "1");
    EXPECT_EQ(ini.ReadString("MVTray", "MustReBoot"), "1");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TIniFile(path).WriteString("MVTray", "MustReBoot", "0");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(ini.ReadString("MVTray", "MustReBoot"), "0");

    // A file deleted under a running program reads empty; the next write
    // makes a new file holding only that key.
    fs::remove(path);
    EXPECT_EQ(ini.ReadString("MVTray", "MustReBoot"), "");
    ini.WriteString("Options", "AllowStartAuto", "1");
    EXPECT_EQ(ReadAll(path), "[Options]\r\nAllowStartAuto=1\r\n");
}

// What inotify saw of opens of one file since the last Take.
class OpenCount {
public:
    explicit OpenCount(const std::string& file) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(fd_, file.c_str(), IN_OPEN), 0);
    }
    ~OpenCount() { close(fd_); }
    int Take() {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                opens += (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) != 0;
        return opens;
    }

private:
    int fd_;
};

// A file is kept only once its last change lies further back than its
// time stamps can tell apart; this waits until then.
void LetSettle(const std::string& file) {
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(st.st_ctim.tv_nsec == 0 ? 3200 : 200));
}

// A read keeps the parsed file while it is unchanged on disk: a large value
// nobody uses no longer costs a load of the whole file at every read.
TEST_F(IniFileTest, AnUnchangedFileIsNotLoadedAgain) {
    WriteAll(path, "[Options]\r\nHost=x\r\nUnused=" + std::string(2 << 20, 'v') +
                       "\r\n[Proxy]\r\nProxyType=3\r\nPort=1080\r\n");
    LetSettle(path);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Options", "Host"), "x");
    // Taken after every read: inotify folds an open into the one before it
    // while neither has been read.
    OpenCount opens(path);
    int loads = 0;
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(ini.ReadString("Options", "Host"), "x");
        loads += opens.Take();
        EXPECT_EQ(TIniFile(path).ReadInteger("Proxy", "ProxyType"), 3);
        loads += opens.Take();
        EXPECT_TRUE(ini.SectionExists("Proxy"));
        loads += opens.Take();
        EXPECT_EQ(ini.ReadSectionValues("Proxy").size(), 2u);
        loads += opens.Take();
    }
    EXPECT_EQ(loads, 0);

    // The start-up writes values the file holds already: such a write
    // leaves the file kept.
    ini.WriteString("options", "HOST", "x");
    opens.Take();
    EXPECT_EQ(ini.ReadString("Options", "Host"), "x");
    EXPECT_EQ(opens.Take(), 0);

    // A write of this process is seen by the next read of every object.
    TIniFile(path).WriteString("Options", "Host", "y");
    EXPECT_EQ(ini.ReadString("Options", "Host"), "y");
    EXPECT_EQ(TIniFile(path).ReadString("Options", "Host"), "y");
}

// Another program's change is seen by the next read, also one that keeps
// the file's size and inode and sets its modification time back, made
// within the same second as the read before it (within the same clock tick,
// too, as far as the machine is fast enough).
TEST_F(IniFileTest, AChangeOfTheSameSizeWithinTheSameSecondIsSeen) {
    const auto text = [](int n) { return "[MVTray]\r\nMustReBoot=" + std::to_string(n % 2) + "\r\n"; };
    WriteAll(path, text(0));
    LetSettle(path);
    struct stat first {};
    ASSERT_EQ(stat(path.c_str(), &first), 0);
    TIniFile ini(path);
    for (int round = 1; round <= 40; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(ini.ReadString("MVTray", "MustReBoot"), std::to_string((round - 1) % 2));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            const std::string now = text(round);
            const timespec times[2] = {first.st_atim, first.st_mtim};
            _exit(fd >= 0 && pwrite(fd, now.data(), now.size(), 0) == static_cast<ssize_t>(now.size()) &&
                          futimens(fd, times) == 0
                      ? 0
                      : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        struct stat now {};
        ASSERT_EQ(stat(path.c_str(), &now), 0);
        ASSERT_EQ(now.st_ino, first.st_ino);
        ASSERT_EQ(now.st_size, first.st_size);
        ASSERT_EQ(now.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    }
    EXPECT_EQ(ini.ReadString("MVTray", "MustReBoot"), "0");
}

// The client and the watchdog write the same file at the same moments (the
// watchdog resets MustReBoot while the client writes its own keys): no
// write may undo another program's.
TEST_F(IniFileTest, WritesOfSeveralProgramsAtOnceAreAllKept) {
    TIniFile(path).WriteString("Options", "Start", "1");
    constexpr int kWriters = 4, kKeys = 40;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int k = 0; k < kKeys; ++k)
                TIniFile(path).WriteString("Options", "W" + std::to_string(w) + "K" + std::to_string(k), "1");
            _exit(0);
        }
        writers.push_back(child);
    }
    for (const pid_t child : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const TIniFile ini(path);
    int lost = 0;
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeys; ++k)
            lost += ini.ReadString("Options", "W" + std::to_string(w) + "K" + std::to_string(k)) != "1";
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(ini.ReadString("Options", "Start"), "1");
}

TEST(ParseIniInteger, TakesOneSignAtMostAndNoValueBeyondRange) {
    struct Case { const char* text; int value; };
    const Case cases[] = {
        {"5", 5}, {"-5", -5}, {"+5", 5}, {"0x1F", 31}, {"-0x10", -16},
        {"-2147483648", INT32_MIN}, {"2147483647", INT32_MAX}, {"2147483648", 7},
        {"--5", 7}, {"+-5", 7}, {"-+5", 7}, {"++5", 7}, {"0x-5", 7}, {"-0x+5", 7},
        {"--9223372036854775808", 7}, {"-9223372036854775808", 7}, {"99999999999999999999", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(mv::ParseIniInteger(c.text, 7), c.value) << c.text;
}

// A value is one line: a line break inside it would make keys and sections
// of its own, such as a user name pasted with "[MVTray]" and "MustReBoot=1".
TEST_F(IniFileTest, AValueWithALineBreakIsRefusedAndReachesNoLineOfTheFile) {
    const std::string before = "[Options]\r\nUserID=alice\r\n[MVTray]\r\nMustReBoot=0\r\n";
    for (const char* value : {"bob\r\n[MVTray]\r\nMustReBoot=1", "bob\n[MVTray]\nMustReBoot=1",
                              "bob\r[MVTray]\rMustReBoot=1", "bob\r\n"}) {
        SCOPED_TRACE(value);
        WriteAll(path, before);
        try {
            TIniFile(path).WriteString("Options", "UserID", value);
            FAIL() << "a value with a line break was written";
        } catch (const mv::IniWriteError& e) {
            EXPECT_STREQ(e.what(), ("Unable to write to " + path +
                                    ": the value of [Options] UserID holds a line break; a value must be a single line")
                                       .c_str());
        }
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_EQ(TIniFile(path).ReadString("MVTray", "MustReBoot"), "0");
    }
}

// A settings file that is a link stays one: the write lands in its target,
// also when the target does not exist yet, and the target keeps its mode.
TEST_F(IniFileTest, AWriteGoesThroughALinkToItsTarget) {
    fs::create_directory(folder + "real");
    const std::string target = folder + "real/settings.ini";
    WriteAll(target, "[Options]\r\nHost=x\r\n");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    fs::create_symlink("real/settings.ini", path);  // relative, as links often are
    TIniFile(path).WriteString("Options", "VersionNumber", "1.42");
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(ReadAll(target), "[Options]\r\nHost=x\r\nVersionNumber=1.42\r\n");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A link through a link to a file not yet made: the file is made there.
    fs::remove(path);
    fs::create_symlink(folder + "second.ini", path);
    fs::create_symlink(folder + "real/new.ini", folder + "second.ini");
    TIniFile(path).WriteString("Options", "Host", "y");
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_TRUE(fs::is_symlink(folder + "second.ini"));
    EXPECT_EQ(ReadAll(folder + "real/new.ini"), "[Options]\r\nHost=y\r\n");
}

// Tests of who may write need another user than root.
struct OtherUser {
    uid_t uid = 0;
    gid_t gid = 0;
    static std::optional<OtherUser> Find() {
        const passwd* pw = getpwnam("ftptest");
        if (geteuid() != 0 || !pw) return std::nullopt;
        return OtherUser{pw->pw_uid, pw->pw_gid};
    }
    // Runs `write` as this user in a child: 0 written, 1 refused, 2 other.
    int Run(const std::function<void()>& write) const {
        pid_t child = fork();
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
                _exit(3);
            try {
                write();
                _exit(0);
            } catch (const mv::IniWriteError&) {
                _exit(1);
            } catch (...) {
                _exit(2);
            }
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Owner&) const = default;
};
Owner OwnerOf(const std::string& file) {
    struct stat st {};
    stat(file.c_str(), &st);
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// A write keeps the file's owner and mode, whoever writes it.
TEST_F(IniFileTest, AWriteKeepsTheFilesOwnerAndMode) {
    const auto user = OtherUser::Find();
    if (!user) GTEST_SKIP() << "needs root and the user ftptest (made by the test services)";
    WriteAll(path, "[Options]\r\nHost=x\r\n");
    ASSERT_EQ(chown(path.c_str(), user->uid, user->gid), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    TIniFile(path).WriteString("Options", "Host", "by-root");
    EXPECT_EQ(OwnerOf(path), (Owner{user->uid, user->gid, 0640}));
    EXPECT_EQ(TIniFile(path).ReadString("Options", "Host"), "by-root");

    // Another user writing root's shared file cannot give a new file root's
    // owner. Rewritten in place, a kill in the middle would leave it torn:
    // the write is refused, with the reason, and the file stays root's.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const std::string before = ReadAll(path);
    EXPECT_EQ(user->Run([&] {
        try {
            TIniFile(path).WriteString("Options", "Host", "by-user");
        } catch (const mv::IniWriteError& e) {
            if (std::string(e.what()) != "Unable to write to " + path +
                                             ": this user may not give the new file the owner of the old one, "
                                             "and the file is only ever replaced whole")
                _exit(4);
            throw;
        }
    }),
              1);
    EXPECT_EQ(OwnerOf(path), (Owner{0, 0, 0666}));
    EXPECT_EQ(ReadAll(path), before);
}

// Refusal follows whether this user may write the file, not the mode bits
// alone, and whether a new file can take its place (the file is never
// rewritten in place); a file without any write bit is refused even for
// root.
TEST_F(IniFileTest, AWriteIsRefusedExactlyWhenThisUserMayNotWriteTheFile) {
    const auto user = OtherUser::Find();
    if (!user) GTEST_SKIP() << "needs root and the user ftptest (made by the test services)";
    const std::string original = "[Options]\r\nHost=x\r\n";
    struct Case {
        const char* what;
        mode_t folderMode;
        bool userOwnsFile;
        mode_t fileMode;
        int result;  // of the other user's write: 0 written, 1 refused
    };
    const Case cases[] = {
        {"root's file in a folder anybody may write", 0777, false, 0644, 1},
        {"own file in a folder anybody may write", 0777, true, 0644, 0},
        {"own file in a folder only root may write", 0755, true, 0644, 1},
        {"a file anybody may write, folder only root's", 0755, false, 0666, 1},
        {"own file without write bits", 0777, true, 0444, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(path, original);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(chown(path.c_str(), c.userOwnsFile ? user->uid : 0, c.userOwnsFile ? user->gid : 0), 0);
        ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
        const Owner before = OwnerOf(path);
        EXPECT_EQ(user->Run([&] { TIniFile(path).WriteString("Options", "Host", "y"); }), c.result);
        EXPECT_EQ(TIniFile(path).ReadString("Options", "Host"), c.result == 0 ? "y" : "x");
        EXPECT_EQ(OwnerOf(path), before);
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".~"), std::string::npos) << entry.path();
    }
    // Root too is refused a file without write bits.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_THROW(TIniFile(path).WriteString("Options", "Host", "z"), mv::IniWriteError);
}

// A writer killed at any moment leaves the file as it was before that write
// or as the write left it, never a mixture or a cut-off file.
TEST_F(IniFileTest, KillDuringWriteLeavesOldOrNewFileWhole) {
    TIniFile ini(path);
    // A big file, so that a write takes long enough to be hit in the middle.
    std::string body;
    for (int i = 0; i < 4000; ++i) body += "Key" + std::to_string(i) + "=" + std::string(40, 'v') + "\r\n";
    WriteAll(path, "[Options]\r\nValue=A\r\n" + body);
    const std::string withA = ReadAll(path);
    const std::string withB = "[Options]\r\nValue=B\r\n" + body;

    for (int round = 0; round < 12; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TIniFile writer(path);
            for (int i = 0;; ++i) writer.WriteString("Options", "Value", i % 2 ? "A" : "B");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * round));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const std::string now = ReadAll(path);
        ASSERT_TRUE(now == withA || now == withB) << "round " << round << ": " << now.size() << " bytes";
        const std::string value = ini.ReadString("Options", "Value");
        EXPECT_TRUE(value == "A" || value == "B");
    }

    // What the killed writers left beside the file goes with the next write;
    // the temporary of a writer still at work stays.
    const std::string working = path + ".~w0rk1n";
    WriteAll(working, "half");
    const int held = open(working.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    WriteAll(path + ".~4b4nd0", "left behind");
    ini.WriteString("Options", "Value", "C");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, std::vector<std::string>({"Marvolt.ini", "Marvolt.ini.~w0rk1n"})) << left.size();
    close(held);
    ini.WriteString("Options", "Value", "D");
    EXPECT_FALSE(fs::exists(working));
    EXPECT_EQ(ini.ReadString("Options", "Value"), "D");
}

} // namespace
