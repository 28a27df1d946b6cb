// The send cycle against the loopback FTP servers: what reaches the server,
// the backup and error folders, what stays in the outbox, the commands the
// session sends and the lines each road writes.

#include "client/send_cycle.h"

#include "client/logs.h"
#include "platform/ftp/ftp_reply.h"
#include "platform/local_files.h"
#include "tests/support/cut_cases.h"
#include "tests/support/cycle_fixture.h"
#include "tests/support/folder_watch.h"
#include "tests/support/services.h"
#include "tests/support/tmpfs_mount.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::CycleFixture;
using test::FtpServer;
using test::PrivateFtpServer;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::IsSubsetOf;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// A flat file whose header names the sender (type ORDERS, receiver DEF).
std::string Flat(const std::string& sender) { return "00:ORDERS:x:9:" + sender + ":DEF'\r\n10:line'\r\n99:3'\r\n"; }

// The commands of the control connection without the data connection's set-up.
std::vector<std::string> SessionCommands(const CycleFixture& f) {
    std::vector<std::string> commands;
    for (const std::string& c : f.Commands())
        if (c != "PASV" && c != "EPSV" && c.rfind("PORT ", 0) != 0) commands.push_back(c);
    return commands;
}

// Lines of `lines` that contain `part`, in order.
std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) found.push_back(l);
    return found;
}

// One pair: outbox OUT -> remote "in", backups in BACKUP, refusals in ERR;
// sender code ABC, binary transfers.
void PreparePair(CycleFixture& f) {
    f.client.Config.FileSenderCode = "ABC";
    f.client.Config.TransferTypeText = "BIN";
    f.SetOption("LocalOutPath", f.Path("OUT"));
    f.SetOption("RemoteInPath", "in");
    f.SetOption("LocalBackupPath", f.Path("BACKUP"));
    f.SetOption("LocalErrPath", f.Path("ERR"));
    for (const char* folder : {"OUT", "BACKUP", "ERR"}) fs::create_directories(f.Path(folder));
}

class ServersSendCycle : public ::testing::Test {
protected:
    void SetUp() override { PreparePair(f); }
    void Send(const FtpServer& server) {
        f.Connect(server);
        SendFiles(f.client);
    }
    std::string MonthFolder() { return "BACKUP/" + LogDateSuffix("Month"); }

    CycleFixture f;
};

// ---- the road of an accepted file ----

TEST_F(ServersSendCycle, AcceptedFileGoesUpThroughTmpIsBackedUpLoggedAndLeavesTheOutbox) {
    PrivateFtpServer server;
    const std::string content = Flat("ABC");
    f.PutLocal("OUT/a.txt", content);
    Send(server);

    EXPECT_EQ(test::ReadFile(server.home, "in/a.txt"), content);
    EXPECT_FALSE(test::FileExists(server.home, "tmp/a.txt"));
    EXPECT_EQ(f.ReadLocal(MonthFolder() + "/a.txt"), content);
    EXPECT_THAT(f.LocalNames("OUT"), IsEmpty());
    EXPECT_THAT(f.LogTexts(), ElementsAre("INFO:Begin Send......", "INFO:Now Send To FTP Dir:in",
                                          "INFO:Start Upload File->a.txt", "INFO:Success Upload File->a.txt",
                                          "INFO:End Send!", "INFO:Total Send 1 Files!"));
    EXPECT_THAT(f.TransferTexts(), ElementsAre("Upload File->a.txt FileSize:" + std::to_string(content.size()) +
                                               " Sender:ABC Receiver:DEF Type:ORDERS(FLAT)"));
    // Binary: the cycle sends no TYPE at all, and checks the stored size
    // before the rename. The two folders are listed once, for the entries
    // SIZE cannot see.
    EXPECT_THAT(SessionCommands(f), ElementsAre("PWD", "CWD in", "CWD /", "CWD tmp", "CDUP", "LIST tmp", "LIST in",
                                                "SIZE tmp/a.txt", "SIZE in/a.txt", "STOR tmp/a.txt",
                                                "SIZE tmp/a.txt", "RNFR tmp/a.txt", "RNTO in/a.txt"));
}

TEST_F(ServersSendCycle, AsciiWrapsTheSizeQueriesInBinaryAndStoresInAscii) {
    PrivateFtpServer server;
    f.client.Config.TransferTypeText = "ASCII";
    f.PutLocal("OUT/a.txt", Flat("ABC"));
    f.PutLocal("OUT/b.txt", Flat("ABC"));
    Send(server);

    std::vector<std::string> perFile;
    for (const std::string& c : SessionCommands(f))
        if (c.rfind("TYPE", 0) == 0 || c.rfind("SIZE", 0) == 0 || c.rfind("STOR", 0) == 0) perFile.push_back(c);
    // After the STOR the stored size is asked in binary too.
    ASSERT_EQ(perFile.size(), 16u) << testing::PrintToString(perFile);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(perFile[i * 8 + 0], "TYPE I");
        EXPECT_THAT(perFile[i * 8 + 1], StartsWith("SIZE tmp/"));
        EXPECT_THAT(perFile[i * 8 + 2], StartsWith("SIZE in/"));
        EXPECT_EQ(perFile[i * 8 + 3], "TYPE A");
        EXPECT_THAT(perFile[i * 8 + 4], StartsWith("STOR tmp/"));
        EXPECT_EQ(perFile[i * 8 + 5], "TYPE I");
        EXPECT_THAT(perFile[i * 8 + 6], StartsWith("SIZE tmp/"));
        EXPECT_EQ(perFile[i * 8 + 7], "TYPE A");
    }
}

TEST_F(ServersSendCycle, DailyLogStepBacksUpIntoTheDayFolder) {
    PrivateFtpServer server;
    f.client.LogStepText = "day";
    f.PutLocal("OUT/a.txt", Flat("ABC"));
    Send(server);
    EXPECT_TRUE(f.LocalExists("BACKUP/" + LogDateSuffix("DAY") + "/a.txt"));
    EXPECT_EQ(LogDateSuffix("DAY").size(), 8u);
}

TEST_F(ServersSendCycle, EmptyBackupSettingSendsWithoutCopy) {
    PrivateFtpServer server;
    f.SetOption("LocalBackupPath", "");
    f.PutLocal("OUT/a.txt", Flat("ABC"));
    Send(server);
    EXPECT_TRUE(test::FileExists(server.home, "in/a.txt"));
    EXPECT_THAT(f.LocalNames("BACKUP"), IsEmpty());
    EXPECT_THAT(f.LocalNames("OUT"), IsEmpty());
}

TEST_F(ServersSendCycle, BackupFolderThatCannotBeMadeFallsBackToTheBackupFolder) {
    PrivateFtpServer server;
    // A file where the month folder should go: it cannot be created.
    f.PutLocal(MonthFolder(), "in the way");
    f.PutLocal("OUT/a.txt", Flat("ABC"));
    Send(server);
    EXPECT_THAT(f.LogTexts(), Contains("Create Directory " + f.Path(MonthFolder()) +
                                       " Failed!!! Change To Create Default Directory."));
    EXPECT_TRUE(f.LocalExists("BACKUP/a.txt"));
    EXPECT_TRUE(test::FileExists(server.home, "in/a.txt"));
}

// On one file system the sent file itself moves into the backup: a
// program watching the backup folder sees only the final names, no work
// file of a copy; the outbox is empty all the same.
TEST_F(ServersSendCycle, OnOneFileSystemTheBackupIsTheSentFileMoved) {
    PrivateFtpServer server;
    fs::create_directories(f.Path(MonthFolder()));
    f.PutLocal("OUT/a.txt", Flat("ABC"));
    f.PutLocal("OUT/b.txt", Flat("ABC") + "more'\r\n");
    test::FolderWatch backup(f.Path(MonthFolder()));
    Send(server);
    EXPECT_THAT(backup.Appeared(), UnorderedElementsAre("a.txt", "b.txt"));
    EXPECT_EQ(f.ReadLocal(MonthFolder() + "/a.txt"), Flat("ABC"));
    EXPECT_EQ(f.ReadLocal(MonthFolder() + "/b.txt"), Flat("ABC") + "more'\r\n");
    EXPECT_THAT(f.LocalNames("OUT"), IsEmpty());
}

// Root only: the backup folder on a file system of its own, so the sent
// file cannot be moved there and is copied, then deleted, with the lines
// of one file system.
TEST_F(ServersSendCycle, BackupOnAnotherFileSystemIsCopiedWithTheSameLines) {
    PrivateFtpServer server;
    const test::TmpfsMount backup(f.Path("BACKUP"), "8m");
    if (!backup.Mounted()) GTEST_SKIP() << "needs root to mount a tmpfs as the backup folder";
    f.client.Config.FileSenderCode = "CUSTOM";  // every file goes, whatever its content
    const std::string big = test::NoiseBytes(1 << 20);
    f.PutLocal("OUT/a.bin", big);
    Send(server);
    EXPECT_TRUE(f.ReadLocal(MonthFolder() + "/a.bin") == big);
    EXPECT_THAT(f.LocalNames(MonthFolder()), ElementsAre("a.bin"));
    EXPECT_TRUE(test::ReadFile(server.home, "in/a.bin") == big);
    EXPECT_THAT(f.LocalNames("OUT"), IsEmpty());
    EXPECT_THAT(f.LogTexts(), ElementsAre("INFO:Begin Send......", "INFO:Now Send To FTP Dir:in",
                                          "INFO:Start Upload File->a.bin",
                                          "INFO:Success Upload File->a.bin", "INFO:End Send!",
                                          "INFO:Total Send 1 Files!"));
}

// A copy to another file system, into the backup folder after an upload or
// into the error folder for a refused file, services the window while its
// bytes go, as the upload did.
TEST_F(ServersSendCycle, ACopyToAnotherFileSystemServicesTheWindow) {
    struct Case {
        const char* what;
        const char* mount;
        std::string sender;  // the sender code is ABC
        std::string copied;  // where the file arrives
    };
    const std::vector<Case> cases = {
        {"backup copy", "BACKUP", "ABC", MonthFolder() + "/a.edi"},
        {"error folder copy", "ERR", "XYZ", "ERR/a.edi"},
    };
    PrivateFtpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CycleFixture g;
        PreparePair(g);
        const test::TmpfsMount folder(g.Path(c.mount), "8m");
        if (!folder.Mounted()) GTEST_SKIP() << "needs root to mount a tmpfs as the backup or error folder";
        const std::string big = Flat(c.sender) + test::NoiseBytes(4 << 20);
        g.PutLocal("OUT/a.edi", big);
        int duringCopy = 0;
        g.view.onService = [&] { duringCopy += g.CopyUnderWay(c.mount) ? 1 : 0; };
        g.Connect(server);
        SendFiles(g.client);
        EXPECT_GE(duringCopy, 1);
        EXPECT_TRUE(g.ReadLocal(c.copied) == big);
        EXPECT_THAT(g.LocalNames("OUT"), ElementsAre());
    }
}

// Root only: a backup folder on a full file system of its own. The sent
// file cannot be copied there: a line names it, and the small file that
// fits is backed up without one.
TEST_F(ServersSendCycle, ABackupCopyThatFailsIsReportedWithTheFileName) {
    PrivateFtpServer server;
    const test::TmpfsMount backup(f.Path("BACKUP"), "64k");
    if (!backup.Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs as the backup folder";
    f.client.Config.FileSenderCode = "CUSTOM";
    const std::string big = test::NoiseBytes(200000);
    f.PutLocal("OUT/a.bin", big);
    f.PutLocal("OUT/b.txt", "bee");
    Send(server);
    EXPECT_TRUE(test::ReadFile(server.home, "in/a.bin") == big);
    EXPECT_EQ(test::ReadFile(server.home, "in/b.txt"), "bee");
    EXPECT_THAT(f.LocalNames(MonthFolder()), ElementsAre("b.txt"));
    EXPECT_THAT(f.LogTexts(), Contains("ERROR:Copy To LocalBackupPath Failed!!!->a.bin"));
    EXPECT_THAT(f.LogTexts(), Not(Contains("ERROR:Copy To LocalBackupPath Failed!!!->b.txt")));
    EXPECT_EQ(f.TransferTexts().size(), 2u);
}

// Root only: the log folder on a file system of two pages, one log's page
// filled so that the cycle's lines run out at a chosen line after a file's
// rename. That file is the server's: it leaves the outbox as a sent file
// does, the cycle ends there with a failure naming it, the files after it
// wait, and once the log has room the next cycle sends them, none twice.
TEST(FullLogSendCycle, AFileDeliveredWhenItsLineIsRefusedLeavesTheOutboxAndTheCycleEnds) {
    const std::string content = Flat("ABC");
    const auto stamped = [](const std::string& text) { return std::size_t{20} + text.size() + 2; };  // stamp, CR LF
    const std::size_t transferLine =
        stamped("Upload File->a.txt FileSize:" + std::to_string(content.size()) + " Sender:ABC Receiver:DEF Type:ORDERS(FLAT)");
    const struct {
        const char* name;
        bool transferLog;       // which log's page runs out
        std::size_t roomLeft;   // bytes its page still takes
        bool backup;            // a backup folder (the sent file moved there) or none (deleted)
        std::size_t sentBefore; // files whose lines all fitted
    } cases[] = {
        {"the second file's transfer line", true, transferLine, true, 1},
        {"the first file's success line, no backup", false,
         stamped("INFO:Begin Send......") + stamped("INFO:Now Send To FTP Dir:in") +
             stamped("INFO:Start Upload File->a.txt"),
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateFtpServer server;
        CycleFixture g;
        PreparePair(g);
        if (!c.backup) g.SetOption("LocalBackupPath", "");
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) g.PutLocal(std::string("OUT/") + name, content);
        g.client.Log.CloseLogFiles();
        const test::TmpfsMount logs(g.Path("LOG"), "8k");
        if (!logs.Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs as the log folder";
        g.client.Log.OpenLogFiles();
        const std::string full =
            c.transferLog ? g.client.Log.TransferLogFileName() : g.client.Log.SysLogFileName();
        std::ofstream(full, std::ios::binary | std::ios::app) << std::string(4096 - c.roomLeft, '#');
        g.Connect(server);

        std::string failure;
        try {
            SendFiles(g.client);
        } catch (const ELogWriteError& e) {
            failure = e.what();
        }
        const std::vector<std::string> outbox = g.LocalNames("OUT");
        std::vector<std::string> sent;
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            if (test::FileExists(server.home, std::string("in/") + name)) sent.push_back(name);
        ASSERT_EQ(sent.size(), c.sentBefore + 1) << failure;
        // The file named is one on the server that the outbox no longer holds.
        const auto named = std::find_if(sent.begin(), sent.end(), [&](const std::string& n) {
            return failure.find("Sent " + n + ", ") == 0;
        });
        ASSERT_NE(named, sent.end()) << failure;
        EXPECT_EQ(failure, "Sent " + *named + ", but a line of it could not be written: I/O error " +
                               std::to_string(ENOSPC) + " on " + full + ": No space left on device");
        for (const std::string& name : sent) EXPECT_THAT(outbox, Not(Contains(name)));
        EXPECT_EQ(outbox.size(), 3 - sent.size());  // the cycle ended at the named file
        if (c.backup) EXPECT_EQ(g.ReadLocal("BACKUP/" + LogDateSuffix("Month") + "/" + *named), content);
        EXPECT_THAT(g.LogTexts(), Not(Contains("ERROR:Send Failed!!!")));

        fs::resize_file(full, 0);  // room again
        SendFiles(g.client);
        std::vector<std::string> remote;
        for (const auto& entry : fs::directory_iterator(server.home + "/in")) remote.push_back(entry.path().filename());
        EXPECT_THAT(remote, UnorderedElementsAre("a.txt", "b.txt", "c.txt"));
        EXPECT_THAT(g.LocalNames("OUT"), IsEmpty());
        g.Disconnect();
        g.client.Log.CloseLogFiles();
    }
}

TEST_F(ServersSendCycle, WorksAgainstVsftpd) {
    const FtpServer& server = test::TestServices().vsftpd;
    const std::string folder = "in/" + test::UniqueName("send", "");
    test::PutFile(server.home, folder + "/.keep", "");
    f.SetOption("RemoteInPath", folder);
    const std::string content = Flat("ABC") + test::NoiseBytes(100000);
    f.PutLocal("OUT/noise.bin", content);
    Send(server);
    EXPECT_TRUE(test::ReadFile(server.home, folder + "/noise.bin") == content) << "content differs";
    EXPECT_THAT(f.LocalNames("OUT"), IsEmpty());
    fs::remove_all(server.home + "/" + folder);
}

// ---- free names ----

// Where the server refuses SIZE (550, or 500 as one without the command),
// the listing's line of each name decides the same: a plain file of more
// than 0 bytes, or one whose size its line does not give, takes the name.
// Only where LIST is refused too is a name free whatever the server holds.
// A file the server holds under another name than the chosen one keeps its
// bytes.
TEST_F(ServersSendCycle, TakenNamesGetExclamationMarksButTheLogKeepsTheName) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> onServer;  // path, content
        const char* expected;
        std::vector<std::string> faults;
    };
    const std::vector<Case> answered = {
        {"free", {}, "a.txt", {}},
        {"taken in tmp", {{"tmp/a.txt", "old"}}, "a.txt!", {}},
        {"taken in the target", {{"in/a.txt", "old"}}, "a.txt!", {}},
        {"taken in tmp and in the target", {{"tmp/a.txt", "old"}, {"in/a.txt!", "old"}}, "a.txt!!", {}},
        {"taken twice in the target", {{"in/a.txt", "old"}, {"in/a.txt!", "old"}}, "a.txt!!", {}},
        {"0-byte file does not count", {{"in/a.txt", ""}, {"tmp/a.txt", ""}}, "a.txt", {}},
    };
    std::vector<Case> cases = answered;
    for (Case c : answered) {
        c.faults = {"--refuse", "SIZE"};
        cases.push_back(c);
    }
    cases.push_back({"SIZE 500", {{"tmp/a.txt", "old"}, {"in/a.txt!", "old"}}, "a.txt!!", {"--refuse", "SIZE=500"}});
    cases.push_back({"SIZE refused, no size listed", {{"in/a.txt", ""}}, "a.txt!", {"--refuse", "SIZE", "--listed-size", "67K"}});
    cases.push_back({"SIZE and LIST refused", {{"in/a.txt", "old"}, {"tmp/a.txt", "old"}}, "a.txt",
                     {"--refuse", "SIZE", "--refuse", "LIST"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + testing::PrintToString(c.faults));
        PrivateFtpServer server(c.faults);
        CycleFixture g;
        PreparePair(g);
        for (const auto& [path, content] : c.onServer) test::PutFile(server.home, path, content);
        g.PutLocal("OUT/a.txt", Flat("ABC"));
        g.Connect(server);
        SendFiles(g.client);
        EXPECT_EQ(test::ReadFile(server.home, std::string("in/") + c.expected), Flat("ABC"));
        for (const auto& [path, content] : c.onServer)
            if (path != std::string("in/") + c.expected && path != std::string("tmp/") + c.expected) {
                EXPECT_EQ(test::ReadFile(server.home, path), content) << path;
            }
        EXPECT_THAT(g.LogTexts(), Contains("INFO:Success Upload File->a.txt"));
        EXPECT_THAT(g.TransferTexts(), ElementsAre(StartsWith("Upload File->a.txt FileSize:")));
        EXPECT_EQ(g.ReadLocal("BACKUP/" + LogDateSuffix("Month") + "/a.txt"), Flat("ABC"));
    }
}

// Where the server refuses SIZE, what the pair itself put on the server
// takes its name as a listed file does, though the folders were listed
// before it came: a CNC102 file and an outbox file of one name, both for
// "in", and an outbox file named like the "!" name another one got, each
// arrive under a name of their own, also where a refused rename leaves
// them all in "tmp". "tmp" and the remote folder are listed once for the
// whole pair, not once a file.
TEST_F(ServersSendCycle, WhereSizeIsRefusedWhatThePairSentTakesItsName) {
    const struct {
        const char* what;
        std::vector<std::string> faults;
        const char* landing;  // where the uploads stay
    } cases[] = {
        {"renamed", {"--refuse", "SIZE"}, "in/"},
        {"left in tmp", {"--refuse", "SIZE", "--refuse", "RNTO"}, "tmp/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateFtpServer server(c.faults);
        CycleFixture g;
        PreparePair(g);
        g.SetOption("CNC102", "1");  // to "in", as RemoteExPath is empty
        g.SetOption("LocalExPath", g.Path("EX"));
        test::PutFile(server.home, "in/a.txt", "old");
        g.PutLocal("EX/c.txt", "cnc\r\n");
        g.PutLocal("OUT/c.txt", Flat("ABC") + "c");
        g.PutLocal("OUT/a.txt", Flat("ABC") + "a");
        g.PutLocal("OUT/a.txt!", Flat("ABC") + "a!");
        g.Connect(server);
        SendFiles(g.client);

        const std::string at = c.landing;
        const auto cnc = test::ReadFile(server.home, at + "c.txt");
        ASSERT_TRUE(cnc);
        EXPECT_THAT(*cnc, StartsWith("00:CNC102:"));
        EXPECT_EQ(test::ReadFile(server.home, at + "c.txt!"), Flat("ABC") + "c");
        EXPECT_EQ(test::ReadFile(server.home, "in/a.txt"), "old");
        // The outbox lists its files in the file system's order.
        const std::set<std::optional<std::string>> bangs = {test::ReadFile(server.home, at + "a.txt!"),
                                                           test::ReadFile(server.home, at + "a.txt!!")};
        EXPECT_EQ(bangs, (std::set<std::optional<std::string>>{Flat("ABC") + "a", Flat("ABC") + "a!"}));
        const std::vector<std::string> commands = SessionCommands(g);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "LIST tmp"), 1);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "LIST in"), 1);
    }
}

// Whatever stands under a name on the server that is no file (a folder, a
// link to one, a dangling link), in the target folder or in "tmp", takes
// that name: the file goes up under "!" at the first cycle, with its one
// line and no error, and the entry stays as it was. On both servers that
// list links and folders in their own ways.
TEST_F(ServersSendCycle, AnEntryOnTheServerThatIsNoFileTakesTheName) {
    const struct {
        const char* name;
        std::function<void(const std::string& home, const std::string& path)> make;  // path below home
        const char* arrivesAs;
    } cases[] = {
        {"folder.txt", [](const std::string& home, const std::string& p) { fs::create_directories(home + "/" + p + "/x"); },
         "folder.txt!"},
        {"folderlink.txt",
         [](const std::string& home, const std::string& p) {
             fs::create_directories(home + "/" + p + "-target");
             fs::create_directory_symlink(fs::path(p).filename().string() + "-target", home + "/" + p);
         },
         "folderlink.txt!"},
        {"dangling.txt", [](const std::string& home, const std::string& p) { fs::create_symlink("gone", home + "/" + p); },
         "dangling.txt!"},
    };
    const std::vector<const FtpServer*> servers = {&test::TestServices().pyftpd, &test::TestServices().vsftpd};
    for (const FtpServer* server : servers) {
        for (const char* where : {"target", "tmp"}) {
            SCOPED_TRACE(std::to_string(server->port) + " " + where);
            CycleFixture g;
            PreparePair(g);
            g.client.Config.FileSenderCode = "CUSTOM";
            // Names of this run's own, so the shared servers' folders hold no earlier run's.
            const std::string folder = "in/" + test::UniqueName("way", "");
            test::PutFile(server->home, folder + "/.keep", "");
            g.SetOption("RemoteInPath", folder);
            std::map<std::string, std::string> names;  // outbox name -> its name here
            for (const auto& c : cases) {
                const std::string name = test::UniqueName(std::string(where) + "-" + c.name, "");
                names[name] = name + "!";
                c.make(server->home, (std::string(where) == "tmp" ? "tmp/" : folder + "/") + name);
                g.PutLocal("OUT/" + name, "content of " + name);
            }
            g.Connect(*server);
            SendFiles(g.client);
            for (const auto& [name, arrivesAs] : names) {
                EXPECT_EQ(test::ReadFile(server->home, folder + "/" + arrivesAs), "content of " + name);
                const std::string inTheWay = server->home + "/" + (std::string(where) == "tmp" ? "tmp/" : folder + "/") + name;
                EXPECT_TRUE(fs::is_symlink(inTheWay) || fs::is_directory(inTheWay)) << inTheWay;
                EXPECT_FALSE(fs::exists(server->home + "/tmp/" + arrivesAs));
            }
            EXPECT_EQ(g.TransferTexts().size(), names.size());
            EXPECT_THAT(g.LogTexts(), Not(Contains(HasSubstr("ERROR"))));
            EXPECT_THAT(g.LocalNames("OUT"), IsEmpty());
            for (const auto& [name, arrivesAs] : names)  // the shared servers' "tmp" as it was
                for (const std::string& entry : {name, name + "-target"}) fs::remove_all(server->home + "/tmp/" + entry);
        }
    }
}

// ---- the sender check ----

TEST_F(ServersSendCycle, SenderCheckDecidesBetweenServerAndErrorFolder) {
    const std::string f01 = "is refused: its sender is not the sender configured for this computer!";
    const std::string f02 = "has a message type that cannot be recognised!";
    const std::string unknownFromAbc = "UNB+UNOA:2+ABC:ZZ+RCV:ZZ+x+1'\r\n";  // UNB without UNH: type unknown
    struct Case {
        const char* code;
        std::string content;
        bool sent;
        std::string line;  // the sender line after "ERROR:x.txt ", or empty
        const char* transferParties = "";
    };
    const std::vector<Case> cases = {
        {"ABC", Flat("ABC"), true, "", " Sender:ABC Receiver:DEF Type:ORDERS(FLAT)"},
        {"ABC", Flat("XYZ"), false, f01},
        {"ABC", "plain text", false, f02},
        {"ABC", unknownFromAbc, true, f02, " Sender:ABC Receiver:RCV Type:UNKNOWN EDIFACT"},
        {"abc", Flat("ABC"), false, f01},  // compared exactly
        {"CUSTOM", Flat("XYZ"), true, ""},
        {"CUSTOM", "plain text", true, "", " Sender:UNKNOWN Receiver:UNKNOWN Type:UNKNOWN"},
        {"ZUBRIK", Flat("XYZ"), true, ""},
        {"WELTRANOK", "plain text", true, ""},
        {"ABC", "00:PREMFT:x:9:XYZ:DEF:20240101'\r\n", true, "", " Sender:ABC Receiver:ZEMRA Type:PREMFT(FLAT)"},
    };
    PrivateFtpServer server;
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " / " + c.content);
        CycleFixture g;
        PreparePair(g);
        g.client.MessageMode = true;
        g.client.Config.FileSenderCode = c.code;
        const std::string remote = "in/row" + std::to_string(++row);
        test::PutFile(server.home, remote + "/.keep", "");
        g.SetOption("RemoteInPath", remote);
        g.PutLocal("OUT/x.txt", c.content);
        g.Connect(server);
        SendFiles(g.client);

        EXPECT_EQ(test::FileExists(server.home, remote + "/x.txt"), c.sent);
        EXPECT_EQ(g.LocalExists("ERR/x.txt"), !c.sent);
        EXPECT_THAT(g.LocalNames("OUT"), IsEmpty());
        const auto senderLines = LinesWith(g.LogTexts(), "ERROR:x.txt ");
        if (c.line.empty()) {
            EXPECT_THAT(senderLines, IsEmpty());
        } else {
            EXPECT_THAT(senderLines, ElementsAre("ERROR:x.txt " + c.line));
            EXPECT_THAT(g.view.messages, Contains(EndsWith("ERROR:x.txt " + c.line)));
        }
        if (*c.transferParties) EXPECT_THAT(g.TransferTexts(), ElementsAre(EndsWith(c.transferParties)));
        if (!c.sent) EXPECT_THAT(g.TransferTexts(), IsEmpty());
    }
}

// ---- the CNC102 pass ----

TEST_F(ServersSendCycle, Cnc102FilesAreStampedSentToInAndCounted) {
    PrivateFtpServer server;
    f.SetOption("CNC102", "1");
    f.SetOption("LocalExPath", f.Path("EX"));
    f.PutLocal("EX/c1.txt", "line one\r\n\r\nline two\r\n");
    f.PutLocal("EX/c2.txt", "00:already stamped'\r\n");
    for (const char* name : {"o1.txt", "o2.txt", "o3.txt"}) f.PutLocal(std::string("OUT/") + name, Flat("ABC"));
    f.client.MessageMode = true;
    Send(server);

    const auto stamped = test::ReadFile(server.home, "in/c1.txt");
    ASSERT_TRUE(stamped);
    EXPECT_THAT(*stamped, StartsWith("00:CNC102:CNC102:9:ABC:CUSTOM:"));
    EXPECT_THAT(*stamped, EndsWith("line one\r\nline two\r\n99:4'\r\n"));
    EXPECT_EQ(test::ReadFile(server.home, "in/c2.txt"), "00:already stamped'\r\n");
    EXPECT_EQ(f.ReadLocal("BACKUP/c1.txt"), *stamped);  // no dated folder in this pass
    EXPECT_THAT(f.LocalNames("EX"), IsEmpty());
    EXPECT_THAT(f.LogTexts(), Contains("INFO:Total Send 5 Files!"));
    EXPECT_THAT(f.view.messages, ElementsAre(EndsWith(" INFO:Total Send 5 Files!")));  // time stamp included
    EXPECT_THAT(f.TransferTexts(), Contains(AllOf(StartsWith("Upload File->c1.txt FileSize:22 "),
                                                  EndsWith(" Sender:ABC Receiver:CUSTOM Type:CNC102(FLAT)"))));
}

TEST_F(ServersSendCycle, Cnc102PassGoesToRemoteExPath) {
    PrivateFtpServer server;
    fs::create_directories(server.home + "/cnc");
    f.SetOption("CNC102", "1");
    f.SetOption("RemoteExPath", "cnc");
    f.SetOption("LocalExPath", f.Path("EX"));
    f.PutLocal("EX/c1.txt", "x\r\n");
    Send(server);
    EXPECT_TRUE(test::FileExists(server.home, "cnc/c1.txt"));
    EXPECT_THAT(f.LogTexts(), Contains("INFO:Total Send 1 Files!"));
}

TEST_F(ServersSendCycle, MissingCnc102FolderEndsThePairBeforeTheOutbox) {
    PrivateFtpServer server;
    f.SetOption("CNC102", "1");
    f.SetOption("RemoteExPath", "nowhere");
    f.SetOption("LocalExPath", f.Path("EX"));
    f.PutLocal("EX/c1.txt", "x\r\n");
    f.PutLocal("OUT/a.txt", Flat("ABC"));
    Send(server);
    EXPECT_THAT(f.LogTexts(), ElementsAre("INFO:Begin Send......", "INFO:Now Send To FTP Dir:in",
                                          "ERROR:RemoteExPath->nowhere Not Exist!!!"));
    EXPECT_THAT(f.LocalNames("OUT"), ElementsAre("a.txt"));
    EXPECT_THAT(f.LocalNames("EX"), ElementsAre("c1.txt"));
    EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), "");
}

// ---- pairs and the run-before program ----

TEST_F(ServersSendCycle, PairsWithOneKeyAreSkippedAndEachPairRunsTheProgramFirst) {
    PrivateFtpServer server;
    fs::create_directories(server.home + "/in2");
    const std::string script = f.Path("before.sh");
    f.PutLocal("before.sh", "#!/bin/sh\necho run >> '" + f.Path("runs.txt") + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    f.SetOption("RunBefore", "1");
    f.SetOption("ExclusiveRunBefore", "1");
    f.SetOption("ProgramRunBefore", script);
    f.SetOption("TimeInterval", "10");
    f.SetOption("LocalOutPath1", f.Path("OUT1"));  // no RemoteInPath1: skipped
    f.SetOption("RemoteInPath3", "in2");           // no LocalOutPath3: skipped
    f.SetOption("LocalOutPath5", f.Path("MISSING"));
    f.SetOption("RemoteInPath5", "in2");
    f.SetOption("LocalOutPath9", f.Path("OUT9"));
    f.SetOption("RemoteInPath9", "in2");
    f.PutLocal("OUT1/one.txt", Flat("ABC"));
    f.PutLocal("OUT9/nine.txt", Flat("ABC"));
    Send(server);

    EXPECT_EQ(f.ReadLocal("runs.txt"), "run\nrun\nrun\n");
    EXPECT_THAT(LinesWith(f.LogTexts(), "Send"),
                ElementsAre("INFO:Begin Send......", "INFO:Now Send To FTP Dir:in", "INFO:End Send!",
                            "INFO:Now Send To FTP Dir:in2", "INFO:End Send!", "INFO:Now Send To FTP Dir:in2",
                            "INFO:End Send!", "INFO:Total Send 1 Files!"));
    EXPECT_TRUE(test::FileExists(server.home, "in2/nine.txt"));
    EXPECT_THAT(f.LocalNames("OUT1"), ElementsAre("one.txt"));
}

TEST_F(ServersSendCycle, RunBeforeFailureEndsTheWholeCycle) {
    PrivateFtpServer server;
    f.SetOption("RunBefore", "1");
    f.SetOption("ExclusiveRunBefore", "1");
    f.SetOption("ProgramRunBefore", "/bin/true");
    f.SetOption("TimeInterval", "often");
    f.PutLocal("OUT/a.txt", Flat("ABC"));
    f.Connect(server);
    EXPECT_ANY_THROW(SendFiles(f.client));
    EXPECT_THAT(f.LocalNames("OUT"), ElementsAre("a.txt"));
    EXPECT_FALSE(test::FileExists(server.home, "in/a.txt"));
}

// A killed run's partial rewrite in an outbox or the CNC102 folder and its
// partial copy in the error folder, today's dated backup folder or the
// backup folder itself (the CNC102 pass's) are gone after the next cycle;
// a hidden file of the user's own, whatever its name, stays.
TEST_F(ServersSendCycle, WorkFilesOfAKilledRunGoFromTheOutboxErrorAndBackupFolders) {
    f.SetOption("CNC102", "1");
    f.SetOption("LocalExPath", f.Path("EX"));
    const std::string dead = std::to_string(test::DeadPid());
    const std::map<std::string, std::string> leftovers = {{"OUT", ".order.edi.~stamp-" + dead},
                                                          {"EX", ".cnc.txt.~stamp-" + dead},
                                                          {"ERR", ".refused.edi.~copy-" + dead},
                                                          {MonthFolder(), ".sent.edi.~copy-" + dead},
                                                          {"BACKUP", ".cnc2.txt.~copy-" + dead}};
    for (const auto& [folder, name] : leftovers) f.PutLocal(folder + "/.~work/" + name, "half");
    f.PutLocal("OUT/.mine.~stamp-" + dead, "the user's own");
    Send(test::TestServices().pyftpd);

    for (const auto& [folder, name] : leftovers) {
        EXPECT_FALSE(f.LocalExists(folder + "/.~work")) << folder;
        EXPECT_THAT(f.LogTexts(), Contains("INFO:Removed Partial Copy->" + name));
    }
    EXPECT_EQ(f.ReadLocal("OUT/.mine.~stamp-" + dead), "the user's own");
}

TEST_F(ServersSendCycle, HiddenReadOnlyAndFoldersAreNotTouched) {
    PrivateFtpServer server;
    f.PutLocal("OUT/.hidden", Flat("ABC"));
    f.PutLocal("OUT/readonly.txt", Flat("ABC"));
    fs::permissions(f.Path("OUT/readonly.txt"), fs::perms::owner_read | fs::perms::group_read);
    fs::create_directories(f.Path("OUT/sub"));
    Send(server);
    EXPECT_THAT(f.LocalNames("OUT"), ElementsAre(".hidden", "readonly.txt", "sub"));
    EXPECT_THAT(f.LogTexts(), ElementsAre("INFO:Begin Send......", "INFO:Now Send To FTP Dir:in", "INFO:End Send!"));
}

// An outbox file the cycle cannot read (write-only, and the cycle without
// root's right to open any file): "ERROR:Open Local File ERROR!!!", the file
// stays in the outbox untouched (no rewrite, no upload, no error copy, no
// deletion), and the file after it is sent.
TEST_F(ServersSendCycle, AFileThatCannotBeReadStaysUntouchedAndTheNextGoes) {
    PrivateFtpServer server;
    f.PutLocal("OUT/a.txt", Flat("ABC"));
    f.PutLocal("OUT/b.txt", Flat("ABC"));
    fs::permissions(f.Path("OUT/a.txt"), fs::perms::owner_write);
    const auto written = fs::last_write_time(f.Path("OUT/a.txt"));
    {
        test::WithoutFileRights plainUser;
        if (::geteuid() == 0 && !plainUser.Active()) GTEST_SKIP() << "root's file rights cannot be dropped here";
        Send(server);
    }
    fs::permissions(f.Path("OUT/a.txt"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(f.ReadLocal("OUT/a.txt"), Flat("ABC"));
    EXPECT_EQ(fs::last_write_time(f.Path("OUT/a.txt")), written);
    EXPECT_THAT(LinesWith(f.LogTexts(), "ERROR"), ElementsAre("ERROR:Open Local File ERROR!!!"));
    EXPECT_THAT(LinesWith(f.LogTexts(), "Upload File->"),
                ElementsAre("INFO:Start Upload File->b.txt", "INFO:Success Upload File->b.txt"));
    EXPECT_FALSE(test::FileExists(server.home, "in/a.txt"));
    EXPECT_FALSE(test::FileExists(server.home, "tmp/a.txt"));
    EXPECT_TRUE(test::FileExists(server.home, "in/b.txt"));
    EXPECT_THAT(f.LocalNames("ERR"), IsEmpty());
    EXPECT_FALSE(f.LocalExists(MonthFolder() + "/a.txt"));
    EXPECT_FALSE(f.LocalExists("OUT/b.txt"));
}

// ---- faults of the server ----

TEST_F(ServersSendCycle, UploadFailuresWriteTheStepAndTheExceptionLine) {
    struct Case {
        const char* what;
        std::vector<std::string> faults;
        std::string mustReBoot;
    };
    const std::vector<Case> cases = {
        {"connection dropped during STOR", {"--drop-stor-after", "1000", "--drop-mode", "rst"}, "1"},
        {"STOR refused with 550", {"--refuse", "STOR"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateFtpServer server(c.faults);
        CycleFixture g;
        PreparePair(g);
        g.PutLocal("OUT/big.bin", Flat("ABC") + test::NoiseBytes(2'000'000));
        g.Connect(server);
        SendFiles(g.client);
        const auto errors = LinesWith(g.LogTexts(), "ERROR:");
        ASSERT_EQ(errors.size(), 2u) << testing::PrintToString(g.LogTexts());
        EXPECT_EQ(errors[0], "ERROR:Send File Failed!!!->big.bin");
        EXPECT_THAT(errors[1], EndsWith("!!!"));
        EXPECT_THAT(errors[1], Not(HasSubstr("\r\n")));
        if (c.mustReBoot == "1") EXPECT_THAT(errors[1], StartsWith("ERROR:Socket Error # "));
        else EXPECT_EQ(errors[1], "ERROR:STOR refused (fault injection).!!!");
        EXPECT_EQ(g.ReadSetting("MVTray", "MustReBoot"), c.mustReBoot);
        EXPECT_THAT(g.LocalNames("OUT"), ElementsAre("big.bin"));
        EXPECT_THAT(g.LogTexts(), Contains("INFO:End Send!"));
        EXPECT_THAT(g.LogTexts(), Not(Contains(HasSubstr("Total Send"))));
    }
}

// A proxy that stops forwarding after 64 KiB but drains the client, while
// the server says 226: the upload looks complete to the FTP layer. The
// server's size of the uploaded file shows it is not: no rename, the file
// stays in the outbox, nothing partial in the remote folder, no restart is
// asked for (one would bring the same count), and the next cycle over a
// sound connection delivers it whole.
TEST_F(ServersSendCycle, AnUploadCutShortWithA226IsAFailedUpload) {
    PrivateFtpServer cutting({"--cut-stor-after", "65536"});
    const std::string content = Flat("ABC") + test::NoiseBytes(2'097'152);
    f.PutLocal("OUT/order.edi", content);
    Send(cutting);

    EXPECT_THAT(LinesWith(f.LogTexts(), "ERROR:"),
                ElementsAre("ERROR:Send File Failed!!!->order.edi",
                            "ERROR:Upload size mismatch: sent " + std::to_string(content.size()) +
                                " bytes, the server has 65536.!!!"));
    EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), "");
    EXPECT_TRUE(f.ReadLocal("OUT/order.edi") == content);
    EXPECT_THAT(f.Commands(), Not(Contains(HasSubstr("RNFR "))));
    EXPECT_TRUE(fs::is_empty(cutting.home + "/in"));
    EXPECT_THAT(f.LocalNames(MonthFolder()), IsEmpty());
    EXPECT_THAT(f.TransferTexts(), IsEmpty());

    PrivateFtpServer sound;
    fs::copy(cutting.home, sound.home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    f.Disconnect();
    Send(sound);

    EXPECT_THAT(f.LocalNames("OUT"), IsEmpty());
    int delivered = 0;
    for (const auto& entry : fs::directory_iterator(sound.home + "/in")) {
        EXPECT_TRUE(test::ReadFile(sound.home, "in/" + entry.path().filename().string()) == content)
            << entry.path().filename() << " is not the whole file";
        ++delivered;
    }
    EXPECT_EQ(delivered, 1);
}

// Cut short after N bytes and answered 226, in ASCII and in binary, with
// SIZE answered and refused (the size in a listing of the stored file is
// then the one to compare): nothing reaches the remote folder, the file
// stays in the outbox, no backup, no transfer line.
class CutShortUpload : public ServersSendCycle, public ::testing::WithParamInterface<test::CutCase> {};

TEST_P(CutShortUpload, DeliversNothingAndTheOutboxKeepsTheFile) {
    const std::string& type = std::get<2>(GetParam());
    PrivateFtpServer cutting(test::CutServerArgs("--cut-stor-after", GetParam()));
    f.client.Config.TransferTypeText = type;
    std::string content = Flat("ABC");
    for (int i = 0; content.size() < 215'000; ++i) content += "10:line " + std::to_string(i) + "'\r\n";
    f.PutLocal("OUT/order.edi", content);
    Send(cutting);

    EXPECT_THAT(LinesWith(f.LogTexts(), "ERROR:"),
                ElementsAre("ERROR:Send File Failed!!!->order.edi",
                            StartsWith("ERROR:Upload size mismatch: sent " + std::to_string(content.size()) +
                                       " bytes, the server has ")));
    EXPECT_TRUE(f.ReadLocal("OUT/order.edi") == content);
    EXPECT_THAT(f.Commands(), Not(Contains(HasSubstr("RNFR "))));
    EXPECT_TRUE(fs::is_empty(cutting.home + "/in"));
    EXPECT_THAT(f.LocalNames(MonthFolder()), IsEmpty());
    EXPECT_THAT(f.TransferTexts(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(ServersSendCycle, CutShortUpload, test::CutCases(), test::CutCaseName);

// A whole upload still goes in ASCII, though the server dropped its CRs,
// also when it answers no SIZE.
TEST_F(ServersSendCycle, AWholeAsciiUploadShorterByItsCrsGoes) {
    PrivateFtpServer server({"--refuse", "SIZE=500"});
    f.client.Config.TransferTypeText = "ASCII";
    f.PutLocal("OUT/a.txt", Flat("ABC"));
    Send(server);

    EXPECT_THAT(LinesWith(f.LogTexts(), "ERROR:"), IsEmpty());
    EXPECT_THAT(f.LogTexts(), Contains("INFO:Success Upload File->a.txt"));
    EXPECT_EQ(test::ReadFile(server.home, "in/a.txt"), "00:ORDERS:x:9:ABC:DEF'\n10:line'\n99:3'\n");
}

// A server that gives a size for every name: no name is ever free. The
// search ends, the file fails with its lines and stays, the next file is
// tried, and no command grows without bound.
TEST_F(ServersSendCycle, AServerReportingEveryNameTakenFailsTheFileAndTheCycleGoesOn) {
    PrivateFtpServer server({"--fake-size", "1"});
    f.PutLocal("OUT/a.txt", Flat("ABC"));
    f.PutLocal("OUT/b.txt", Flat("ABC"));
    f.Connect(server);
    // For this test only: a search without end fails here instead of hanging.
    // The fixture's disconnect still traces after this test's locals are
    // gone, so the hook owns what it touches.
    auto sizeQueries = std::make_shared<int>(0);
    f.client.FtpClient->OnTrace = [record = f.client.FtpClient->OnTrace, sizeQueries](FtpTraceKind kind,
                                                                                       std::string_view bytes) {
        record(kind, bytes);
        if (kind == FtpTraceKind::Sent && bytes.rfind("SIZE ", 0) == 0 && ++*sizeQueries > 10'000)
            throw std::runtime_error("endless SIZE loop");
    };
    SendFiles(f.client);

    const std::string bound = " \"!\" added.!!!";
    EXPECT_THAT(LinesWith(f.LogTexts(), "ERROR:"),
                UnorderedElementsAre(
                    "ERROR:Send File Failed!!!->a.txt", "ERROR:Send File Failed!!!->b.txt",
                    "ERROR:No free remote name for a.txt: the server reports a size for it with up to 255" + bound,
                    "ERROR:No free remote name for b.txt: the server reports a size for it with up to 255" + bound));
    EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), "1");
    EXPECT_THAT(f.LocalNames("OUT"), ElementsAre("a.txt", "b.txt"));
    EXPECT_THAT(f.LogTexts(), Contains("INFO:End Send!"));
    EXPECT_LE(*sizeQueries, 2 * 2 * 256);
    for (const std::string& c : f.Commands()) {
        EXPECT_THAT(c, Not(StartsWith("STOR "))) << c;
        EXPECT_LE(c.size(), 300u) << c.substr(0, 40);
    }
}

TEST_F(ServersSendCycle, RefusedRenameKeepsTheFileAndTheUploadInTmp) {
    PrivateFtpServer server({"--refuse", "RNTO"});
    f.PutLocal("OUT/a.txt", Flat("ABC"));
    Send(server);
    EXPECT_THAT(LinesWith(f.LogTexts(), "ERROR:"),
                ElementsAre("ERROR:Rename File Failed!!!->a.txt", "ERROR:RNTO refused (fault injection).!!!"));
    EXPECT_THAT(f.LocalNames("OUT"), ElementsAre("a.txt"));
    EXPECT_TRUE(test::FileExists(server.home, "tmp/a.txt"));
    EXPECT_THAT(f.LocalNames(MonthFolder()), IsEmpty());
    EXPECT_THAT(f.TransferTexts(), IsEmpty());
    EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), "");
}

// A folder the server refuses to enter is missing; a folder test that
// fails for another reason (the connection breaks, a reply too long to
// read) says so and names the reason. Either way the pair ends.
TEST_F(ServersSendCycle, MissingRemoteFoldersEndThePair) {
    struct Case {
        const char* what;
        std::vector<std::string> faults;
        std::vector<std::string> lines;
        std::string mustReBoot;
    };
    const std::string overlong = std::to_string(FtpReplyReader::kMaxLineLength + 1);
    const std::vector<Case> cases = {
        {"no tmp", {"--refuse-cwd", "tmp"}, {"ERROR:RemoteTempPath Not Exist!!!"}, ""},
        {"no in", {"--refuse-cwd", "in"}, {"ERROR:RemoteInPath->in Not Exist!!!"}, ""},
        {"no current folder", {"--refuse", "PWD"}, {"ERROR:Get RetrieveCurrentDir ERROR!!!"}, "1"},
        {"connection lost at CWD in",
         {"--drop-at", "CWD:1"},
         {"ERROR:RemoteInPath->in Check Failed!!!", "ERROR:Socket Error # 104 Connection reset by peer!!!"},
         "1"},
        {"connection lost at CWD tmp",
         {"--drop-at", "CWD:3"},
         {"ERROR:RemoteTempPath Check Failed!!!", "ERROR:Socket Error # 104 Connection reset by peer!!!"},
         "1"},
        {"CWD reply too long",
         {"--cwd-reply-bytes", overlong},
         {"ERROR:RemoteInPath->in Check Failed!!!", "ERROR:Reply line from the FTP server is too long.!!!"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateFtpServer server(c.faults);
        CycleFixture g;
        PreparePair(g);
        g.PutLocal("OUT/a.txt", Flat("ABC"));
        g.Connect(server);
        SendFiles(g.client);
        std::vector<std::string> lines = {"INFO:Begin Send......", "INFO:Now Send To FTP Dir:in"};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_THAT(g.LogTexts(), ElementsAreArray(lines));
        EXPECT_THAT(g.LocalNames("OUT"), ElementsAre("a.txt"));
        EXPECT_EQ(g.ReadSetting("MVTray", "MustReBoot"), c.mustReBoot);
    }
}

// ---- faults of the local disk ----

// A file or folder nobody may change, not even root, for the scope's life:
// the way to make a deletion or a rewrite fail for a test that runs as root.
class Immutable {
public:
    explicit Immutable(std::string path) : path_(std::move(path)) {
        set_ = std::system(("chattr +i '" + path_ + "' 2>/dev/null").c_str()) == 0;
    }
    ~Immutable() { Release(); }
    void Release() {
        if (set_) std::system(("chattr -i '" + path_ + "'").c_str());
        set_ = false;
    }
    bool Set() const { return set_; }

private:
    std::string path_;
    bool set_ = false;
};

TEST_F(ServersSendCycle, UndeletableOutboxFileGivesTheDeleteAndLockLines) {
    PrivateFtpServer server;
    f.PutLocal("OUT/a.txt", Flat("ABC"));
    Immutable locked(f.Path("OUT/a.txt"));
    if (!locked.Set()) GTEST_SKIP() << "chattr +i is not available here";
    Send(server);
    locked.Release();
    EXPECT_THAT(LinesWith(f.LogTexts(), "ERROR:"),
                ElementsAre("ERROR:Delete File Failed!!!->a.txt", "ERROR:File Locked!!!->a.txt"));
    EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), "1");
    EXPECT_TRUE(test::FileExists(server.home, "in/a.txt"));
    EXPECT_THAT(f.LocalNames("OUT"), ElementsAre("a.txt"));
}

TEST_F(ServersSendCycle, FailedRewriteEndsItsPassAndKeepsTheFile) {
    PrivateFtpServer server;
    f.SetOption("CNC102", "1");
    f.SetOption("LocalExPath", f.Path("EX"));
    f.PutLocal("EX/c1.txt", "unstamped\r\n");
    f.PutLocal("OUT/x.edi", "UNB+UNOA:2+ABC:ZZ+RCV:ZZ+x+1'\r\nUNH+1+ORDERS:D:96A:UN'\r\n");
    Immutable cncFolder(f.Path("EX"));
    Immutable outbox(f.Path("OUT"));
    if (!cncFolder.Set() || !outbox.Set()) GTEST_SKIP() << "chattr +i is not available here";
    Send(server);
    cncFolder.Release();
    outbox.Release();
    EXPECT_THAT(f.LogTexts(), ElementsAre("INFO:Begin Send......", "INFO:Now Send To FTP Dir:in",
                                          "INFO:Start Upload File->c1.txt", "ERROR:CNC102 Send Failed!!!",
                                          "ERROR:Send Failed!!!", "INFO:End Send!"));
    EXPECT_EQ(f.ReadLocal("EX/c1.txt"), "unstamped\r\n");
    EXPECT_EQ(f.ReadLocal("OUT/x.edi"), "UNB+UNOA:2+ABC:ZZ+RCV:ZZ+x+1'\r\nUNH+1+ORDERS:D:96A:UN'\r\n");
    EXPECT_THAT(test::ReadFile(server.home, "in/x.edi"), std::nullopt);
}

TEST_F(ServersSendCycle, RefusedFileStaysWhenItCannotReachTheErrorFolder) {
    struct Case {
        const char* what;
        std::string errorFolder;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"no error folder set", "", "ERROR:LocalErrPath Not Set!!!->x.txt"},
        {"error folder missing", "ERR-MISSING", "ERROR:Copy To LocalErrPath Failed!!!->x.txt"},
    };
    PrivateFtpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CycleFixture g;
        PreparePair(g);
        g.SetOption("LocalErrPath", c.errorFolder.empty() ? "" : g.Path(c.errorFolder));
        g.PutLocal("OUT/x.txt", Flat("XYZ"));
        g.Connect(server);
        SendFiles(g.client);
        EXPECT_THAT(g.LogTexts(), Contains(c.line));
        EXPECT_THAT(g.LocalNames("OUT"), ElementsAre("x.txt"));
        EXPECT_EQ(g.ReadLocal("OUT/x.txt"), Flat("XYZ"));
    }
}

TEST_F(ServersSendCycle, NameWithLineBreakIsNeitherSentNorDeleted) {
    PrivateFtpServer server;
    const std::string name = "bad\r\nDELE victim.txt";
    f.PutLocal("OUT/" + name, Flat("ABC"));
    f.PutLocal("OUT/good.txt", Flat("ABC"));
    test::PutFile(server.home, "victim.txt", "keep me");
    Send(server);
    EXPECT_THAT(f.LogTexts(), Contains("ERROR:File Name Not Allowed!!!->bad<CR><LF>DELE victim.txt"));
    EXPECT_THAT(f.LocalNames("OUT"), ElementsAre(name));
    EXPECT_EQ(test::ReadFile(server.home, "victim.txt"), "keep me");
    EXPECT_TRUE(test::FileExists(server.home, "in/good.txt"));
    for (const std::string& c : f.Commands()) EXPECT_THAT(c, Not(HasSubstr("bad"))) << c;
}

// The outbox before a cycle: two files to send (one big, so a dropped data
// connection catches it in the middle) and one to refuse.
std::map<std::string, std::string> OutboxFiles() {
    return {{"a-big.bin", Flat("ABC") + test::NoiseBytes(1'500'000)},
            {"b.txt", Flat("ABC")},
            {"c-refused.txt", Flat("XYZ")}};
}

// Every place a file can end up in, with its content.
std::multimap<std::string, std::string> WhereFilesAre(CycleFixture& f, const std::string& serverHome) {
    std::multimap<std::string, std::string> found;  // content -> place
    auto collect = [&](const fs::path& root, const std::string& label) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            std::ifstream in(it->path(), std::ios::binary);
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            found.emplace(content, label + it->path().filename().string());
        }
    };
    collect(f.Path("OUT"), "outbox:");
    collect(f.Path("BACKUP"), "backup:");
    collect(f.Path("ERR"), "error:");
    collect(serverHome + "/in", "server:");
    return found;
}

TEST_F(ServersSendCycle, NoFileIsLostUnderAnySingleFault) {
    using Held = std::vector<std::unique_ptr<Immutable>>;
    struct Case {
        const char* what;
        std::vector<std::string> serverFaults;
        std::function<void(CycleFixture&, Held&)> diskFault;
    };
    const std::vector<Case> cases = {
        {"none", {}, nullptr},
        {"STOR refused", {"--refuse", "STOR"}, nullptr},
        {"RNFR refused", {"--refuse", "RNFR"}, nullptr},
        {"RNTO refused", {"--refuse", "RNTO"}, nullptr},
        {"SIZE refused", {"--refuse", "SIZE"}, nullptr},
        {"SIZE unknown", {"--refuse", "SIZE=500"}, nullptr},
        {"PWD refused", {"--refuse", "PWD"}, nullptr},
        {"CWD in refused", {"--refuse-cwd", "in"}, nullptr},
        {"CWD tmp refused", {"--refuse-cwd", "tmp"}, nullptr},
        {"STOR dropped (close)", {"--drop-stor-after", "5000"}, nullptr},
        {"STOR dropped (rst)", {"--drop-stor-after", "5000", "--drop-mode", "rst"}, nullptr},
        {"STOR dropped (426)", {"--drop-stor-after", "5000", "--drop-mode", "426"}, nullptr},
        {"error folder gone", {}, [](CycleFixture& g, Held&) { fs::remove_all(g.Path("ERR")); }},
        {"outbox files undeletable", {},
         [](CycleFixture& g, Held& held) {
             for (const auto& [name, content] : OutboxFiles())
                 held.push_back(std::make_unique<Immutable>(g.Path("OUT/" + name)));
         }},
        {"backup folder is a file",
         {},
         [](CycleFixture& g, Held&) {
             fs::remove_all(g.Path("BACKUP"));
             g.PutLocal("BACKUP", "not a folder");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateFtpServer server(c.serverFaults);
        CycleFixture g;
        PreparePair(g);
        for (const auto& [name, content] : OutboxFiles()) g.PutLocal("OUT/" + name, content);
        Held held;
        if (c.diskFault) c.diskFault(g, held);
        g.Connect(server);
        SendFiles(g.client);
        held.clear();
        const auto places = WhereFilesAre(g, server.home);
        for (const auto& [name, content] : OutboxFiles())
            EXPECT_GT(places.count(content), 0u) << name << " is nowhere";
    }
}

// The transfer line gives the size the file had when the folder was listed,
// in full: a file over 2 GiB does not show the low 32 bits of its size. The
// interchange ends at its Ctrl+Z, so joining its lines leaves a few bytes
// to upload while the listing saw the whole sparse file.
TEST_F(ServersSendCycle, TransferLineShowsTheListedSizeInFullAlsoOver2GiB) {
    PrivateFtpServer server;
    f.SetOption("LocalBackupPath", "");
    const std::string interchange = "UNB+UNOA:2+ABC:ZZ+RCV:ZZ+x+1'\r\nUNH+1+ORDERS:D:96A:UN'\r\n\x1a";
    const std::uintmax_t size = (std::uintmax_t{1} << 31) + 5;  // its low 32 bits read as a negative number
    f.PutLocal("OUT/huge.edi", interchange);
    fs::resize_file(f.Path("OUT/huge.edi"), size);
    Send(server);
    EXPECT_THAT(f.TransferTexts(), ElementsAre("Upload File->huge.edi FileSize:2147483653 Sender:ABC "
                                               "Receiver:RCV Type:ORDERS(EDIFACT)"));
    EXPECT_EQ(test::ReadFile(server.home, "in/huge.edi"), "UNB+UNOA:2+ABC:ZZ+RCV:ZZ+x+1'UNH+1+ORDERS:D:96A:UN'");
}

// ---- names near the limit, a file that cannot be rewritten ----

TEST_F(ServersSendCycle, NamesUpToTheLimitGoUpRewrittenAndBackedUp) {
    struct Case {
        std::string name;
        std::string content;
        std::string sent;
    };
    const std::string interchange = "UNB+UNOA:2+ABC:ZZ+RCV:ZZ+x+1'\r\nUNH+1+ORDERS:D:96A:UN'\r\n";
    const std::vector<Case> cases = {
        {std::string(246, 'e') + ".edi", interchange, "UNB+UNOA:2+ABC:ZZ+RCV:ZZ+x+1'UNH+1+ORDERS:D:96A:UN'"},
        {std::string(251, 'f') + ".txt", Flat("ABC"), Flat("ABC")},
        {std::string(243, 'p') + ".premft", "00:PREMFT:x:9:XYZ:DEF:20240101'\r\n",
         "00:PREMFT:x:9:ABC:ZEMRA:20240101'\r\n"},
    };
    PrivateFtpServer server;
    for (const Case& c : cases) f.PutLocal("OUT/" + c.name, c.content);
    Send(server);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        EXPECT_EQ(test::ReadFile(server.home, "in/" + c.name), c.sent);
        EXPECT_EQ(f.ReadLocal(MonthFolder() + "/" + c.name), c.sent);
        EXPECT_THAT(f.LogTexts(), Contains("INFO:Success Upload File->" + c.name));
    }
    EXPECT_THAT(f.LocalNames("OUT"), IsEmpty());
    EXPECT_THAT(f.LocalNames(MonthFolder()), ::testing::SizeIs(cases.size()));
    EXPECT_THAT(LinesWith(f.LogTexts(), "ERROR"), IsEmpty());
}

TEST_F(ServersSendCycle, AShortPremftHeaderStaysAndTheFilesAfterItAreSent) {
    PrivateFtpServer server;
    const std::string shortHeader = "00:PREMFT:x:9'\r\n10:line'\r\n";
    f.PutLocal("OUT/short.premft", shortHeader);
    // Good files until one of them is listed after the short one, which is
    // what held the rest back.
    std::vector<std::string> good;
    auto listedAfterShort = [&] {
        bool seen = false;
        for (const ListedFile& listed : ListPlainFiles(f.Path("OUT"))) {
            if (listed.name == "short.premft") seen = true;
            else if (seen) return true;
        }
        return false;
    };
    while (good.size() < 3 || (!listedAfterShort() && good.size() < 40)) {
        good.push_back("g" + std::to_string(good.size()) + ".txt");
        f.PutLocal("OUT/" + good.back(), Flat("ABC"));
    }
    ASSERT_TRUE(listedAfterShort());

    Send(server);

    for (const std::string& name : good) EXPECT_EQ(test::ReadFile(server.home, "in/" + name), Flat("ABC")) << name;
    EXPECT_THAT(f.LocalNames("OUT"), ElementsAre("short.premft"));
    EXPECT_EQ(f.ReadLocal("OUT/short.premft"), shortHeader);
    EXPECT_FALSE(test::FileExists(server.home, "in/short.premft"));
    EXPECT_THAT(LinesWith(f.LogTexts(), "ERROR"),
                ElementsAre("ERROR:PREMFT header of " + f.Path("OUT/short.premft") +
                            " has fewer than six fields, file left unchanged!!!"));
    EXPECT_THAT(f.LogTexts(), Contains("INFO:Total Send " + std::to_string(good.size()) + " Files!"));
    EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), "");
}

} // namespace
} // namespace mv
