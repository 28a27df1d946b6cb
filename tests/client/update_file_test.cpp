// The "update" file of a new version: when it is applied, how its lines
// edit the settings file, and that a failed copy loses nothing.

#include "client/client.h"
#include "client/update_file.h"
#include "platform/ini_file.h"
#include "tests/support/services.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace mv {
namespace {

namespace fs = std::filesystem;

class RecordingView : public ClientView {
public:
    void AddLogLine(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

std::optional<std::string> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class UpdateFileTest : public ::testing::Test {
protected:
    void SetUp() override { Spit(Path("Marvolt.ini"), "[Options]\r\nHost=old.example\r\n"); }
    std::string Path(const std::string& name) const { return folder / name; }
    std::string Version() const { return ini.ReadString("Options", "VersionNumber"); }
    bool Logged() const { return !view.lines.empty(); }

    void Apply() { ApplyUpdateFile(client, ini); }

    test::ScratchFolder folder;
    RecordingView view;
    Client client {folder.Path(), &view};
    TIniFile ini {Path("Marvolt.ini")};
};

TEST_F(UpdateFileTest, AppliesOnlyWhenTheRecordedVersionIsBelowTheProgram) {
    struct Case {
        const char* name;
        std::optional<std::string> recorded;  // [Options] VersionNumber; nothing = missing
        std::optional<std::string> update;    // content of "update"; nothing = no file
        bool applied;
        std::string versionAfter;
    };
    const std::string pending = "1.42 release\r\nWRITE$Options$Host$new.example\r\n";
    const std::vector<Case> cases {
        {"1.4 is below 1.42", "1.4", pending, true, "1.42"},
        {"1.5 is above 1.42", "1.5", pending, false, "1.5"},
        {"equal", "1.42", pending, false, "1.42"},
        {"equal written longer", "1.420", pending, false, "1.420"},
        {"missing counts as 0", std::nullopt, pending, true, "1.42"},
        {"not a number counts as 0", "one", pending, true, "1.42"},
        {"already applied: only the version", "1.0", ";END\r\nWRITE$Options$Host$new.example\r\n", false, "1.42"},
        {"no update file: only the version", "1.0", std::nullopt, false, "1.42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Spit(Path("Marvolt.ini"), "[Options]\r\nHost=old.example\r\n");
        if (c.recorded) ini.WriteString("Options", "VersionNumber", *c.recorded);
        fs::remove(Path("update"));
        fs::remove(Path("update.old"));
        if (c.update) Spit(Path("update"), *c.update);
        view.lines.clear();

        Apply();

        EXPECT_EQ(Version(), c.versionAfter);
        EXPECT_EQ(ini.ReadString("Options", "Host"), c.applied ? "new.example" : "old.example");
        EXPECT_EQ(Slurp(Path("update")), c.applied ? std::optional<std::string>(";END\r\n") : c.update);
        EXPECT_EQ(Slurp(Path("update.old")), c.applied ? c.update : std::nullopt);
        ASSERT_EQ(view.lines.size(), c.applied ? 1u : 0u);
        if (c.applied) {
            EXPECT_TRUE(view.lines[0].ends_with("INFO:Program Update Sucess!")) << view.lines[0];
        }

        // Whatever happened, the next start changes nothing more.
        const auto settings = Slurp(Path("Marvolt.ini"));
        Apply();
        EXPECT_EQ(Slurp(Path("Marvolt.ini")), settings);
    }
}

TEST_F(UpdateFileTest, LinesEditTheSettingsByTheirCommand) {
    Spit(Path("Marvolt.ini"),
         "[Options]\r\nHost=old.example\r\nPort=21\r\nEmpty=\r\n[System]\r\nExpert=0\r\n");
    Spit(Path("update"),
         "marker line WRITE$Options$Marker$1\r\n"
         "WRITE$Options$Host$\r\n"                  // empty value: three fields, ignored
         "ADD$Options$Empty$filled\r\n"             // exists but empty: set
         "ADD$Options$Port$2121\r\n"                // not empty: kept
         "ADD$Options$NewKey$added\r\n"             // missing: set
         "CHANGE$Options$Missing$x\r\n"             // missing: nothing
         "CHANGE$Options$Empty$never\r\n"           // filled by the ADD above: set
         "cHANGE$System$Expert$1\r\n"               // any letter case
         "write$Default$Lower$yes\r\n"
         "Add$Default$Mixed$yes\r\n"
         "$$WRITE$$Options$$Quoted$$'a$b' \"c$d\"\r\n"  // empty fields dropped, quotes kept
         "WRITE$Options$Extra$v1$ignored\r\n"       // fields after the fourth ignored
         "DELETE$Options$Host$x\r\n"                // unknown command
         "WRITE$Options\r\n"
         "\r\n");

    Apply();

    EXPECT_EQ(ini.ReadString("Options", "Marker"), "");
    EXPECT_EQ(ini.ReadString("Options", "Host"), "old.example");
    EXPECT_EQ(ini.ReadString("Options", "Port"), "21");
    EXPECT_EQ(ini.ReadString("Options", "NewKey"), "added");
    EXPECT_FALSE(ini.ValueExists("Options", "Missing"));
    EXPECT_EQ(ini.ReadString("Options", "Empty"), "never");
    EXPECT_EQ(ini.ReadString("System", "Expert"), "1");
    EXPECT_EQ(ini.ReadString("Default", "Lower"), "yes");
    EXPECT_EQ(ini.ReadString("Default", "Mixed"), "yes");
    EXPECT_EQ(ini.ReadString("Options", "Quoted"), "'a$b' \"c$d\"");
    EXPECT_EQ(ini.ReadString("Options", "Extra"), "v1");
}

TEST(SplitUpdateLine, SplitsAtDollarsOutsideQuotes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitUpdateLine("A$B$$C$"), (V {"A", "B", "C"}));
    EXPECT_EQ(SplitUpdateLine("$\"x$y\"$'p$\"q'"), (V {"\"x$y\"", "'p$\"q'"}));
    EXPECT_EQ(SplitUpdateLine(" a $ b "), (V {" a ", " b "}));
    EXPECT_EQ(SplitUpdateLine("'open$quote"), (V {"'open$quote"}));
    EXPECT_TRUE(SplitUpdateLine("$$$").empty());
}

// When "update" cannot be copied, the start-up step fails and everything
// stays as it was: the version is not recorded, so the next start tries
// again, and the file is still pending.
TEST_F(UpdateFileTest, AFailedCopyKeepsTheUpdatePendingForTheNextStart) {
    ini.WriteString("Options", "VersionNumber", "1.4");
    const std::string pending = "1.42\r\nWRITE$Options$Host$new.example\r\n";
    Spit(Path("update"), pending);
    fs::create_directory(Path("update.old"));  // nothing can be renamed over a folder

    EXPECT_THROW(Apply(), UpdateFileError);

    EXPECT_EQ(Version(), "1.4");
    EXPECT_EQ(Slurp(Path("update")), pending);
    EXPECT_EQ(ini.ReadString("Options", "Host"), "old.example");
    EXPECT_FALSE(Logged());
    for (const auto& e : fs::directory_iterator(folder.Path()))  // no half-made copy is left
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();

    fs::remove(Path("update.old"));
    Apply();
    EXPECT_EQ(Version(), "1.42");
    EXPECT_EQ(ini.ReadString("Options", "Host"), "new.example");
    EXPECT_EQ(Slurp(Path("update.old")), pending);
}

} // namespace
} // namespace mv
