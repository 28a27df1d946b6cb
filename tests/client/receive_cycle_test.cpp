// The receive cycle against the loopback FTP servers: what arrives in the
// inbox, what stays on the server, and the lines each road writes.

#include "client/receive_cycle.h"

#include "client/ftp_session.h"
#include "client/logs.h"
#include "client/send_cycle.h"

#include "platform/ftp/ftp_client.h"
#include "platform/ini_file.h"
#include "tests/support/cut_cases.h"
#include "tests/support/cycle_fixture.h"
#include "tests/support/folder_watch.h"
#include "tests/support/peak_memory.h"
#include "tests/support/services.h"
#include "tests/support/tmpfs_mount.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mv {
namespace {

using test::CycleFixture;
using test::FtpServer;
using test::PrivateFtpServer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(FileNameFromListing, NamesThatWouldEscapeOrInjectAreUnsafe) {
    const std::vector<std::string> unsafe = {"", ".", "..", "a\r\nDELE x", std::string("a\0b", 3), "line\nfeed"};
    for (const std::string& name : unsafe)
        EXPECT_TRUE(IsUnsafeRemoteName(name)) << name;
    for (const std::string name : {"a.txt", "my file.txt", "..a", "a..", "x!"})
        EXPECT_FALSE(IsUnsafeRemoteName(name)) << name;
}

// A receive pair over a remote folder of this test's own below "out".
class ReceiveCycle : public ::testing::Test {
protected:
    void SetUpPair(const FtpServer& server) {
        server_ = &server;
        remote_ = "out/" + test::UniqueName("rx", "");
        const std::string folder = server.home + "/" + remote_;
        std::filesystem::create_directories(folder);
        // vsftpd runs the session as the FTP user, who must be able to delete.
        if (const passwd* user = getpwnam(test::TestServices().ftpUser.c_str()))
            EXPECT_EQ(chown(folder.c_str(), user->pw_uid, user->pw_gid), 0);
        f.SetOption("LocalInPath", f.Path("INBOX"));
        f.SetOption("RemoteOutPath", remote_);
        std::filesystem::create_directories(f.Path("INBOX"));
        std::filesystem::create_directories(f.Path("TMP"));
    }
    void PutRemote(const std::string& name, const std::string& content) {
        test::PutFile(server_->home, remote_ + "/" + name, content);
    }
    bool RemoteHas(const std::string& name) { return test::FileExists(server_->home, remote_ + "/" + name); }
    void Run() {
        f.Connect(*server_);
        ReceiveFiles(f.client);
    }

    void ReceiveNamesOfWorkFilesAndCycleTwiceMore();

    CycleFixture f;
    const FtpServer* server_ = nullptr;
    std::string remote_;
};

TEST_F(ReceiveCycle, OnlyPlainFilesArriveAndLeaveTheServer) {
    SetUpPair(test::TestServices().pyftpd);
    const std::string edifact = "UNA:+.? 'UNB+UNOC:3+SENDER1+RECVR1+250101:1200+1'UNH+1+IFTMIN:D:01B:UN'";
    PutRemote("a.edi", edifact);
    PutRemote("my file.txt", "plain");
    std::filesystem::create_directories(server_->home + "/" + remote_ + "/sub");
    std::filesystem::create_symlink("a.edi", server_->home + "/" + remote_ + "/link");

    Run();

    EXPECT_EQ(f.ReadLocal("INBOX/a.edi"), edifact);
    EXPECT_EQ(f.ReadLocal("INBOX/my file.txt"), "plain");
    EXPECT_THAT(f.LocalNames("INBOX"), ElementsAre("a.edi", "my file.txt"));
    EXPECT_THAT(f.LocalNames("TMP"), ElementsAre());
    EXPECT_FALSE(RemoteHas("a.edi"));
    EXPECT_FALSE(RemoteHas("my file.txt"));
    EXPECT_THAT(f.LogTexts(), Contains("INFO:Now Receive From FTP Dir:" + remote_));
    EXPECT_THAT(f.LogTexts(), Contains("INFO:Success Download File->my file.txt"));
    EXPECT_THAT(f.LogTexts(), Contains("INFO:End Receive!"));
    EXPECT_THAT(f.LogTexts(), Contains("INFO:Total Receive 2 Files!"));
    auto transfers = f.TransferTexts();
    EXPECT_THAT(transfers, Contains("Download File->a.edi FileSize:" + std::to_string(edifact.size()) +
                                    " Sender:SENDER1 Receiver:RECVR1 Type:IFTMIN(EDIFACT)"));
}

TEST_F(ReceiveCycle, ATakenInboxNameGetsExclamationMarks) {
    SetUpPair(test::TestServices().vsftpd);
    f.PutLocal("INBOX/a.txt", "first");
    f.PutLocal("INBOX/a.txt!", "second");
    PutRemote("a.txt", "third");

    Run();

    EXPECT_EQ(f.ReadLocal("INBOX/a.txt"), "first");
    EXPECT_EQ(f.ReadLocal("INBOX/a.txt!"), "second");
    EXPECT_EQ(f.ReadLocal("INBOX/a.txt!!"), "third");
    EXPECT_THAT(f.LogTexts(), Contains("INFO:Success Download File->a.txt"));
}

// Whatever stands under the incoming file's name, in the inbox or in TMP,
// the name is taken: the file arrives under "!" (in TMP, the download
// does) with its one line and no error, and the entry in the way stays.
TEST_F(ReceiveCycle, AnyEntryOfTheNameInTheInboxOrTmpIsSteppedAround) {
    namespace fs = std::filesystem;
    SetUpPair(test::TestServices().pyftpd);
    const struct {
        const char* name;  // also the incoming file's name
        const char* folder;
        std::function<void(const std::string&)> make;
        const char* arrivesAs;
    } cases[] = {
        {"folder.txt", "INBOX", [](const std::string& p) { fs::create_directories(p + "/inside"); }, "folder.txt!"},
        {"folderlink.txt", "INBOX",
         [](const std::string& p) {
             fs::create_directories(p + "-target");
             fs::create_directory_symlink(p + "-target", p);
         },
         "folderlink.txt!"},
        {"dangling.txt", "INBOX", [](const std::string& p) { fs::create_symlink(p + "-gone", p); }, "dangling.txt!"},
        {"tmpfolder.txt", "TMP", [](const std::string& p) { fs::create_directories(p + "/inside"); }, "tmpfolder.txt"},
    };
    for (const auto& c : cases) {
        c.make(f.Path(std::string(c.folder) + "/" + c.name));
        PutRemote(c.name, std::string("content of ") + c.name);
    }

    Run();

    const std::vector<std::string> transfers = f.TransferTexts();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.ReadLocal(std::string("INBOX/") + c.arrivesAs), std::string("content of ") + c.name);
        EXPECT_FALSE(RemoteHas(c.name));
        EXPECT_TRUE(fs::exists(fs::symlink_status(f.Path(std::string(c.folder) + "/" + c.name))));
        EXPECT_EQ(std::count_if(transfers.begin(), transfers.end(),
                                [&](const std::string& l) { return l.starts_with(std::string("Download File->") + c.name + " "); }),
                  1);
    }
    EXPECT_THAT(f.LogTexts(), Not(Contains(HasSubstr("ERROR"))));
    EXPECT_THAT(f.LocalNames("TMP"), ElementsAre("tmpfolder.txt"));
}

TEST_F(ReceiveCycle, AMissingRemoteFolderEndsThePairEarly) {
    SetUpPair(test::TestServices().pyftpd);
    f.SetOption("RemoteOutPath", remote_ + "/missing");
    f.SetOption("LocalInPath1", f.Path("INBOX1"));
    f.SetOption("RemoteOutPath1", remote_);
    std::filesystem::create_directories(f.Path("INBOX1"));
    PutRemote("b.txt", "b");

    Run();

    EXPECT_THAT(f.LogTexts(), Contains("ERROR:RemoteOutPath->" + remote_ + "/missing Not Exist!!!"));
    EXPECT_EQ(f.ReadLocal("INBOX1/b.txt"), "b");
    // Only the second pair reached its end.
    const auto lines = f.LogTexts();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("INFO:End Receive!")), 1);
    EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), "");
}

// A folder test that fails for another reason than a refused CWD names
// the reason, and the folder is not called missing; the pair ends.
TEST_F(ReceiveCycle, AFolderTestThatFailsForAnotherReasonNamesIt) {
    const struct {
        std::vector<std::string> faults;
        std::string reason;
        std::string mustReBoot;
    } cases[] = {
        {{"--drop-at", "CWD:1"}, "ERROR:Socket Error # 104 Connection reset by peer!!!", "1"},
        {{"--cwd-reply-bytes", std::to_string(FtpReplyReader::kMaxLineLength + 1)},
         "ERROR:Reply line from the FTP server is too long.!!!", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        f.client.IniFile->WriteString("MVTray", "MustReBoot", "");
        PrivateFtpServer server(c.faults);
        SetUpPair(server);
        PutRemote("a.txt", "a");

        Run();

        const auto lines = f.LogTexts();
        const std::string checkFailed = "ERROR:RemoteOutPath->" + remote_ + " Check Failed!!!";
        const auto failed = std::find(lines.begin(), lines.end(), checkFailed);
        ASSERT_NE(failed, lines.end());
        ASSERT_NE(failed + 1, lines.end());
        EXPECT_EQ(*(failed + 1), c.reason);
        EXPECT_THAT(lines, Not(Contains(HasSubstr("Not Exist"))));
        EXPECT_THAT(lines, Not(Contains("INFO:End Receive!")));
        EXPECT_TRUE(RemoteHas("a.txt"));
        EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), c.mustReBoot);
    }
}

TEST_F(ReceiveCycle, SizeRefusedGivesMinusOneInTheTransferLine) {
    PrivateFtpServer server({"--refuse", "SIZE=500"});
    SetUpPair(server);
    PutRemote("s.txt", "sized");

    Run();

    EXPECT_EQ(f.ReadLocal("INBOX/s.txt"), "sized");
    EXPECT_THAT(f.TransferTexts(), Contains(HasSubstr("Download File->s.txt FileSize:-1 ")));
}

TEST_F(ReceiveCycle, AsciiWrapsEachSizeQueryInBinary) {
    SetUpPair(test::TestServices().pyftpd);
    PutRemote("t.txt", "t");
    f.client.Config.TransferTypeText = "ASCII";
    f.Connect(*server_);
    f.ClearCommands();
    ReceiveFiles(f.client);

    auto commands = f.Commands();
    auto size = std::find(commands.begin(), commands.end(), "SIZE " + remote_ + "/t.txt");
    ASSERT_NE(size, commands.end());
    EXPECT_EQ(*(size - 1), "TYPE I");
    EXPECT_EQ(*(size + 1), "TYPE A");
}

TEST_F(ReceiveCycle, ARefusedDeleteKeepsTheFileCountedAndItComesAgain) {
    PrivateFtpServer server({"--refuse", "DELE=550"});
    SetUpPair(server);
    PutRemote("d.txt", "d");

    Run();
    EXPECT_THAT(f.LogTexts(), Contains("ERROR:Delete File Failed!!!->d.txt"));
    EXPECT_THAT(f.LogTexts(), Contains(HasSubstr("DELE refused")));
    EXPECT_THAT(f.LogTexts(), Contains("INFO:Total Receive 1 Files!"));
    EXPECT_THAT(f.LogTexts(), Not(Contains("INFO:Success Download File->d.txt")));
    EXPECT_TRUE(RemoteHas("d.txt"));
    EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), "");

    ReceiveFiles(f.client);
    EXPECT_EQ(f.ReadLocal("INBOX/d.txt!"), "d");
}

TEST_F(ReceiveCycle, ADroppedDownloadLeavesTheFileOnTheServerAndNothingInTheInbox) {
    PrivateFtpServer server({"--drop-retr-after", "1000"});
    SetUpPair(server);
    PutRemote("big.bin", test::NoiseBytes(200000));

    Run();

    EXPECT_THAT(f.LogTexts(), Contains("ERROR:Download File Failed!!!->big.bin"));
    EXPECT_THAT(f.LogTexts(), Contains(HasSubstr("Socket Error # ")));
    EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), "1");
    EXPECT_TRUE(RemoteHas("big.bin"));
    EXPECT_THAT(f.LocalNames("INBOX"), ElementsAre());
}

// Each file goes from the server once it is on disk, before the next
// download: a long download that breaks off with the connection leaves
// none of the files before it to come again.
TEST_F(ReceiveCycle, FilesReceivedBeforeABrokenLongDownloadAreGoneFromTheServer) {
    PrivateFtpServer server({"--drop-retr-after", "1000"});
    SetUpPair(server);
    const std::vector<std::string> small = {"a1.txt", "a2.txt", "a3.txt"};
    for (const std::string& name : small) PutRemote(name, "small " + name);
    PutRemote("z.bin", test::NoiseBytes(2 << 20));

    Run();

    for (const std::string& name : small) {
        EXPECT_EQ(f.ReadLocal("INBOX/" + name), "small " + name);
        EXPECT_FALSE(RemoteHas(name)) << name;
        EXPECT_THAT(f.LogTexts(), Contains("INFO:Success Download File->" + name));
    }
    EXPECT_THAT(f.LogTexts(), Contains("ERROR:Download File Failed!!!->z.bin"));
    EXPECT_TRUE(RemoteHas("z.bin"));
    EXPECT_THAT(f.LocalNames("INBOX"), ElementsAre("a1.txt", "a2.txt", "a3.txt"));
    EXPECT_EQ(f.TransferTexts().size(), small.size());
}

// The connection drops at one step of a 20-file receive (each file's
// SIZE with the type switches around it, PASV, RETR and DELE, at the first,
// a middle and the last file). Every file is on disk in the inbox and gone
// from the server before the next one's download starts, so after the next
// cycle every file is in the inbox once, but for the one file whose DELE
// the drop cut off, which comes again with "!"; and every inbox file has
// its transfer line.
TEST_F(ReceiveCycle, ADropAtAnyStepLeavesAtMostTheFileWhoseDeleteBrokeToComeAgain) {
    struct Case {
        const char* command;
        int at;  // the nth command of that kind the server gets
    } cases[] = {
        {"SIZE", 1}, {"SIZE", 12}, {"TYPE", 9}, {"PASV", 1}, {"PASV", 20}, {"RETR", 1},
        {"RETR", 11}, {"RETR", 20}, {"DELE", 1}, {"DELE", 10}, {"DELE", 20},
    };
    const int count = 20;
    auto name = [](int i) { return "f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".edi"; };
    for (const Case& c : cases) {
        const std::string what = std::string(c.command) + " " + std::to_string(c.at);
        CycleFixture run;
        PrivateFtpServer server({"--drop-at", std::string(c.command) + ":" + std::to_string(c.at)});
        const std::string folder = "out/rx";
        for (int i = 0; i < count; ++i) test::PutFile(server.home, folder + "/" + name(i), std::string(800, 'a' + i));
        run.SetOption("LocalInPath", run.Path("INBOX"));
        run.SetOption("RemoteOutPath", folder);
        std::filesystem::create_directories(run.Path("INBOX"));
        std::filesystem::create_directories(run.Path("TMP"));

        for (int cycle = 0; cycle < 2; ++cycle) {
            run.Connect(server);
            try {
                ReceiveFiles(run.client);
            } catch (const std::exception&) {  // the broken connection ends the first cycle
            }
            run.Disconnect();
        }

        std::vector<std::string> again;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(run.ReadLocal("INBOX/" + name(i)), std::string(800, 'a' + i)) << what;
            EXPECT_FALSE(test::FileExists(server.home, folder + "/" + name(i))) << what;
            if (run.LocalExists("INBOX/" + name(i) + "!")) again.push_back(name(i));
        }
        const std::vector<std::string> dropped =
            std::string(c.command) == "DELE" ? std::vector<std::string>{name(c.at - 1)} : std::vector<std::string>{};
        EXPECT_EQ(again, dropped) << what;
        EXPECT_EQ(run.LocalNames("INBOX").size(), count + dropped.size()) << what;
        EXPECT_EQ(run.TransferTexts().size(), count + dropped.size()) << what;
        EXPECT_THAT(run.LocalNames("TMP"), ElementsAre()) << what;
    }
}

// A log this action cannot open (a file of the log's name that is a
// folder, or the whole LOG folder on a read-only mount): neither cycle
// moves a file, and the failure names the file and the reason.
TEST(UnopenableLog, StopsEitherCycleBeforeAnyFileMoves) {
    enum class Block { SystemLog, TransferLog, ReadOnlyFolder };
    const struct {
        const char* name;
        Block block;
        const char* reason;
    } cases[] = {
        {"system log", Block::SystemLog, "Is a directory"},
        {"transfer log", Block::TransferLog, "Is a directory"},
        {"read-only LOG folder", Block::ReadOnlyFolder, "Read-only file system"},
    };
    const FtpServer& server = test::TestServices().pyftpd;
    for (const auto& c : cases) {
        CycleFixture run;
        const std::string remote = "out/" + test::UniqueName("rx", "");
        const std::string upload = "in/" + test::UniqueName("tx", "");
        test::PutFile(server.home, remote + "/a.edi", "incoming");
        test::PutFile(server.home, upload + "/.keep", "");
        run.SetOption("LocalInPath", run.Path("INBOX"));
        run.SetOption("RemoteOutPath", remote);
        run.SetOption("LocalOutPath", run.Path("OUTBOX"));
        run.SetOption("RemoteInPath", upload);
        run.client.Config.FileSenderCode = "CUSTOM";
        std::filesystem::create_directories(run.Path("INBOX"));
        run.PutLocal("OUTBOX/b.txt", "outgoing");
        run.client.Log.CloseLogFiles();
        std::optional<test::TmpfsMount> readOnly;
        if (c.block == Block::ReadOnlyFolder) {
            readOnly.emplace(run.Path("LOG"), "64k");
            if (!readOnly->MakeReadOnly()) continue;  // needs root
        }
        run.client.Log.OpenLogFiles();
        run.client.Log.CloseLogFiles();
        const std::string file = c.block == Block::TransferLog ? run.client.Log.TransferLogFileName()
                                                                : run.client.Log.SysLogFileName();
        if (c.block != Block::ReadOnlyFolder) {
            std::filesystem::remove(file);
            std::filesystem::create_directories(file);
        }
        run.client.Log.OpenLogFiles();

        run.Connect(server);
        for (const auto& cycle : {std::function<void(Client&)>(ReceiveFiles), std::function<void(Client&)>(SendFiles)}) {
            try {
                cycle(run.client);
                ADD_FAILURE() << c.name << ": the cycle ran without its log";
            } catch (const EInOutError& e) {
                EXPECT_THAT(e.what(), HasSubstr(file)) << c.name;
                EXPECT_THAT(e.what(), HasSubstr(c.reason)) << c.name;
            }
        }
        run.Disconnect();
        run.client.Log.CloseLogFiles();

        EXPECT_EQ(test::ReadFile(server.home, remote + "/a.edi"), "incoming") << c.name;
        EXPECT_THAT(run.LocalNames("INBOX"), ElementsAre()) << c.name;
        EXPECT_EQ(run.ReadLocal("OUTBOX/b.txt"), "outgoing") << c.name;
        EXPECT_FALSE(test::FileExists(server.home, upload + "/b.txt")) << c.name;
    }
}

// A file the inbox cannot take (a read-only inbox; a 255-byte name taken
// there, whose "!" name would pass the limit) is not downloaded: it gets
// an error line, no transfer line, and stays on the server, every cycle.
TEST_F(ReceiveCycle, AFileTheInboxCannotTakeIsNotFetchedAndHasNoTransferLine) {
    SetUpPair(test::TestServices().pyftpd);
    const std::string longName = std::string(251, 'n') + ".edi";
    const struct {
        const char* name;
        std::string file;
        const char* reason;
    } cases[] = {
        {"read-only inbox", "ro.edi", "ERROR:Cannot write into the inbox "},
        {"no room for \"!\"", longName, "ERROR:No free inbox name within the file system's limit for a name!!!"},
    };
    for (const auto& c : cases) {
        std::optional<test::TmpfsMount> readOnly;
        if (c.file == "ro.edi") {
            readOnly.emplace(f.Path("INBOX"), "64k");
            if (!readOnly->MakeReadOnly()) continue;  // needs root
        } else {
            f.PutLocal("INBOX/" + c.file, "the first one");
        }
        PutRemote(c.file, "content");
        for (int cycle = 0; cycle < 2; ++cycle) {
            f.view.lines.clear();
            f.ClearCommands();
            Run();
            f.Disconnect();
            EXPECT_THAT(f.LogTexts(), Contains("ERROR:Download File Failed!!!->" + c.file)) << c.name;
            EXPECT_THAT(f.LogTexts(), Contains(HasSubstr(c.reason))) << c.name;
            EXPECT_THAT(f.Commands(), Not(Contains("RETR " + remote_ + "/" + c.file))) << c.name;
        }
        EXPECT_THAT(f.TransferTexts(), ElementsAre()) << c.name;
        EXPECT_TRUE(RemoteHas(c.file)) << c.name;
        EXPECT_FALSE(f.LocalExists("INBOX/" + c.file + "!")) << c.name;
        test::RemoveFile(server_->home, remote_ + "/" + c.file);
    }
}

// Two pairs into one inbox, with many files and the same names in both: every file arrives whole under a name of its
// own, with its lines, and leaves the server.
TEST_F(ReceiveCycle, ManyFilesOfTwoPairsIntoOneInboxEachArriveOnceWhole) {
    SetUpPair(test::TestServices().vsftpd);
    const std::string second = remote_ + "-2";
    std::filesystem::create_directories(server_->home + "/" + second);
    if (const passwd* user = getpwnam(test::TestServices().ftpUser.c_str()))
        EXPECT_EQ(chown((server_->home + "/" + second).c_str(), user->pw_uid, user->pw_gid), 0);
    f.SetOption("LocalInPath1", f.Path("INBOX"));
    f.SetOption("RemoteOutPath1", second);
    const int count = 40;
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        PutRemote(name, "first " + name);
        test::PutFile(server_->home, second + "/" + name, "second " + name);
    }

    Run();

    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        EXPECT_EQ(f.ReadLocal("INBOX/" + name), "first " + name);
        EXPECT_EQ(f.ReadLocal("INBOX/" + name + "!"), "second " + name);
        EXPECT_FALSE(RemoteHas(name));
        EXPECT_FALSE(test::FileExists(server_->home, second + "/" + name));
    }
    EXPECT_EQ(f.LocalNames("INBOX").size(), 2u * count);
    EXPECT_THAT(f.LocalNames("TMP"), ElementsAre());
    EXPECT_EQ(f.TransferTexts().size(), 2u * count);
    const auto logs = f.LogTexts();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& l) { return l.starts_with("INFO:Success Download File->"); }),
              2 * count);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "INFO:Total Receive 40 Files!"), 2);
}

// A proxy that stops forwarding after 64 KiB while the server still says
// 226: the download looks complete to the FTP layer. The size the server
// gave shows it is not: nothing reaches the inbox, the server keeps its
// copy, no restart is asked for (one would bring the same count), and the
// next cycle over a sound connection brings the file whole.
TEST_F(ReceiveCycle, ADownloadCutShortWithA226IsAFailedDownload) {
    PrivateFtpServer cutting({"--cut-retr-after", "65536"});
    SetUpPair(cutting);
    f.client.Config.TransferTypeText = "BIN";
    const std::string content = test::NoiseBytes(1'048'576);
    PutRemote("order.edi", content);

    Run();

    EXPECT_THAT(f.LogTexts(), Contains("ERROR:Download File Failed!!!->order.edi"));
    EXPECT_THAT(f.LogTexts(),
                Contains("ERROR:Download size mismatch: the server has 1048576 bytes, got 65536.!!!"));
    EXPECT_THAT(f.LogTexts(), Not(Contains("INFO:Success Download File->order.edi")));
    EXPECT_THAT(f.Commands(), Not(Contains(HasSubstr("DELE "))));
    EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), "");
    EXPECT_TRUE(test::ReadFile(cutting.home, remote_ + "/order.edi") == content);
    EXPECT_THAT(f.LocalNames("INBOX"), ElementsAre());
    EXPECT_THAT(f.TransferTexts(), ElementsAre());

    PrivateFtpServer sound;
    std::filesystem::copy(cutting.home, sound.home, std::filesystem::copy_options::recursive |
                                                        std::filesystem::copy_options::overwrite_existing);
    f.Disconnect();
    server_ = &sound;
    Run();

    EXPECT_TRUE(f.ReadLocal("INBOX/order.edi") == content);
    EXPECT_THAT(f.LocalNames("INBOX"), ElementsAre("order.edi"));
    EXPECT_THAT(f.LocalNames("TMP"), ElementsAre());
    EXPECT_FALSE(RemoteHas("order.edi"));
    EXPECT_THAT(f.TransferTexts(), Contains(HasSubstr("Download File->order.edi FileSize:1048576 ")));
}

// Text of `size` bytes in lines with bare LF ends, as a Unix server keeps
// it: an ASCII download brings it longer, with CR LF ends.
std::string UnixText(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i) text += "10:line " + std::to_string(i) + "'\n";
    text.resize(size);
    return text;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Cut short after N bytes and answered 226, in ASCII and in binary, with
// SIZE answered and refused (the listing's size is then the one to meet).
class CutShortDownload : public ReceiveCycle, public ::testing::WithParamInterface<test::CutCase> {};

TEST_P(CutShortDownload, DeliversNothingAndTheServerKeepsTheFile) {
    const int cut = std::get<0>(GetParam());
    const std::string& type = std::get<2>(GetParam());
    PrivateFtpServer server(test::CutServerArgs("--cut-retr-after", GetParam()));
    SetUpPair(server);
    f.client.Config.TransferTypeText = type;
    const std::string content = UnixText(215'000);
    PutRemote("order.edi", content);

    Run();

    EXPECT_THAT(f.LogTexts(), Contains("ERROR:Download File Failed!!!->order.edi"));
    EXPECT_THAT(f.LogTexts(), Contains("ERROR:Download size mismatch: the server has 215000 bytes, got " +
                                       std::to_string(cut) + ".!!!"));
    EXPECT_THAT(f.Commands(), Not(Contains(HasSubstr("DELE "))));
    EXPECT_TRUE(test::ReadFile(server.home, remote_ + "/order.edi") == content);
    EXPECT_THAT(f.LocalNames("INBOX"), ElementsAre());
    EXPECT_THAT(f.LocalNames("TMP"), ElementsAre());
    EXPECT_THAT(f.TransferTexts(), ElementsAre());
}

INSTANTIATE_TEST_SUITE_P(ReceiveCycle, CutShortDownload, test::CutCases(), test::CutCaseName);

// In ASCII the server's CRs make a whole file longer than its size; it
// arrives as the server sent it, with SIZE answered or refused.
TEST_F(ReceiveCycle, AWholeAsciiDownloadLongerByItsLineEndsArrives) {
    for (bool sizeRefused : {false, true}) {
        PrivateFtpServer server(sizeRefused ? std::vector<std::string>{"--refuse", "SIZE=500"}
                                            : std::vector<std::string>{});
        SetUpPair(server);
        f.client.Config.TransferTypeText = "ASCII";
        const std::string content = UnixText(215'000);
        PutRemote("text.edi", content);

        Run();
        f.Disconnect();

        EXPECT_TRUE(f.ReadLocal("INBOX/text.edi") == WithCrLf(content)) << sizeRefused;
        EXPECT_FALSE(RemoteHas("text.edi")) << sizeRefused;
        std::filesystem::remove(f.Path("INBOX/text.edi"));
    }
}

// Lines with both ends, every third CR LF and the others a lone LF, as a
// file put together on two systems; `end` after the last line.
std::string MixedText(int lines, const std::string& end = "") {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "10:line " + std::to_string(i) + (i % 3 ? "'\n" : "'\r\n");
    return text + end;
}

// What pyftpdlib sends of `text` in ASCII: a CR before each LF that has none.
std::string WithCrBeforeLoneLfs(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The transfer types around the second RETR of `path`: the last TYPE sent
// before it and the first after it; empty when there is no such RETR.
std::pair<std::string, std::string> TypesAroundTheSecondRetr(const std::vector<std::string>& commands,
                                                              const std::string& path) {
    const auto isType = [](const std::string& command) { return command.starts_with("TYPE "); };
    const auto first = std::find(commands.begin(), commands.end(), "RETR " + path);
    if (first == commands.end()) return {};
    const auto second = std::find(first + 1, commands.end(), "RETR " + path);
    if (second == commands.end()) return {};
    const auto before = std::find_if(std::make_reverse_iterator(second), commands.rend(), isType);
    const auto after = std::find_if(second + 1, commands.end(), isType);
    return {before == commands.rend() ? "" : *before, after == commands.end() ? "" : *after};
}

std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& start) {
    std::vector<std::string> with;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(with),
                 [&](const std::string& line) { return line.starts_with(start); });
    return with;
}

// Whole files whose ASCII count fits neither form the count tells (a mixed
// file from a server that puts a CR only before lone LFs, a file that
// really ends in a lone CR from either converting server) arrive as the
// server sent them, proved by one more fetch in binary, with SIZE answered
// and with only the listing's size. A file the count tells takes one fetch.
// After the proof the session is in ASCII again, and the binary copy is
// gone from TMP, as is one that a killed run left there.
TEST_F(ReceiveCycle, WholeAsciiFilesOfEveryLineEndFormArriveProvedInBinaryWhereTheCountCannotTell) {
    const struct {
        const char* server;
        std::vector<std::string> args;
        bool everyLf;
    } servers[] = {
        {"CR only before lone LFs", {}, false},
        {"CR only before lone LFs, SIZE refused", {"--refuse", "SIZE=500"}, false},
        {"CR before every LF", {"--ascii-lines", "crlf"}, true},
    };
    const struct {
        const char* name;
        std::string text;
        bool provedOnlyThere;  // by the server that puts a CR only before lone LFs; else by both
        bool proved;
    } files[] = {
        {"cr-end.edi", MixedText(3000, "99:end'\r"), false, true},
        {"lf.edi", UnixText(20'000), false, false},
        {"mixed.edi", MixedText(3000), true, true},
    };
    for (const auto& server : servers) {
        SCOPED_TRACE(server.server);
        PrivateFtpServer ftp(server.args);
        SetUpPair(ftp);
        f.client.Config.TransferTypeText = "ASCII";
        for (const auto& file : files) PutRemote(file.name, file.text);
        const std::string leftover = "TMP/.~work/.mixed.edi.~copy-" + std::to_string(test::DeadPid());
        f.PutLocal(leftover, "a binary copy a killed run left");
        f.ClearCommands();

        Run();
        f.Disconnect();

        EXPECT_THAT(LinesWith(f.LogTexts(), "ERROR:"), ElementsAre());
        EXPECT_THAT(f.LogTexts(), Contains("INFO:Removed Partial Copy->" + leftover.substr(11)));
        const auto commands = f.Commands();
        for (const auto& file : files) {
            SCOPED_TRACE(file.name);
            const std::string sent = server.everyLf ? WithCrLf(file.text) : WithCrBeforeLoneLfs(file.text);
            EXPECT_TRUE(f.ReadLocal(std::string("INBOX/") + file.name) == sent);
            EXPECT_FALSE(RemoteHas(file.name));
            const bool proved = file.proved && !(file.provedOnlyThere && server.everyLf);
            const std::string path = remote_ + "/" + file.name;
            EXPECT_EQ(Count(commands, "RETR " + path), proved ? 2u : 1u);
            if (proved) EXPECT_EQ(TypesAroundTheSecondRetr(commands, path), std::make_pair(std::string("TYPE I"), std::string("TYPE A")));
        }
        EXPECT_THAT(f.LocalNames("TMP"), ElementsAre());
        EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), "");
        for (const auto& file : files) std::filesystem::remove(f.Path(std::string("INBOX/") + file.name));
    }
}

// A server that cuts every fetch of a file at the same byte, in ASCII and
// in binary alike, at each offset of the last 100 bytes that it sends of a
// mixed file (and of one that ends in a lone CR), on both converting
// servers: no cut arrives, each stays on the server with its line and asks
// for no restart; the same file uncut arrives. Driven through the engine:
// over 400 cut files in one cycle each.
TEST_F(ReceiveCycle, CutsOfAMixedAsciiFileAtEveryOffsetOfItsLastBytesFail) {
    const std::vector<std::string> texts = {MixedText(450), MixedText(450, "99:end'\r")};
    for (bool everyLf : {false, true}) {
        SCOPED_TRACE(everyLf ? "CR before every LF" : "CR only before lone LFs");
        PrivateFtpServer ftp(everyLf ? std::vector<std::string>{"--cut-retr-named", "--ascii-lines", "crlf"}
                                     : std::vector<std::string>{"--cut-retr-named"});
        SetUpPair(ftp);
        f.client.Config.TransferTypeText = "ASCII";
        std::vector<std::pair<std::string, std::string>> cuts;  // name, its line
        for (std::size_t t = 0; t < texts.size(); ++t) {
            const std::string name = "m" + std::to_string(t) + ".edi";
            const std::size_t sent = (everyLf ? WithCrLf(texts[t]) : WithCrBeforeLoneLfs(texts[t])).size();
            ASSERT_GT(sent - 100, texts[t].size());  // every cut is one the count alone cannot tell
            PutRemote(name, texts[t]);
            for (std::size_t cut = sent - 100; cut < sent; ++cut) {
                cuts.emplace_back(name + ".cut-" + std::to_string(cut),
                                  "ERROR:Download size mismatch: the server has " + std::to_string(texts[t].size()) +
                                      " bytes, got " + std::to_string(cut) + ".!!!");
                PutRemote(cuts.back().first, texts[t]);
            }
        }
        f.view.lines.clear();

        Run();
        f.Disconnect();

        const auto logs = f.LogTexts();
        EXPECT_THAT(f.LocalNames("INBOX"), ElementsAre("m0.edi", "m1.edi"));
        for (const auto& [name, line] : cuts) {
            SCOPED_TRACE(name);
            EXPECT_EQ(Count(logs, line), 1u);
            EXPECT_TRUE(RemoteHas(name));
        }
        EXPECT_EQ(LinesWith(logs, "ERROR:Download File Failed!!!->").size(), cuts.size());
        EXPECT_THAT(f.LocalNames("TMP"), ElementsAre());
        EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), "");
        for (const char* name : {"INBOX/m0.edi", "INBOX/m1.edi"}) std::filesystem::remove(f.Path(name));
    }
    EXPECT_EQ(f.TransferTexts().size(), 4u);
}

// The binary copy that is to prove an ASCII one must come as exactly the
// server's size: a SIZE above the file's (the copy comes short) or below it
// (the copy goes on past it and is stopped) fails the file, which stays on
// the server; the session is in ASCII again and TMP is empty.
TEST_F(ReceiveCycle, AnAsciiCopyWhoseBinaryCopyMissesTheSizeFails) {
    const std::string text = MixedText(300);  // 100 CR LF pairs and 200 lone LFs
    const std::int64_t size = static_cast<std::int64_t>(text.size());
    const struct {
        std::int64_t fakeSize;
        std::string line;
    } cases[] = {
        {size + 50, "ERROR:Download size mismatch in binary: the server has " + std::to_string(size + 50) +
                        " bytes, got " + std::to_string(size) + ".!!!"},
        {size - 50, "ERROR:The file from the FTP server is longer than " + std::to_string(size - 50) + " bytes.!!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fakeSize);
        PrivateFtpServer ftp({"--fake-size", std::to_string(c.fakeSize)});
        SetUpPair(ftp);
        f.client.Config.TransferTypeText = "ASCII";
        PutRemote("mixed.edi", text);
        f.view.lines.clear();
        f.ClearCommands();

        Run();

        EXPECT_THAT(f.LogTexts(), Contains("ERROR:Download File Failed!!!->mixed.edi"));
        EXPECT_THAT(f.LogTexts(), Contains(c.line));
        EXPECT_TRUE(RemoteHas("mixed.edi"));
        EXPECT_THAT(f.LocalNames("INBOX"), ElementsAre());
        EXPECT_THAT(f.LocalNames("TMP"), ElementsAre());
        EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), "");
        EXPECT_EQ(Count(f.Commands(), "RETR " + remote_ + "/mixed.edi"), 2u);
        EXPECT_EQ(TypesAroundTheSecondRetr(f.Commands(), remote_ + "/mixed.edi"), std::make_pair(std::string("TYPE I"), std::string("TYPE A")));
        f.Disconnect();
    }
    EXPECT_THAT(f.TransferTexts(), ElementsAre());
}

// A server that sends on past the file's size without end: the download
// stops at the bound (the size in binary, a little over twice the size in
// ASCII), nothing arrives, the server keeps the file and the session goes
// on in step.
TEST_F(ReceiveCycle, AnEndlessDownloadStopsAtItsBound) {
    struct Case {
        const char* type;
        bool sizeRefused;
        std::int64_t bound;
    } cases[] = {{"BIN", false, 5000}, {"ASCII", false, 2 * 5000 + 65536}, {"BIN", true, 5000}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--endless-retr"};
        if (c.sizeRefused) args.insert(args.end(), {"--refuse", "SIZE=500"});
        PrivateFtpServer server(args);
        SetUpPair(server);
        f.client.Config.TransferTypeText = c.type;
        PutRemote("big.edi", std::string(5000, 'b'));
        f.view.lines.clear();

        Run();
        f.Disconnect();

        const std::string why = std::string(c.type) + (c.sizeRefused ? " SIZE refused" : "");
        EXPECT_THAT(f.LogTexts(), Contains("ERROR:Download File Failed!!!->big.edi")) << why;
        EXPECT_THAT(f.LogTexts(), Contains("ERROR:The file from the FTP server is longer than " +
                                           std::to_string(c.bound) + " bytes.!!!"))
            << why;
        EXPECT_THAT(f.LogTexts(), Contains("INFO:End Receive!")) << why;
        EXPECT_TRUE(RemoteHas("big.edi")) << why;
        EXPECT_THAT(f.LocalNames("INBOX"), ElementsAre()) << why;
        EXPECT_THAT(f.LocalNames("TMP"), ElementsAre()) << why;
    }
    EXPECT_THAT(f.TransferTexts(), ElementsAre());
}

// A SIZE far beyond any disk (a lie, or a number near the top of the range)
// in ASCII, where twice it is past what a count can hold: no disk has room
// for it, so the file is not fetched and stays on the server, with its size
// in its line.
TEST_F(ReceiveCycle, AnAsciiSizeNearTheTopOfTheRangeIsStillCheckedAndBound) {
    for (const char* size : {"5000000000000000000", "9223372036854775807"}) {
        PrivateFtpServer server({"--fake-size", size});
        SetUpPair(server);
        f.client.Config.TransferTypeText = "ASCII";
        const std::string content = UnixText(70'000);
        PutRemote("huge.edi", content);
        f.view.lines.clear();
        f.ClearCommands();

        Run();
        f.Disconnect();

        EXPECT_THAT(f.LogTexts(), Contains("ERROR:Download File Failed!!!->huge.edi")) << size;
        EXPECT_THAT(f.LogTexts(), Contains(HasSubstr("ERROR:The file huge.edi of " + std::string(size) +
                                                     " bytes would leave less than 64 MiB free on the file "
                                                     "system of TMP, which has ")))
            << size;
        EXPECT_THAT(f.Commands(), Not(Contains("RETR " + remote_ + "/huge.edi"))) << size;
        EXPECT_TRUE(RemoteHas("huge.edi")) << size;
        EXPECT_THAT(f.LocalNames("INBOX"), ElementsAre()) << size;
        EXPECT_THAT(f.LocalNames("TMP"), ElementsAre()) << size;
    }
    EXPECT_THAT(f.TransferTexts(), ElementsAre());
}

// Every file of the folder comes, with a dot in its name or without, on
// every server: the folder itself is listed, no "*.*" that a Unix server
// matches by the letter.
TEST_F(ReceiveCycle, FilesWithoutADotArriveFromEveryServer) {
    for (const FtpServer& server : test::TestServices().FtpServers()) {
        SetUpPair(server);
        PutRemote("ORDER", "no dot");
        PutRemote("a.edi", "a dot");

        Run();
        f.Disconnect();

        EXPECT_EQ(f.ReadLocal("INBOX/ORDER"), "no dot") << server.name;
        EXPECT_EQ(f.ReadLocal("INBOX/a.edi"), "a dot") << server.name;
        EXPECT_FALSE(RemoteHas("ORDER")) << server.name;
        for (const char* name : {"INBOX/ORDER", "INBOX/a.edi"}) std::filesystem::remove(f.Path(name));
    }
}

// Control bytes of a server's name (escape sequences above all) never
// reach a log line; the file arrives under its own name.
// A plain LIST is what the client sends, with no options: vsftpd and
// pure-ftpd leave names that begin with a dot out of it, so such a file
// stays on them, untouched and without a line; pyftpdlib lists it, and it
// comes.
TEST_F(ReceiveCycle, ANameBeginningWithADotComesOnlyFromServersThatListIt) {
    for (const FtpServer& server : test::TestServices().FtpServers()) {
        SetUpPair(server);
        PutRemote(".hidden.edi", "dot first");
        f.ClearCommands();

        Run();
        f.Disconnect();

        const bool listsIt = server.name == test::TestServices().pyftpd.name;
        EXPECT_EQ(f.ReadLocal("INBOX/.hidden.edi").has_value(), listsIt) << server.name;
        EXPECT_EQ(RemoteHas(".hidden.edi"), !listsIt) << server.name;
        EXPECT_THAT(f.Commands(), Contains("LIST " + remote_)) << server.name;
        std::filesystem::remove(f.Path("INBOX/.hidden.edi"));
    }
}

TEST_F(ReceiveCycle, ControlBytesOfServerNamesShowAsQuestionMarks) {
    SetUpPair(test::TestServices().pyftpd);
    const std::string name = "esc\x1b[31mred\x07\x7f.edi";
    PutRemote(name, "x");

    Run();

    EXPECT_EQ(f.ReadLocal("INBOX/" + name), "x");
    EXPECT_THAT(f.LogTexts(), Contains("INFO:Start Download File->esc?[31mred??.edi"));
    EXPECT_THAT(f.LogTexts(), Contains("INFO:Success Download File->esc?[31mred??.edi"));
    EXPECT_THAT(f.TransferTexts(), ElementsAre(HasSubstr("Download File->esc?[31mred??.edi FileSize:1 ")));
    for (const auto& lines : {f.SysLogTexts(), f.TransferTexts()})
        for (const std::string& line : lines)
            EXPECT_EQ(line.find_first_of("\x1b\x07\x7f"), std::string::npos) << line;
}

// Refused, or a listing without end that must not pile up in memory.
class FailedFirstListing : public ReceiveCycle, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(FailedFirstListing, AsksForARestart) {
    PrivateFtpServer server(GetParam());
    SetUpPair(server);
    test::PeakMemory memory;

    Run();

    EXPECT_LT(memory.Growth(), std::int64_t{256} << 20);
    EXPECT_THAT(f.LogTexts(), Contains("ERROR:FTP LIST Failed!!!"));
    EXPECT_THAT(f.LogTexts(), Not(Contains("INFO:End Receive!")));
    EXPECT_EQ(f.ReadSetting("MVTray", "MustReBoot"), "1");
}

INSTANTIATE_TEST_SUITE_P(ReceiveCycle, FailedFirstListing,
                         ::testing::Values(std::vector<std::string>{"--refuse", "LIST=550"},
                                           std::vector<std::string>{"--list-lines", "-1"}),
                         [](const auto& info) { return info.index == 0 ? "Refused" : "WithoutEnd"; });

TEST_F(ReceiveCycle, ALeftoverTemporaryFileIsReplaced) {
    SetUpPair(test::TestServices().pyftpd);
    f.PutLocal("TMP/l.txt", "stale partial");
    PutRemote("l.txt", "whole");

    Run();

    EXPECT_EQ(f.ReadLocal("INBOX/l.txt"), "whole");
    EXPECT_THAT(f.LocalNames("TMP"), ElementsAre());
}

// ---- names near the limit, partial copies, a full TMP folder ----

TEST_F(ReceiveCycle, NamesUpToTheLimitArriveWhole) {
    SetUpPair(test::TestServices().pyftpd);
    const std::vector<std::string> names = {std::string(246, 'r') + ".edi", std::string(251, 's') + ".txt"};
    for (const std::string& name : names) PutRemote(name, "content of " + name.substr(0, 1));

    Run();

    for (const std::string& name : names) {
        EXPECT_EQ(f.ReadLocal("INBOX/" + name), "content of " + name.substr(0, 1)) << name.size();
        EXPECT_FALSE(RemoteHas(name)) << name.size();
        EXPECT_THAT(f.LogTexts(), Contains("INFO:Success Download File->" + name));
    }
    EXPECT_THAT(f.LocalNames("INBOX"), testing::UnorderedElementsAreArray(names));
    EXPECT_THAT(f.LocalNames("TMP"), ElementsAre());
}

TEST_F(ReceiveCycle, APartialCopyOfAKilledRunGoesAtTheNextCycleButOneStillWrittenStays) {
    SetUpPair(test::TestServices().pyftpd);
    const std::string killed = ".huge.edi.~copy-" + std::to_string(test::DeadPid());
    const std::string live = ".other.edi.~copy-" + std::to_string(getppid());
    f.PutLocal("INBOX/.~work/" + killed, "the first 26 MB");
    f.PutLocal("INBOX/.~work/" + live, "still being written");
    f.PutLocal("INBOX/.~work/.profile.~copy-notapid", "not ours");
    PutRemote("n.txt", "new");

    Run();

    EXPECT_THAT(f.LocalNames("INBOX/.~work"), ElementsAre(live, ".profile.~copy-notapid"));
    EXPECT_THAT(f.LocalNames("INBOX"), ElementsAre(".~work", "n.txt"));
    EXPECT_THAT(f.LogTexts(), Contains("INFO:Removed Partial Copy->" + killed));
}

// Server files named like the client's own work files, or like its work
// folder, are received files as any other: they arrive and stay in the
// inbox through the cycles after.
void ReceiveCycle::ReceiveNamesOfWorkFilesAndCycleTwiceMore() {
    const std::vector<std::string> names = {".ORDER.~copy-999999999", ".X.~stamp-4000000",
                                            ".Y.~copy-" + std::to_string(test::DeadPid()), ".~work", ".~work!"};
    for (const std::string& name : names) PutRemote(name, "message " + name);
    for (int cycle = 0; cycle < 3; ++cycle) {
        Run();
        f.Disconnect();
    }
    for (const std::string& name : names) {
        EXPECT_EQ(f.ReadLocal("INBOX/" + name), "message " + name) << name;
        EXPECT_FALSE(RemoteHas(name)) << name;
    }
    EXPECT_THAT(f.LocalNames("INBOX"), testing::UnorderedElementsAreArray(names));
    EXPECT_THAT(f.LogTexts(), Not(Contains(HasSubstr("Removed Partial Copy"))));
}

TEST_F(ReceiveCycle, ServerFilesNamedLikeWorkFilesStayInTheInbox) {
    SetUpPair(test::TestServices().pyftpd);
    ReceiveNamesOfWorkFilesAndCycleTwiceMore();
}

// Root only: a small file system of its own as the TMP folder.
class FullTmpReceiveCycle : public ReceiveCycle {};

// No download leaves TMP's file system less than 64 MiB free: a file whose
// size cannot fit beside that room is not fetched and holds back no file
// after it. On a TMP with less than the room free nothing is fetched at
// all, a 3-byte file neither: each file gets its line, naming its size and
// the bytes free, and stays on the server.
TEST_F(FullTmpReceiveCycle, AFileTooBigForTmpHoldsBackNoFileAfterIt) {
    const std::string big = test::NoiseBytes(2 << 20);
    const struct {
        const char* tmpSize;
        std::vector<std::string> fetched;  // the files that arrive
    } cases[] = {
        {"65m", {"b.txt", "c.txt"}},  // 1 MiB beside the 64 MiB
        {"64k", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpSize);
        SetUpPair(test::TestServices().pyftpd);
        const test::TmpfsMount tmp(f.Path("TMP"), c.tmpSize);
        if (!tmp.Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs as TMP";
        const std::string free = std::to_string(std::filesystem::space(f.Path("TMP")).available);
        const std::map<std::string, std::string> files = {{"a-big.bin", big}, {"b.txt", "bee"}, {"c.txt", "sea"}};
        for (const auto& [name, content] : files) PutRemote(name, content);  // the server lists them in this order
        f.view.lines.clear();
        f.ClearCommands();

        Run();
        f.Disconnect();

        EXPECT_THAT(f.LocalNames("INBOX"), testing::ElementsAreArray(c.fetched));
        for (const auto& [name, content] : files) {
            const bool fetched = std::count(c.fetched.begin(), c.fetched.end(), name) > 0;
            if (fetched) {
                EXPECT_EQ(f.ReadLocal("INBOX/" + name), content) << name;
                continue;
            }
            EXPECT_THAT(f.LogTexts(), Contains("ERROR:Download File Failed!!!->" + name));
            EXPECT_THAT(f.LogTexts(), Contains("ERROR:The file " + name + " of " + std::to_string(content.size()) +
                                               " bytes would leave less than 64 MiB free on the file system of "
                                               "TMP, which has " + free + " bytes free.!!!"));
            EXPECT_THAT(f.Commands(), Not(Contains("RETR " + remote_ + "/" + name)));
            EXPECT_TRUE(test::ReadFile(server_->home, remote_ + "/" + name) == content) << name << " left the server";
        }
        EXPECT_THAT(f.LocalNames("TMP"), ElementsAre());
        std::filesystem::remove_all(f.Path("INBOX"));
    }
}

// TMP and LOG on one file system (both in the program folder, as they
// come), one with less than the 64 MiB room free: no download takes any of
// it, neither one larger than the disk nor one of the disk's size, nor a
// 3-byte one. Each fails before its RETR, so the disk keeps its room for
// the lines: every failure line is written, also where the log's last page
// is full, and every file stays on the server.
TEST_F(FullTmpReceiveCycle, ADownloadNeverFillsTheDiskOfTheLogs) {
    constexpr std::size_t kStampedLine = 20 + 2;  // the time stamp before a line and its CR LF
    constexpr std::size_t kPage = 4096;
    for (const bool larger : {true, false}) {
        const std::string why = larger ? "larger than the disk" : "the disk's size";
        SetUpPair(test::TestServices().pyftpd);
        f.client.Config.TransferTypeText = "BIN";
        std::filesystem::create_directories(f.Path("DISK"));
        const test::TmpfsMount disk(f.Path("DISK"), "256k");
        if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs for TMP and LOG";
        f.client.Log.CloseLogFiles();
        for (const char* folder : {"TMP", "LOG"}) {
            std::filesystem::create_directories(f.Path(std::string("DISK/") + folder));
            std::filesystem::remove_all(f.Path(folder));
            std::filesystem::create_directory_symlink(f.Path(std::string("DISK/") + folder), f.Path(folder));
        }
        f.client.Log.OpenLogFiles();
        PutRemote("b.txt", "bee");
        f.Connect(*server_);
        // The system log is padded so that the lines up to the download's
        // start fill its last page: the failure's line needs a page of its own.
        const std::vector<std::string> before = {"INFO:Begin Receive......",
                                                 "INFO:Now Receive From FTP Dir:" + remote_,
                                                 "INFO:Start Download File->a-big.bin"};
        std::uintmax_t bytes = std::filesystem::file_size(f.client.Log.SysLogFileName());
        for (const std::string& line : before) bytes += kStampedLine + line.size();
        f.client.Log.Info(std::string(kPage - (bytes + kStampedLine + 5) % kPage, 'x'));
        const std::string big = test::NoiseBytes(larger ? 400000 : std::filesystem::space(f.Path("DISK")).available);
        PutRemote("a-big.bin", big);  // listed first: the server sorts its listing
        f.view.lines.clear();
        f.ClearCommands();

        EXPECT_NO_THROW(ReceiveFiles(f.client)) << why;

        for (const std::string name : {"a-big.bin", "b.txt"}) {
            EXPECT_THAT(f.LogTexts(), Contains("ERROR:Download File Failed!!!->" + name)) << why;
            EXPECT_THAT(f.LogTexts(), Contains(HasSubstr("ERROR:The file " + name + " of "))) << why;
            EXPECT_THAT(f.Commands(), Not(Contains("RETR " + remote_ + "/" + name))) << why;
        }
        EXPECT_THAT(f.LogTexts(), Contains("INFO:End Receive!")) << why;
        EXPECT_THAT(f.LogTexts(), Not(Contains(HasSubstr("No space left on device")))) << why;
        EXPECT_THAT(f.LocalNames("INBOX"), ElementsAre()) << why;
        EXPECT_TRUE(test::ReadFile(server_->home, remote_ + "/a-big.bin") == big) << why;
        EXPECT_TRUE(RemoteHas("b.txt")) << why;
        EXPECT_THAT(f.LocalNames("TMP"), ElementsAre()) << why;
        f.Disconnect();
        f.client.Log.CloseLogFiles();
        for (const char* folder : {"TMP", "LOG"}) std::filesystem::remove(f.Path(folder));
        std::filesystem::remove_all(f.Path("INBOX"));
    }
}

// On one file system the downloaded file becomes the inbox file: a program
// watching the inbox sees each file appear once, whole, under its final
// name, and no work file beside it.
TEST_F(ReceiveCycle, OnOneFileSystemOnlyTheFinalNamesAppearInTheInbox) {
    SetUpPair(test::TestServices().pyftpd);
    f.client.Config.TransferTypeText = "BIN";
    const std::string big = test::NoiseBytes(3 << 20);
    PutRemote("a.bin", big);
    PutRemote("b.txt", "bee");
    test::FolderWatch inbox(f.Path("INBOX"));

    Run();

    EXPECT_THAT(inbox.Appeared(), ElementsAre("a.bin", "b.txt"));
    EXPECT_TRUE(f.ReadLocal("INBOX/a.bin") == big);
    EXPECT_EQ(f.ReadLocal("INBOX/b.txt"), "bee");
    EXPECT_THAT(f.LocalNames("TMP"), ElementsAre());
}

// A file the download held whole in memory is classified from there, so
// TMP's file is opened only to be written and to be flushed; a longer one
// is read back for its header. Either way the transfer line tells the same.
TEST_F(ReceiveCycle, ASmallFileIsClassifiedFromItsDownloadALongerOneFromTmp) {
    SetUpPair(test::TestServices().vsftpd);
    f.client.Config.TransferTypeText = "BIN";
    const std::string header = "UNA:+.? 'UNB+UNOC:3+SENDER1+RECVR1+250101:1200+1'\r\nUNH+1+IFTMIN:D:01B:UN'\r\n";
    const std::size_t most = FtpClient::kCopyBytes;
    const std::string atMost = header + std::string(most - header.size(), 'x');
    const std::string longer = atMost + "x";
    PutRemote("a.edi", atMost);
    PutRemote("b.edi", longer);
    test::FolderWatch tmp(f.Path("TMP"));

    Run();

    EXPECT_THAT(tmp.Opened(), ElementsAre("a.edi", "a.edi", "b.edi", "b.edi", "b.edi"));
    const std::string classes = " Sender:SENDER1 Receiver:RECVR1 Type:IFTMIN(EDIFACT)";
    EXPECT_THAT(f.TransferTexts(), ElementsAre("Download File->a.edi FileSize:" + std::to_string(most) + classes,
                                               "Download File->b.edi FileSize:" + std::to_string(most + 1) + classes));
    EXPECT_TRUE(f.ReadLocal("INBOX/a.edi") == atMost);
    EXPECT_TRUE(f.ReadLocal("INBOX/b.edi") == longer);
}

// TMP's file cannot be read back for its classification (it is made
// write-only while it downloads, and the cycle does without root's right to
// open any file): "ERROR!:Open Local File ERROR!!!", and the file is
// delivered whole all the same, its three texts "UNKNOWN".
TEST_F(ReceiveCycle, ATmpFileThatCannotBeReadIsDeliveredAsUnknown) {
    PrivateFtpServer server({"--retr-rate", "400000"});
    SetUpPair(server);
    f.client.Config.TransferTypeText = "BIN";
    // Longer than a download keeps in memory: it is classified from TMP.
    const std::string body = "UNA:+.? 'UNB+UNOC:3+SENDER1+RECVR1+250101:1200+1'\r\n" +
                             std::string(FtpClient::kCopyBytes, 'x');
    PutRemote("a.edi", body);
    f.Connect(server);
    bool madeWriteOnly = false;
    f.client.FtpClient->Hook = [&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(f.Path("TMP"), ec))
            if (entry.is_regular_file(ec)) {
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write, ec);
                madeWriteOnly = madeWriteOnly || !ec;
            }
    };
    {
        test::WithoutFileRights plainUser;
        if (::geteuid() == 0 && !plainUser.Active()) GTEST_SKIP() << "root's file rights cannot be dropped here";
        ReceiveFiles(f.client);
    }
    ASSERT_TRUE(madeWriteOnly) << "the download was over before the window was serviced";
    EXPECT_THAT(f.LogTexts(), Contains("ERROR!:Open Local File ERROR!!!"));
    EXPECT_THAT(f.LogTexts(), Contains("INFO:Success Download File->a.edi"));
    EXPECT_TRUE(f.ReadLocal("INBOX/a.edi") == body);
    EXPECT_THAT(f.LocalNames("TMP"), ElementsAre());
    EXPECT_FALSE(RemoteHas("a.edi"));
    EXPECT_THAT(f.TransferTexts(), ElementsAre("Download File->a.edi FileSize:" + std::to_string(body.size()) +
                                               " Sender:UNKNOWN Receiver:UNKNOWN Type:UNKNOWN"));
}

// Root only: the inbox on a file system of its own, so TMP's file cannot
// be renamed into it and is copied. The files arrive all the same, with the
// same lines as on one file system.
class OtherFileSystemInbox : public ReceiveCycle {
protected:
    void SetUp() override {
        SetUpPair(test::TestServices().pyftpd);
        inbox_.emplace(f.Path("INBOX"), "8m");
        if (!inbox_->Mounted()) GTEST_SKIP() << "needs root to mount a tmpfs as the inbox";
    }

private:
    std::optional<test::TmpfsMount> inbox_;
};

TEST_F(OtherFileSystemInbox, FilesAreCopiedWholeWithTheSameLines) {
    f.client.Config.TransferTypeText = "BIN";
    const std::string big = test::NoiseBytes(1 << 20);
    PutRemote("a.bin", big);
    PutRemote("b.txt", "bee");

    Run();

    EXPECT_TRUE(f.ReadLocal("INBOX/a.bin") == big);
    EXPECT_EQ(f.ReadLocal("INBOX/b.txt"), "bee");
    EXPECT_THAT(f.LocalNames("INBOX"), ElementsAre("a.bin", "b.txt"));
    EXPECT_THAT(f.LocalNames("TMP"), ElementsAre());
    EXPECT_FALSE(RemoteHas("a.bin"));
    EXPECT_FALSE(RemoteHas("b.txt"));
    EXPECT_THAT(f.LogTexts(),
                ElementsAre("INFO:Begin Receive......", "INFO:Now Receive From FTP Dir:" + remote_,
                            "INFO:Start Download File->a.bin", "INFO:Success Download File->a.bin",
                            "INFO:Start Download File->b.txt", "INFO:Success Download File->b.txt",
                            "INFO:End Receive!", "INFO:Total Receive 2 Files!"));
    EXPECT_EQ(f.TransferTexts().size(), 2u);
}

// A copy to another file system takes seconds per GiB: the window is
// serviced while the bytes go, as during the download.
TEST_F(OtherFileSystemInbox, TheWindowIsServicedWhileTheCopyIsUnderWay) {
    f.client.Config.TransferTypeText = "BIN";
    const std::string big = test::NoiseBytes(4 << 20);
    PutRemote("a.bin", big);
    int duringCopy = 0;
    f.view.onService = [&] { duringCopy += f.CopyUnderWay("INBOX") ? 1 : 0; };

    Run();

    EXPECT_GE(duringCopy, 1);
    EXPECT_TRUE(f.ReadLocal("INBOX/a.bin") == big);
    EXPECT_EQ(f.TransferTexts().size(), 1u);
}

// A keep-alive NOOP that fails while the copy services the window ends
// the session there. The cycle finds it gone at its next step and fails
// that step as after a dropped connection: the file is whole in the inbox
// and stays on the server, to come again under "!".
TEST_F(OtherFileSystemInbox, ASessionEndedWhileTheCopyServicesTheWindowFailsTheNextStep) {
    f.client.Config.TransferTypeText = "BIN";
    const std::string big = test::NoiseBytes(4 << 20);
    PutRemote("a.bin", big);
    f.view.onService = [&] {
        if (f.client.FtpClient && f.CopyUnderWay("INBOX")) DisconnectFtp(f.client);
    };

    Run();

    EXPECT_TRUE(f.ReadLocal("INBOX/a.bin") == big);
    EXPECT_TRUE(RemoteHas("a.bin"));
    EXPECT_THAT(f.LogTexts(), Contains("ERROR:Delete File Failed!!!->a.bin"));
    EXPECT_THAT(f.LogTexts(), Contains("ERROR:Not Connected.!!!"));
    EXPECT_THAT(f.LogTexts(), Contains("ERROR:FTP LIST Failed!!!!"));
}

// Here every file is built in the inbox's work folder: one named like it
// still arrives, and the folder is gone after each copy.
TEST_F(OtherFileSystemInbox, ServerFilesNamedLikeWorkFilesStayInTheInbox) {
    ReceiveNamesOfWorkFilesAndCycleTwiceMore();
}

} // namespace
} // namespace mv
