/*
 * Checks how the service program reads its install switches, then runs the built program to
 * install and uninstall its unit. Switch parsing is tested directly through ReadServiceSwitches.
 * The Installer fixture starts the program through a shell, points its unit folder at a scratch
 * folder and its systemctl at a script, then reads back the merged output, the exit code, the unit
 * file and the recorded systemctl calls.
 */
#include "service/service_install.h"

#include "watchdog_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

using mvtest::ProgramFolder;
using mvtest::ReadText;
namespace fs = std::filesystem;

// From the cases: a slash or a dash in any case, "install" without a prefix and "/installx" fall
// back to Run, /install wins over /uninstall in either order, and /silent alone still sets Silent.
TEST(ServiceSwitches, SlashOrDashInAnyCaseAndInstallFirst) {
    using mv::ServiceCommand;
    struct Case {
        std::vector<std::string> parameters;
        ServiceCommand command;
        bool silent;
    } cases[] = {
        {{"/install"}, ServiceCommand::Install, false},   {{"-INSTALL"}, ServiceCommand::Install, false},
        {{"/Install", "/silent"}, ServiceCommand::Install, true},
        {{"/uninstall"}, ServiceCommand::Uninstall, false}, {{"-UnInstall", "-SILENT"}, ServiceCommand::Uninstall, true},
        {{"/uninstall", "/install"}, ServiceCommand::Install, false},
        {{"install"}, ServiceCommand::Run, false},        {{"/installx"}, ServiceCommand::Run, false},
        {{}, ServiceCommand::Run, false},                 {{"/silent"}, ServiceCommand::Run, true},
    };
    for (const auto& c : cases) {
        const auto s = mv::ReadServiceSwitches(c.parameters);
        EXPECT_EQ(s.Command, c.command) << ::testing::PrintToString(c.parameters);
        EXPECT_EQ(s.Silent, c.silent) << ::testing::PrintToString(c.parameters);
    }
}

namespace {

struct ProgramRun {
    int exitCode;
    std::string output;
};

// The service program, run with its boxes on standard error, its unit
// folder in the scratch folder and a stand-in for systemctl that records
// its arguments and answers with the exit code in systemctl.rc.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(units());
        // The script appends its arguments to systemctl.log and exits with the number in
        // systemctl.rc, or 0 without that file; a non-zero code also prints a refusal on standard
        // error, which the program's failure text is expected to carry.
        folder.AddScript("systemctl", "echo \"$*\" >> \"$(dirname \"$0\")/systemctl.log\"\n"
                                      "rc=$(cat \"$(dirname \"$0\")/systemctl.rc\" 2>/dev/null || echo 0)\n"
                                      "[ \"$rc\" = 0 ] || echo \"Failed to enable unit: Access denied\" >&2\n"
                                      "exit $rc");
    }
    std::string units() const { return folder.Path() + "units"; }
    std::string unitFile() const { return units() + "/MvService.service"; }

    // An empty unitFolder means the fixture's units folder; other values let a test name a folder
    // that does not exist.
    ProgramRun Corvane(const std::string& arguments, const std::string& unitFolder = "") {
        // The display variables are removed, and 2>&1 merges standard error into the pipe, so
        // output holds what the program writes on both streams.
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY MV_SYSTEMD_UNIT_DIR=" +
                                    (unitFolder.empty() ? units() : unitFolder) + " MV_SYSTEMCTL=" + folder.Path() +
                                    "systemctl " MV_PROGRAM_DIR "/corvane " + arguments + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe)) out += buf;
        const int status = ::pclose(pipe);
        // pclose gives a wait status, so WEXITSTATUS is needed to get the plain code: a program
        // exit of 1 becomes exitCode 1.
        return {WEXITSTATUS(status), out};
    }
    std::string ControlCalls() const { return ReadText(folder.Path() + "systemctl.log"); }

    ProgramFolder folder;
};

} // namespace

TEST_F(Installer, InstallTwiceThenUninstallTwice) {
    ProgramRun first = Corvane("/install");
    EXPECT_EQ(first.output, "Service installed successfully\n");
    EXPECT_EQ(first.exitCode, 0);
    const std::string unit = ReadText(unitFile());
    EXPECT_NE(unit.find("Description=MvService\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=\"" + fs::canonical(MV_PROGRAM_DIR "/corvane").string() + "\"\n"), std::string::npos);
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos);
    // systemctl.log is appended to, so later checks in this test see every call made so far.
    EXPECT_EQ(ControlCalls(), "enable MvService.service\n");

    ProgramRun second = Corvane("-INSTALL");
    // The second install is refused with code 17, and the unit written by the first run is left
    // unchanged.
    EXPECT_EQ(second.output,
              "Service \"MvService\" failed to install with error: \"System Error.  Code: 17.\nFile exists\"\n");
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(ReadText(unitFile()), unit);

    ProgramRun removed = Corvane("/Uninstall");
    EXPECT_EQ(removed.output, "Service uninstalled successfully\n");
    EXPECT_FALSE(fs::exists(unitFile()));
    // Uninstall adds a disable and then a daemon-reload, while install made only the enable call.
    EXPECT_EQ(ControlCalls(), "enable MvService.service\ndisable MvService.service\ndaemon-reload\n");

    ProgramRun again = Corvane("/uninstall");
    EXPECT_EQ(again.output, "Service \"MvService\" failed to uninstall with error: \"System Error.  Code: 2.\n"
                            "No such file or directory\"\n");
}

TEST_F(Installer, SilentKeepsOnlyTheSuccessBoxAway) {
    EXPECT_EQ(Corvane("/install /silent").output, "");
    EXPECT_TRUE(fs::exists(unitFile()));
    // Silent hides only the success text; a failed install still prints its message.
    EXPECT_NE(Corvane("/install /silent").output.find("failed to install"), std::string::npos);
    EXPECT_EQ(Corvane("-uninstall -silent").output, "");
    EXPECT_FALSE(fs::exists(unitFile()));
}

TEST_F(Installer, ARefusedEnableLeavesNoUnitBehind) {
    std::ofstream(folder.Path() + "systemctl.rc") << "1\n";
    ProgramRun r = Corvane("/install");
    EXPECT_EQ(r.output, "Service \"MvService\" failed to install with error: \"System Error.  Code: 1.\n"
                        "Failed to enable unit: Access denied\"\n");
    // With systemctl returning 1, the unit file written before the enable is removed again.
    EXPECT_FALSE(fs::exists(unitFile()));
}

TEST_F(Installer, UnreachableUnitFolderInstallsNothing) {
    ProgramRun r = Corvane("/install", folder.Path() + "missing");
    EXPECT_EQ(r.output, "System Error.  Code: 2.\nNo such file or directory\n");
    // With the unit folder missing, systemctl is never called.
    EXPECT_EQ(ControlCalls(), "");
}
