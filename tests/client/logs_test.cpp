// The system and transfer logs and the screen log: where each kind of line
// goes, how the files are named and cut, and what a missing log folder does.
#include "client/client.h"
#include "client/logs.h"
#include "tests/support/tmpfs_mount.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct LogsView : mv::ClientView {
    std::vector<std::string> screen, boxes;
    void AddLogLine(const std::string& line) override { screen.push_back(line); }
    void ShowMessage(const std::string& text) override { boxes.push_back(text); }
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mv-logs-XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
        client = std::make_unique<mv::Client>(folder, &view);
    }
    void TearDown() override {
        client.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string folder;
    LogsView view;
    std::unique_ptr<mv::Client> client;
};

TEST_F(LogsTest, LogStepDayInAnyCaseCutsDailyEverythingElseMonthly) {
    const struct { const char* step; int digits; } cases[] = {
        {"day", 8}, {"Day", 8}, {"DAY", 8},
        {"Month", 6}, {"", 6}, {"Days", 6}, {"daily", 6}, {"Day ", 6},
    };
    for (const auto& c : cases) {
        client->LogStepText = c.step;
        client->Log.OpenLogFiles();
        const std::regex sys(std::regex_replace(folder, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                             "LOG/MVSYS[0-9]{" + std::to_string(c.digits) + "}\\.LOG");
        EXPECT_TRUE(std::regex_match(client->Log.SysLogFileName(), sys))
            << "'" << c.step << "' gave " << client->Log.SysLogFileName();
        EXPECT_EQ(fs::path(client->Log.TransferLogFileName()).filename().string().substr(0, 5), "MVTSF");
        EXPECT_EQ(fs::path(client->Log.TransferLogFileName()).filename().string().size(),
                  fs::path(client->Log.SysLogFileName()).filename().string().size());
        EXPECT_TRUE(client->Log.SysLogOpen());
        EXPECT_TRUE(fs::exists(client->Log.SysLogFileName()));
        client->Log.CloseLogFiles();
    }
}

TEST_F(LogsTest, EachKindOfLineReachesItsOwnTargets) {
    client->Log.OpenLogFiles();
    client->Log.WriteLogLine("system line");
    client->Log.WriteFileOnlyLine("file only");
    client->Log.WriteScreenOnlyLine("screen only");
    client->Log.WriteTransferLine("transfer line");
    client->Log.Info("Read Configuration From INI File.");
    client->Log.CloseLogFiles();

    ASSERT_EQ(view.screen.size(), 3u);
    EXPECT_EQ(view.screen[0], "system line");
    EXPECT_EQ(view.screen[1], "screen only");
    EXPECT_TRUE(std::regex_match(view.screen[2],
                                 std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d INFO:Read Configuration From INI File\\.")))
        << view.screen[2];
    const std::string sys = ReadAll(client->Log.SysLogFileName());
    EXPECT_EQ(sys, "system line\r\nfile only\r\n" + view.screen[2] + "\r\n");
    EXPECT_EQ(ReadAll(client->Log.TransferLogFileName()), "transfer line\r\n");

    // Closed between actions: the next action appends, nothing is rewritten.
    client->Log.WriteLogLine("while closed");
    EXPECT_EQ(ReadAll(client->Log.SysLogFileName()), sys);
    client->Log.OpenLogFiles();
    client->Log.WriteLogLine("next action");
    client->Log.CloseLogFiles();
    EXPECT_EQ(ReadAll(client->Log.SysLogFileName()), sys + "next action\r\n");
}

TEST_F(LogsTest, ServiceModeKeepsLinesOffTheScreenButInTheFiles) {
    client->ServiceMode = true;
    client->Log.OpenLogFiles();
    client->Log.WriteLogLine("system line");
    client->Log.WriteScreenOnlyLine("screen only");
    client->Log.WriteTransferLine("transfer line");
    client->Log.CloseLogFiles();
    EXPECT_TRUE(view.screen.empty());
    EXPECT_EQ(ReadAll(client->Log.SysLogFileName()), "system line\r\n");
    EXPECT_EQ(ReadAll(client->Log.TransferLogFileName()), "transfer line\r\n");
}

// The lines of the action then reach the screen, and each fails as a
// refused write does, naming the file it could not be kept in.
TEST_F(LogsTest, AMissingLogFolderIsReportedAndItsLinesReachTheScreenAndFail) {
    std::ofstream(folder + "LOG") << "a file where the folder belongs";
    client->MessageMode = true;
    client->Log.OpenLogFiles();
    const std::string message = "Create Directory " + folder + "LOG Failed!!!";
    EXPECT_EQ(view.screen, std::vector<std::string>{message});
    EXPECT_EQ(view.boxes, std::vector<std::string>{message});
    EXPECT_FALSE(client->Log.SysLogOpen());
    EXPECT_FALSE(client->Log.TransferLogOpen());
    try {
        client->Log.WriteLogLine("still on screen");
        ADD_FAILURE() << "a line without its log was dropped silently";
    } catch (const mv::EInOutError& e) {
        EXPECT_EQ(std::string(e.what()), "I/O error " + std::to_string(ENOTDIR) + " on " +
                                             client->Log.SysLogFileName() + ": Not a directory");
    }
    EXPECT_EQ(view.screen.back(), "still on screen");
    EXPECT_THROW(client->Log.WriteTransferLine("Download File->a.edi"), mv::EInOutError);
    EXPECT_THROW(client->Log.CheckOpen(), mv::EInOutError);
    client->Log.CloseLogFiles();
    EXPECT_NO_THROW(client->Log.WriteLogLine("outside an action"));  // the keep-alive's, to the screen only

    // Without message mode there is no box.
    view = {};
    client->MessageMode = false;
    client->Log.OpenLogFiles();
    EXPECT_EQ(view.screen.size(), 1u);
    EXPECT_TRUE(view.boxes.empty());
}

// The log folder on a small file system of its own (root only), and a
// filler that takes every page left on it.
class FullLogTest : public LogsTest {
protected:
    void SetUp() override {
        LogsTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small filesystem for the log folder needs root";
        fs::create_directory(folder + "LOG");
        mount.emplace(folder + "LOG", "64k");
        if (!mount->Mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    void TearDown() override {
        client.reset();  // the logs close before the mount goes
        mount.reset();
        LogsTest::TearDown();
    }
    void FillUp() {
        int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string page(4096, 'f');
        while (::write(fd, page.data(), page.size()) > 0) {
        }
        ::close(fd);
    }
    std::optional<mv::test::TmpfsMount> mount;
    std::string Filler() const { return folder + "LOG/filler"; }
};

// The log folder on a filesystem that is full: each kind of line fails the
// routine that writes it, with the input/output error of the full disk naming the file, at
// once and not at some later close. Once there is room again the next line
// lands whole, with nothing of the refused ones before it.
TEST_F(FullLogTest, AFullLogFilesystemFailsTheWriteThatHitsIt) {
    client->Log.OpenLogFiles();
    ASSERT_TRUE(client->Log.SysLogOpen());
    FillUp();

    const struct {
        const char* name;
        std::function<void(mv::Logs&)> write;
    } cases[] = {
        {"system line", [](mv::Logs& log) { log.WriteLogLine("system line"); }},
        {"file-only line", [](mv::Logs& log) { log.WriteFileOnlyLine("file only"); }},
        {"transfer line", [](mv::Logs& log) { log.WriteTransferLine("Download File->a.edi FileSize:1"); }},
    };
    for (const auto& c : cases) {
        try {
            c.write(client->Log);
            ADD_FAILURE() << c.name << ": the refused write was not reported";
        } catch (const mv::EInOutError& e) {
            const std::string file = c.name == std::string("transfer line") ? client->Log.TransferLogFileName()
                                                                             : client->Log.SysLogFileName();
            EXPECT_EQ(std::string(e.what()), "I/O error " + std::to_string(ENOSPC) + " on " + file +
                                                 ": No space left on device") << c.name;
        }
    }

    fs::remove(Filler());
    client->Log.WriteTransferLine("later line");
    client->Log.CloseLogFiles();
    EXPECT_EQ(ReadAll(client->Log.TransferLogFileName()), "later line\r\n");
    EXPECT_EQ(ReadAll(client->Log.SysLogFileName()), "");
}

// A line the full disk took only a part of is taken back: the next line,
// once there is room, starts a line of its own.
TEST_F(FullLogTest, ALineCutShortByAFullDiskDoesNotRunIntoTheNext) {
    client->Log.OpenLogFiles();
    client->Log.WriteTransferLine("first line");  // the file now holds a page with room left
    FillUp();
    EXPECT_THROW(client->Log.WriteTransferLine("Download File->" + std::string(8000, 'x')), mv::EInOutError);
    fs::remove(Filler());
    client->Log.WriteTransferLine("later line");
    client->Log.CloseLogFiles();
    EXPECT_EQ(ReadAll(client->Log.TransferLogFileName()), "first line\r\nlater line\r\n");
}

} // namespace
