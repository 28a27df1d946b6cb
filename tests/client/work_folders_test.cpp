/*
 * Tests CheckFolders, which makes each configured work folder, or its default beside the program,
 * and writes the folder it ended up using back into the settings. The fixture gives every test a
 * fresh temporary folder that serves as the program folder, a Client whose settings file lives
 * there, and a view that records log lines and message boxes. Each test writes [Options] keys, may
 * set MessageMode or ServiceMode, and then makes one CheckFolders call. It then checks the folders
 * on disk, the stored keys and the recorded text.
 */
#include "client/work_folders.h"

#include "client/client.h"
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace mv {
namespace {

namespace fs = std::filesystem;

// Keeps every log line and box text in arrival order, so tests can compare them with whole
// expected vectors.
struct RecordingView : ClientView {
    std::vector<std::string> lines, boxes;
    void AddLogLine(const std::string& line) override { lines.push_back(line); }
    void ShowMessage(const std::string& text) override { boxes.push_back(text); }
};

class CheckFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; the
        // appended "/" lets tests join names directly, as in folder + "INBOX".
        char pattern[] = "/tmp/mv-folders-XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
        client = std::make_unique<Client>(folder, &view);
        client->IniFileName = folder + "Marvolt.ini";
        // The settings file sits inside the temporary folder, so TearDown removes it with
        // everything else.
        client->IniFile = std::make_unique<TIniFile>(client->IniFileName);
    }
    void TearDown() override { fs::remove_all(folder); }

    TIniFile& Ini() { return *client->IniFile; }
    std::string Key(const std::string& key) { return Ini().ReadString("Options", key); }
    void Set(const std::string& key, const std::string& value) { Ini().WriteString("Options", key, value); }
    // A path below a plain file can never be made, whoever runs the test.
    std::string Unmakeable() {
        // The temporary stream is flushed and closed at the end of this statement, so the plain
        // file exists before the path below it is returned.
        std::ofstream(folder + "plain-file") << "x";
        return folder + "plain-file/inbox";
    }
    // The exact text expected both as a log line and, in message mode, as a box.
    static std::string Failed(const std::string& value) {
        return "Create Directory " + value + " Failed!!! Change To Create Default Directory.";
    }

    std::string folder;
    RecordingView view;
    std::unique_ptr<Client> client;
};

TEST_F(CheckFoldersTest, EmptyKeysGetTheirDefaultsBesideTheProgram) {
    // With CNC102 set to 0, no EX folder and no LocalExPath key may appear.
    Set("CNC102", "0");
    CheckFolders(*client);

    // TMP is made here too, yet it gets no settings key.
    for (const char* name : {"INBOX", "OUTBOX", "ERROR", "BACKUP", "TMP"})
        EXPECT_TRUE(fs::is_directory(folder + name)) << name;
    EXPECT_EQ(Key("LocalInPath"), folder + "INBOX");
    EXPECT_EQ(Key("LocalOutPath"), folder + "OUTBOX");
    EXPECT_EQ(Key("LocalErrPath"), folder + "ERROR");
    EXPECT_EQ(Key("LocalBackupPath"), folder + "BACKUP");
    // Unused groups and the CNC102 folder without CNC102 stay as they are.
    EXPECT_FALSE(Ini().ValueExists("Options", "LocalExPath"));
    EXPECT_FALSE(Ini().ValueExists("Options", "LocalInPath1"));
    EXPECT_FALSE(fs::exists(folder + "EX"));
    EXPECT_FALSE(fs::exists(folder + "INBOX1"));
    EXPECT_TRUE(view.lines.empty());
}

TEST_F(CheckFoldersTest, Cnc102MakesTheExFolder) {
    Set("CNC102", "1");
    CheckFolders(*client);
    EXPECT_TRUE(fs::is_directory(folder + "EX"));
    EXPECT_EQ(Key("LocalExPath"), folder + "EX");
}

TEST_F(CheckFoldersTest, ConfiguredFoldersAreMadeWithTheirParentsAndKept) {
    const std::string nested = folder + "data/edi/in";
    const std::string existing = folder + "already";
    fs::create_directory(existing);
    Set("LocalInPath", nested);
    Set("LocalOutPath", existing);
    // The trailing slash stays in the stored value; only the folder itself must exist.
    Set("LocalOutPath3", folder + "groups/out3/");
    CheckFolders(*client);

    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(fs::is_directory(folder + "groups/out3"));
    EXPECT_EQ(Key("LocalInPath"), nested);
    EXPECT_EQ(Key("LocalOutPath"), existing);
    EXPECT_EQ(Key("LocalOutPath3"), folder + "groups/out3/");
    EXPECT_FALSE(fs::exists(folder + "INBOX"));
    EXPECT_TRUE(view.lines.empty());
}

TEST_F(CheckFoldersTest, FolderThatCannotBeMadeIsReplacedByItsDefaultWithAMessage) {
    const std::string bad = Unmakeable();
    // Group 9 alone gets INBOX9; the absent INBOX8 shows that only configured groups are handled.
    Set("LocalInPath9", bad);
    Set("LocalOutPath", bad);
    client->MessageMode = true;
    CheckFolders(*client);

    EXPECT_TRUE(fs::is_directory(folder + "INBOX9"));
    EXPECT_EQ(Key("LocalInPath9"), folder + "INBOX9");
    EXPECT_EQ(Key("LocalOutPath"), folder + "OUTBOX");
    EXPECT_FALSE(fs::exists(folder + "INBOX8"));
    // In the order the folders are checked: inbox groups before the outbox.
    const std::vector<std::string> expected{Failed(bad), Failed(bad)};
    EXPECT_EQ(view.lines, expected);
    EXPECT_EQ(view.boxes, expected);
}

TEST_F(CheckFoldersTest, MessagesGoToTheSystemLogAndNoBoxWithoutMessageMode) {
    const std::string bad = Unmakeable();
    Set("LocalBackupPath", bad);
    // The log files are opened first so the message reaches the system log, and closed before
    // reading so it is flushed. getline leaves the CR of CR LF, hence the "\r".
    client->Log.OpenLogFiles();
    CheckFolders(*client);
    client->Log.CloseLogFiles();

    EXPECT_TRUE(view.boxes.empty());
    std::ifstream log(client->Log.SysLogFileName());
    std::string line;
    std::getline(log, line);
    EXPECT_EQ(line, Failed(bad) + "\r");
}

TEST_F(CheckFoldersTest, RelativeValueStartsInTheCurrentFolderWhoseFirstFolderMustExist) {
    const fs::path previous = fs::current_path();
    const std::string work = folder + "cwd";
    fs::create_directories(work + "/present");
    // Relative values resolve against the current folder. It is restored before the checks, so
    // TearDown never removes the folder the process stands in.
    fs::current_path(work);
    Set("LocalInPath", "present/sub");
    Set("LocalOutPath", "missing");
    Set("LocalErrPath", "missing/deeper");
    CheckFolders(*client);
    fs::current_path(previous);

    EXPECT_TRUE(fs::is_directory(work + "/present/sub"));
    EXPECT_EQ(Key("LocalInPath"), "present/sub");
    EXPECT_FALSE(fs::exists(work + "/missing"));
    EXPECT_EQ(Key("LocalOutPath"), folder + "OUTBOX");
    EXPECT_EQ(Key("LocalErrPath"), folder + "ERROR");
    // Messages name each value as written, not as resolved.
    EXPECT_EQ(view.lines, (std::vector<std::string>{Failed("missing"), Failed("missing/deeper")}));
}

TEST_F(CheckFoldersTest, TmpThatCannotBeMadeIsReportedOnly) {
    std::ofstream(folder + "TMP") << "a file in the way";
    CheckFolders(*client);
    // A TMP failure has no "Change To" suffix and writes no key, since TMP has no default to fall
    // back to.
    EXPECT_EQ(view.lines, std::vector<std::string>{"Create Directory " + folder + "TMP Failed!!!"});
    EXPECT_FALSE(Ini().ValueExists("Options", "TMP"));
}

TEST_F(CheckFoldersTest, ServiceModeKeepsTheMessagesOffTheScreen) {
    Set("LocalInPath", Unmakeable());
    client->ServiceMode = true;
    CheckFolders(*client);
    // Service mode records nothing, yet the value still falls back to its default.
    EXPECT_TRUE(view.lines.empty());
    EXPECT_EQ(Key("LocalInPath"), folder + "INBOX");
}

TEST_F(CheckFoldersTest, RefusedSettingsWriteEndsTheCheck) {
    std::ofstream(client->IniFileName) << "[Options]\n";
    // A read-only settings file makes the first write throw. INBOX exists but OUTBOX does not, so
    // the throw ends the check between those two steps.
    fs::permissions(client->IniFileName, fs::perms::owner_read);
    EXPECT_THROW(CheckFolders(*client), IniWriteError);
    EXPECT_TRUE(fs::is_directory(folder + "INBOX"));
    EXPECT_FALSE(fs::exists(folder + "OUTBOX"));
}

} // namespace
} // namespace mv
