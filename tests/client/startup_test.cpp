// The client's start-up and shutdown: the settings file and its backup, the
// language files, the command line, the start and closing lines; and the
// real program run from a scratch folder for what only a process shows (the
// single running copy, the lost settings file, the backup at every close).
#include "client/client.h"
#include "client/startup.h"
#include "client/logs.h"
#include "tests/support/child_environment.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mv::test::WaitFor;

extern char** environ;

namespace {

struct StartupView : mv::ClientView {
    std::vector<std::string> screen;
    void AddLogLine(const std::string& line) override { screen.push_back(line); }
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ThisMonth() {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m", &local);
    return buf;
}

class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mv-start-XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string Ini() const { return folder + "Marvolt.ini"; }
    std::string Bak() const { return folder + "mvini.bak"; }
    std::string folder;
};

using StartupSteps = ScratchFolder;

TEST_F(StartupSteps, SettingsFileIsRestoredFromItsBackupOnlyWhenMissing) {
    EXPECT_FALSE(mv::RestoreSettingsFile(folder));
    EXPECT_FALSE(fs::exists(Ini()));

    WriteAll(Bak(), "[Options]\r\nHost=from.backup\r\n");
    EXPECT_TRUE(mv::RestoreSettingsFile(folder));
    EXPECT_EQ(ReadAll(Ini()), "[Options]\r\nHost=from.backup\r\n");

    WriteAll(Ini(), "[Options]\r\nHost=current\r\n");
    EXPECT_TRUE(mv::RestoreSettingsFile(folder));
    EXPECT_EQ(ReadAll(Ini()), "[Options]\r\nHost=current\r\n");

    // A settings file that is a link whose target is gone: the backup goes
    // into the target, and the link stays.
    fs::remove(Ini());
    fs::create_directory(folder + "etc");
    fs::create_symlink("etc/Marvolt.ini", Ini());
    EXPECT_TRUE(mv::RestoreSettingsFile(folder));
    EXPECT_TRUE(fs::is_symlink(Ini()));
    EXPECT_EQ(ReadAll(folder + "etc/Marvolt.ini"), "[Options]\r\nHost=from.backup\r\n");
}

TEST_F(StartupSteps, LanguageFilesMoveIntoTheirFolderOnlyWhenItExists) {
    WriteAll(folder + "mvchs.ini", "chs");
    WriteAll(folder + "MVENG.INI", "eng");
    WriteAll(folder + "other.ini", "other");
    mv::MoveLanguageFiles(folder);
    EXPECT_TRUE(fs::exists(folder + "mvchs.ini"));  // no folder "Language": the files stay
    EXPECT_TRUE(fs::exists(folder + "MVENG.INI"));

    fs::create_directory(folder + "Language");
    WriteAll(folder + "Language/mvchs.ini", "old");
    mv::MoveLanguageFiles(folder);
    EXPECT_FALSE(fs::exists(folder + "mvchs.ini"));
    EXPECT_FALSE(fs::exists(folder + "MVENG.INI"));
    EXPECT_EQ(ReadAll(folder + "Language/mvchs.ini"), "chs");  // replaced
    EXPECT_EQ(ReadAll(folder + "Language/MVENG.INI"), "eng");
    EXPECT_TRUE(fs::exists(folder + "other.ini"));
}

TEST_F(StartupSteps, CommandLineModes) {
    const struct {
        std::vector<std::string> args;
        bool tray, service, autoMode, allowWritten;
    } cases[] = {
        {{}, false, false, false, false},
        {{"auto"}, true, false, true, true},
        {{"Auto"}, true, false, true, true},
        {{"AUTO"}, true, false, true, true},
        {{"srv"}, false, true, true, true},
        {{"/AUTO", "-srv", "AUTO2", "xsrv"}, false, false, false, false},
        {{"SRV", "AUTO"}, true, true, true, true},
    };
    for (const auto& c : cases) {
        fs::remove(Ini());
        mv::Client client(folder);
        client.IniFile = std::make_unique<mv::TIniFile>(Ini());
        client.TrayMode = client.ServiceMode = client.AutoMode = true;  // reset by the reading
        mv::ReadCommandLine(client, c.args);
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(client.TrayMode, c.tray) << shown;
        EXPECT_EQ(client.ServiceMode, c.service) << shown;
        EXPECT_EQ(client.AutoMode, c.autoMode) << shown;
        EXPECT_EQ(mv::HasServiceArgument(c.args), c.service) << shown;
        EXPECT_EQ(client.IniFile->ReadString("Options", "AllowStartAuto"), c.allowWritten ? "1" : "") << shown;
    }
}

TEST_F(StartupSteps, StartAndUpgradeLinesReachTheSystemLogFileOnly) {
    WriteAll(Ini(), "[System]\r\nLogStep=Day\r\nAutoUpgrade=1\r\nMessage=1\r\n");
    StartupView view;
    mv::Client client(folder, &view);
    mv::BeginStartup(client);
    EXPECT_EQ(client.IniFileName, Ini());
    EXPECT_EQ(client.LogStepText, "Day");
    mv::ReadMessageMode(client);
    EXPECT_TRUE(client.MessageMode);
    mv::ReadCommandLine(client, {});
    EXPECT_TRUE(mv::BeginAutoUpgradeCheck(client));
    const std::string logName = client.Log.SysLogFileName();
    mv::EndStartup(client);
    EXPECT_FALSE(client.IniFile);
    EXPECT_FALSE(client.Log.SysLogOpen());

    EXPECT_TRUE(view.screen.empty());
    const std::regex expected(
        "\\+{20}\r\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d INFO:Start Marvolt System!\r\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d INFO:System Auto Upgrade Check!\r\n");
    EXPECT_TRUE(std::regex_match(ReadAll(logName), expected)) << ReadAll(logName);
    EXPECT_EQ(fs::path(logName).filename().string().size(), std::string("MVSYS20261215.LOG").size());

    // With "AUTO" or "SRV" no update check runs, whatever AutoUpgrade says.
    mv::Client automatic(folder, &view);
    mv::BeginStartup(automatic);
    mv::ReadCommandLine(automatic, {"SRV"});
    EXPECT_FALSE(mv::BeginAutoUpgradeCheck(automatic));
    mv::EndStartup(automatic);
    const std::string log = ReadAll(logName);
    EXPECT_EQ(log.find("Upgrade"), log.rfind("Upgrade")) << log;
}

TEST_F(StartupSteps, ShutDownBacksUpTheSettingsAndWritesTheClosingLine) {
    WriteAll(Ini(), "[Options]\r\nHost=h\r\n");
    StartupView view;
    mv::Client client(folder, &view);
    mv::BeginStartup(client);
    mv::EndStartup(client);
    mv::ShutDown(client);
    EXPECT_EQ(ReadAll(Bak()), "[Options]\r\nHost=h\r\n");
    EXPECT_NE(ReadAll(client.Log.SysLogFileName()).find(" INFO:Marvolt System Close!\r\n"), std::string::npos);
    EXPECT_FALSE(client.Log.SysLogOpen());
    EXPECT_TRUE(view.screen.empty());

    // Settings unchanged since the last close: the backup stays as it is (no
    // new file, no flush); changed ones, or a backup that is no copy of its
    // own, are copied again.
    auto inode = [&](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_ino;
    };
    const auto kept = inode(Bak());
    mv::ShutDown(client);
    EXPECT_EQ(inode(Bak()), kept);
    WriteAll(Ini(), "[Options]\r\nHost=i\r\n");
    mv::ShutDown(client);
    EXPECT_NE(inode(Bak()), kept);
    EXPECT_EQ(ReadAll(Bak()), "[Options]\r\nHost=i\r\n");
    fs::remove(Bak());
    fs::create_hard_link(Ini(), Bak());
    mv::ShutDown(client);
    EXPECT_NE(inode(Bak()), inode(Ini()));
    WriteAll(Ini(), "[Options]\r\nHost=h\r\n");
    mv::ShutDown(client);
    fs::remove(Bak());
    fs::create_symlink(Ini(), Bak());
    mv::ShutDown(client);
    EXPECT_FALSE(fs::is_symlink(Bak()));
    EXPECT_EQ(ReadAll(Bak()), "[Options]\r\nHost=h\r\n");

    // The settings file deleted while running: nothing copied, the old backup stays.
    fs::remove(Ini());
    EXPECT_TRUE(mv::SettingsFileLost(client));
    mv::ShutDown(client);
    EXPECT_EQ(ReadAll(Bak()), "[Options]\r\nHost=h\r\n");

    // A start-up that found no settings file copies nothing, and its closing
    // line goes to the monthly log (no log step was read).
    fs::remove(Bak());
    mv::Client lost(folder, &view);
    ASSERT_FALSE(mv::RestoreSettingsFile(folder));
    mv::ShutDown(lost);
    EXPECT_FALSE(fs::exists(Bak()));
    EXPECT_EQ(lost.Log.SysLogFileName(), folder + "LOG/MVSYS" + ThisMonth() + ".LOG");
}

// A system log that cannot be opened (a folder holds its name) or written
// (its disk is full): the start-up shows that once; the closing line is then
// dropped silently, so a close reports nothing, and the rest of it runs.
TEST_F(StartupSteps, StartAndClosingLinesAreDroppedSilentlyWhenTheLogCannotBeOpened) {
    const struct {
        const char* name;
        bool fullDisk;  // else a folder holds the log's name
    } cases[] = {{"a folder by the log's name", false}, {"a full disk", true}};
    for (const auto& c : cases) {
        fs::remove_all(folder + "LOG");
        fs::remove(Bak());
        WriteAll(Ini(), "[Options]\r\nHost=h\r\n");
        fs::create_directory(folder + "LOG");
        std::optional<mv::test::TmpfsMount> logs;
        if (c.fullDisk) {
            logs.emplace(folder + "LOG", "4k");
            if (!logs->Mounted()) continue;  // needs root to mount a small file system
            std::ofstream(folder + "LOG/filler", std::ios::binary) << std::string(4096, 'x');
        } else {
            fs::create_directories(folder + "LOG/MVSYS" + ThisMonth() + ".LOG");
        }
        StartupView view;
        mv::Client client(folder, &view);
        if (c.fullDisk) {
            EXPECT_THROW(mv::BeginStartup(client), mv::ELogWriteError) << c.name;  // the start-up's one report
        } else {
            EXPECT_NO_THROW(mv::BeginStartup(client)) << c.name;
        }
        mv::EndStartup(client);
        EXPECT_NO_THROW(mv::ShutDown(client)) << c.name;
        EXPECT_EQ(ReadAll(Bak()), "[Options]\r\nHost=h\r\n") << c.name;
        EXPECT_TRUE(view.screen.empty()) << c.name;
        EXPECT_FALSE(client.Log.SysLogOpen()) << c.name;
        if (c.fullDisk) {
            EXPECT_EQ(ReadAll(folder + "LOG/MVSYS" + ThisMonth() + ".LOG"), "") << c.name;
        }
    }
}

// ---------------------------------------------------------------------------
// The real program, copied into a scratch folder and run on the offscreen
// platform. MV_MESSAGE_LOG makes its message boxes record their text in a
// file and return at once.

class Program : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        const std::string built = std::string(MV_PROGRAM_DIR) + "/marvolt";
        if (!fs::exists(built)) GTEST_SKIP() << "marvolt is not built";
        fs::copy_file(built, folder + "marvolt");
    }
    void TearDown() override {
        for (pid_t pid : running) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ScratchFolder::TearDown();
    }

    // From the scratch folder, or from another program folder.
    // An empty `boxes` starts it as the watchdog does without a desktop: no
    // display, no Qt platform named and no box recorder. Its standard error
    // goes to `errors` in the scratch folder, or nowhere.
    pid_t Start(const std::vector<std::string>& args = {}, const std::string& boxes = "boxes.log",
                const std::string& programFolder = "", const std::string& errors = "") {
        std::vector<std::string> env = mv::test::ChildEnvironment({"XDG_RUNTIME_DIR=" + folder, "PATH=/usr/bin:/bin"});
        if (!boxes.empty()) {
            env.push_back("QT_QPA_PLATFORM=offscreen");
            env.push_back("MV_MESSAGE_LOG=" + folder + boxes);
        }
        std::vector<std::string> argv = WithoutSystemLog();
        argv.push_back((programFolder.empty() ? folder : programFolder) + "marvolt");
        argv.insert(argv.end(), args.begin(), args.end());
        auto pointers = [](std::vector<std::string>& v) {
            std::vector<char*> p;
            for (auto& s : v) p.push_back(s.data());
            p.push_back(nullptr);
            return p;
        };
        auto argp = pointers(argv), envp = pointers(env);
        pid_t pid = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string errorFile = errors.empty() ? "/dev/null" : folder + errors;
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        EXPECT_EQ(posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        running.push_back(pid);
        return pid;
    }

    // The words that start the program where no system log listens: none
    // where the machine has none; else the program's own mount namespace
    // with /dev/log covered by /dev/null (root or user namespaces needed).
    std::vector<std::string> WithoutSystemLog() const {
        if (!hideSystemLog || !fs::exists("/dev/log")) return {};
        return {"/usr/bin/unshare", "--mount", "--map-root-user", "/bin/sh", "-c",
                "mount --bind /dev/null /dev/log && exec \"$0\" \"$@\""};
    }

    // The exit status, or -1 when it did not end within the time.
    int WaitEnd(pid_t pid, std::chrono::milliseconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(running, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    // The settings file the build places beside the program.
    static std::string Template() { return ReadAll(std::string(MV_SOURCE_DIR) + "/client/template/Marvolt.ini"); }

    std::string SysLog() const { return ReadAll(folder + "LOG/MVSYS" + ThisMonth() + ".LOG"); }


    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    std::vector<pid_t> running;
    bool hideSystemLog = false;
};

TEST_F(Program, WithoutSettingsOrBackupItReportsTheLossAndCloses) {
    pid_t pid = Start();
    EXPECT_EQ(WaitEnd(pid), 0);
    EXPECT_EQ(ReadAll(folder + "boxes.log"), "INI File Lost!!!\n");
    const std::string log = SysLog();
    EXPECT_EQ(Count(log, "INFO:Marvolt System Close!"), 1u) << log;
    EXPECT_EQ(log.find("Start Marvolt System"), std::string::npos);
    EXPECT_FALSE(fs::exists(Bak()));
    EXPECT_FALSE(fs::exists(Ini()));
}

TEST_F(Program, RestoresItsSettingsSilentlyAndBacksThemUpAtEveryClose) {
    const std::string settings = Template();
    WriteAll(Bak(), settings);
    pid_t pid = Start();
    ASSERT_TRUE(WaitFor([&] { return SysLog().find("INFO:Start Marvolt System!") != std::string::npos; }));
    EXPECT_EQ(mv::TIniFile(Ini()).ReadString("Options", "Port"), "21");
    // A polite end request closes the window as its close button does.
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitEnd(pid), 0);
    EXPECT_FALSE(fs::exists(folder + "boxes.log")) << ReadAll(folder + "boxes.log");  // silent
    EXPECT_EQ(Count(SysLog(), "INFO:Marvolt System Close!"), 1u);
    EXPECT_EQ(ReadAll(Bak()), ReadAll(Ini()));

    // A setting changed while it ran reaches the backup at the next close.
    fs::remove(Bak());
    pid = Start();
    ASSERT_TRUE(WaitFor([&] { return Count(SysLog(), "INFO:Start Marvolt System!") == 2; }));
    mv::TIniFile(Ini()).WriteString("Corvane", "EnableCorvane", "1");
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitEnd(pid), 0);
    EXPECT_EQ(mv::TIniFile(Bak()).ReadString("Corvane", "EnableCorvane"), "1");
    EXPECT_EQ(ReadAll(Bak()), ReadAll(Ini()));
    EXPECT_EQ(Count(SysLog(), "++++++++++++++++++++\r\n"), 2u);
}

// Started by the watchdog on a machine without a system log, a start-up
// failure's box would go to a syslog() nobody receives: its text reaches
// standard error as well, which the service's journal keeps.
TEST_F(Program, WithoutASystemLogAnUnseenClientsBoxGoesToStandardError) {
    hideSystemLog = true;
    if (fs::exists("/dev/log") &&
        std::system("/usr/bin/unshare --mount --map-root-user /bin/sh -c 'mount --bind /dev/null /dev/log' 2>/dev/null") != 0)
        GTEST_SKIP() << "/dev/log cannot be hidden here";
    std::string settings = Template();
    settings = std::regex_replace(settings, std::regex("TimeInterval=[^\r\n]*"), "TimeInterval=abc");
    ASSERT_NE(settings.find("TimeInterval=abc"), std::string::npos);
    WriteAll(Ini(), settings);

    pid_t pid = Start({"SRV"}, "", "", "stderr.txt");
    const std::string box = "Marvolt: 'abc' is not a valid floating point value.\n";
    EXPECT_TRUE(WaitFor([&] { return ReadAll(folder + "stderr.txt").find(box) != std::string::npos; }))
        << ReadAll(folder + "stderr.txt");
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitEnd(pid), 0);
    EXPECT_EQ(Count(ReadAll(folder + "stderr.txt"), box), 1u);
    EXPECT_EQ(Count(SysLog(), "INFO:Marvolt System Close!"), 1u);
}

// A download killed with the program left its staged files beside it; the
// next start removes them, also where it makes no update check.
TEST_F(Program, AStartRemovesTheStagedFilesOfAKilledDownload) {
    WriteAll(Ini(), Template());
    WriteAll(folder + ".marvolt.update~", "half a program");
    WriteAll(folder + ".corvane.update~", "half a program");
    WriteAll(folder + ".marvolt.update-old~", "the old program, kept");
    pid_t pid = Start({"SRV"});
    ASSERT_TRUE(WaitFor([&] { return SysLog().find("INFO:Start Marvolt System!") != std::string::npos; }));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(folder + ".marvolt.update~"); }));
    EXPECT_FALSE(fs::exists(folder + ".corvane.update~"));
    EXPECT_TRUE(fs::exists(folder + ".marvolt.update-old~"));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitEnd(pid), 0);
}

// Without a display only a start with "SRV" runs (unseen); any other start
// would run where nobody sees it, for ever: it ends at once and says why,
// before it takes the lock or writes a line.
TEST_F(Program, WithoutADisplayOnlyAServiceStartRuns) {
    WriteAll(Ini(), Template());
    const std::string text =
        "Marvolt needs a desktop for its window, and no display was found (DISPLAY and WAYLAND_DISPLAY are not "
        "set). \"marvolt SRV\" runs it unattended without one.\n";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>> {{}, {"AUTO"}, {"auto", "x"}}) {
        const std::string shown = ::testing::PrintToString(args);
        fs::remove(folder + "stderr.txt");
        pid_t pid = Start(args, "", "", "stderr.txt");
        EXPECT_EQ(WaitEnd(pid, 5s), 1) << shown;
        EXPECT_EQ(ReadAll(folder + "stderr.txt"), text) << shown;
        EXPECT_FALSE(fs::exists(folder + "LOG")) << shown;  // no line written
    }
    // No lock left behind: the next start runs, unseen with "SRV".
    pid_t service = Start({"SRV"}, "", "", "stderr.txt");
    ASSERT_TRUE(WaitFor([&] { return SysLog().find("INFO:Start Marvolt System!") != std::string::npos; }));
    EXPECT_EQ(Count(SysLog(), "INFO:Start Marvolt System!"), 1u);
    kill(service, SIGTERM);
    EXPECT_EQ(WaitEnd(service), 0);
    EXPECT_EQ(Count(SysLog(), "INFO:Marvolt System Close!"), 1u);
}

// The first start of a new version with its automatic update check on: the
// check's thread starts at the same time, and the update file is applied
// whole all the same, every time, and the start-up goes on to load the
// configuration. Repeated, so a check that could touch the file's copies
// meets it.
TEST_F(Program, AStartWithTheUpdateCheckAppliesThePendingUpdateFile) {
    std::string settings = Template();
    settings = std::regex_replace(settings, std::regex("AutoUpgrade=[^\r\n]*"), "AutoUpgrade=1");
    ASSERT_NE(settings.find("AutoUpgrade=1"), std::string::npos);
    const std::string update = "1.42 settings\r\nWRITE$Update$First$one\r\nADD$Update$Second$two\r\n";
    constexpr std::size_t starts = 10;
    for (std::size_t start = 1; start <= starts; ++start) {
        WriteAll(Ini(), settings);
        mv::TIniFile(Ini()).WriteString("Options", "VersionNumber", "1.0");
        WriteAll(folder + "update", update);
        pid_t pid = Start();
        EXPECT_TRUE(WaitFor([&] {
            return Count(SysLog(), "INFO:Read Configuration From INI File.") == start || fs::exists(folder + "boxes.log");
        })) << start;
        kill(pid, SIGTERM);
        EXPECT_EQ(WaitEnd(pid), 0);
        ASSERT_FALSE(fs::exists(folder + "boxes.log")) << start << ": " << ReadAll(folder + "boxes.log");
        const std::string log = SysLog();
        ASSERT_EQ(Count(log, "INFO:Program Update Sucess!"), start) << log;
        ASSERT_EQ(Count(log, "INFO:Read Configuration From INI File."), start) << log;
        ASSERT_LT(log.rfind("INFO:Program Update Sucess!"), log.rfind("INFO:Read Configuration From INI File."));
        const mv::TIniFile ini(Ini());
        EXPECT_EQ(ini.ReadString("Update", "First"), "one");
        EXPECT_EQ(ini.ReadString("Update", "Second"), "two");
        EXPECT_EQ(ini.ReadString("Options", "VersionNumber"), "1.42");
        EXPECT_EQ(ReadAll(folder + "update"), ";END\r\n");
        EXPECT_EQ(ReadAll(folder + "update.old"), update);
    }

    // A file that cannot be applied is shown; it stays pending, and the
    // start-up goes on without its edits.
    fs::remove(folder + "update.old");
    fs::create_directory(folder + "update.old");  // nothing can be renamed over a folder
    WriteAll(Ini(), settings);
    mv::TIniFile(Ini()).WriteString("Options", "VersionNumber", "1.0");
    WriteAll(folder + "update", update);
    pid_t pid = Start();
    EXPECT_TRUE(WaitFor([&] { return Count(SysLog(), "INFO:Read Configuration From INI File.") == starts + 1; }))
        << ReadAll(folder + "boxes.log");
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitEnd(pid), 0);
    EXPECT_EQ(ReadAll(folder + "boxes.log").rfind("Cannot write " + folder + "update.old: ", 0), 0u)
        << ReadAll(folder + "boxes.log");
    EXPECT_EQ(Count(ReadAll(folder + "boxes.log"), "\n"), 1u);
    EXPECT_EQ(Count(SysLog(), "INFO:Program Update Sucess!"), starts);
    EXPECT_EQ(ReadAll(folder + "update"), update);
    EXPECT_EQ(mv::TIniFile(Ini()).ReadString("Options", "VersionNumber"), "1.0");
}

TEST_F(Program, OnlyOneCopyRunsAndAKilledCopyLeavesNoLockBehind) {
    WriteAll(Ini(), Template());
    pid_t first = Start();
    // Past the configuration loading, however slowly a loaded machine gets
    // there: the first copy writes nothing more of itself.
    ASSERT_TRUE(WaitFor([&] { return SysLog().find("INFO:Read Configuration From INI File.") != std::string::npos; }));
    std::this_thread::sleep_for(200ms);
    const std::string before = SysLog();

    pid_t second = Start({}, "second.log");
    EXPECT_EQ(WaitEnd(second), 0);
    EXPECT_EQ(ReadAll(folder + "second.log"), "Program Already Run!!!\n");
    EXPECT_EQ(SysLog(), before);  // the second copy wrote nothing
    EXPECT_FALSE(fs::exists(Bak()));

    // One copy per machine: a second installation in another folder, which
    // would work the same server account, does not start either.
    const std::string other = folder + "other/";
    fs::create_directory(other);
    fs::copy_file(folder + "marvolt", other + "marvolt");
    WriteAll(other + "Marvolt.ini", Template());
    pid_t elsewhere = Start({}, "elsewhere.log", other);
    EXPECT_EQ(WaitEnd(elsewhere), 0);
    EXPECT_EQ(ReadAll(folder + "elsewhere.log"), "Program Already Run!!!\n");
    EXPECT_FALSE(fs::exists(other + "LOG"));  // it wrote nothing

    // Unseen, nobody could close its box: the second copy ends all the same.
    pid_t unseen = Start({"SRV"}, "");
    EXPECT_EQ(WaitEnd(unseen), 0);
    EXPECT_EQ(SysLog(), before);

    // Ended from outside: no shutdown steps, and no lock left behind.
    kill(first, SIGKILL);
    EXPECT_EQ(WaitEnd(first), 128 + SIGKILL);
    EXPECT_EQ(SysLog().find("Marvolt System Close!"), std::string::npos);
    EXPECT_FALSE(fs::exists(Bak()));
    pid_t third = Start({}, "third.log");
    ASSERT_TRUE(WaitFor([&] { return Count(SysLog(), "INFO:Start Marvolt System!") == 2; }));
    EXPECT_FALSE(fs::exists(folder + "third.log")) << ReadAll(folder + "third.log");
    kill(third, SIGTERM);
    EXPECT_EQ(WaitEnd(third), 0);
    EXPECT_TRUE(fs::exists(Bak()));
}

} // namespace
