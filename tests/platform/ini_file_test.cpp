// The settings file layer: what a read gives for every shape of file, that
// writes land at once and are seen by the next read of anyone, that a
// refused write says so with the file's path, and that a program killed in
// the middle of a write leaves a whole file behind.
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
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

TEST_F(IniFileTest, ReadsFollowTheProfileRules) {
    WriteAll(path, kFile);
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
}

} // namespace
