#pragma once
// A client set up the way an action leaves it for a transfer cycle: a
// program folder of its own (settings file, "LOG", "Language" with the
// English texts), the logs open, the settings-file object created, and a
// session connected to a loopback FTP server, with every command it sends
// recorded. The view records every screen line and message box.
//
//   mv::test::CycleFixture f;
//   f.SetOption("LocalOutPath", f.Path("OUT"));
//   f.Connect(mv::test::TestServices().pyftpd);
//   mv::SendFiles(f.client);
//   EXPECT_THAT(f.LogTexts(), Contains("INFO:End Send!"));

#include "client/client.h"
#include "client/client_view.h"
#include "tests/support/services.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mv::test {

class RecordingView : public ClientView {
public:
    void AddLogLine(const std::string& line) override { lines.push_back(line); }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ProcessEvents() override {
        if (onService) onService();
    }

    std::vector<std::string> lines;
    std::vector<std::string> messages;
    std::function<void()> onService;  // runs at each servicing of the window
};

// The line without its leading "yyyy-mm-dd hh:nn:ss " time stamp; a line
// without one comes back unchanged.
std::string WithoutTimeStamp(const std::string& line);

// While it lives, the calling thread does without root's right to open any
// file whatever its mode (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH; other
// threads keep theirs), so that a file's mode bars the cycle as it would
// bar a plain user. Active() is false for a thread that had no such right.
class WithoutFileRights {
public:
    WithoutFileRights();
    ~WithoutFileRights();
    WithoutFileRights(const WithoutFileRights&) = delete;
    WithoutFileRights& operator=(const WithoutFileRights&) = delete;
    bool Active() const { return active_; }

private:
    bool active_ = false;
    unsigned effective_[2] = {0, 0};
};

class CycleFixture {
public:
    CycleFixture();
    ~CycleFixture();
    CycleFixture(const CycleFixture&) = delete;
    CycleFixture& operator=(const CycleFixture&) = delete;

    // Program folder + relative path (the folder ends in "/").
    std::string Path(const std::string& relative) const;

    // [Options] key = value in the settings file.
    void SetOption(const std::string& key, const std::string& value);
    std::string ReadSetting(const std::string& section, const std::string& key) const;

    // Connects client.FtpClient to 127.0.0.1:server.port with the test login,
    // passive, in the type client.Config.TransferTypeText selects ("BIN"
    // upper-cased: binary, else ASCII), as the session's connect does.
    void Connect(const FtpServer& server);
    void Disconnect();

    // The command lines the session sent since the connect or the last
    // ClearCommands (without CR LF; PASS masked as "PASS ***").
    std::vector<std::string> Commands() const { return commands_; }
    void ClearCommands() { commands_.clear(); }

    // The screen lines so far, without their time stamps.
    std::vector<std::string> LogTexts() const;
    // The lines of the transfer log file, without their time stamps. The log
    // files are closed and opened again to read what was written.
    std::vector<std::string> TransferTexts();
    // The same for the system log file.
    std::vector<std::string> SysLogTexts();

    // Local files below the program folder.
    void PutLocal(const std::string& relative, const std::string& content) const;
    std::optional<std::string> ReadLocal(const std::string& relative) const;
    bool LocalExists(const std::string& relative) const;
    // Names of the entries of a local folder below the program folder, sorted.
    std::vector<std::string> LocalNames(const std::string& relativeFolder) const;
    // True while a whole-file copy is being written somewhere below the
    // local folder (its hidden work file is there).
    bool CopyUnderWay(const std::string& relativeFolder) const;

    ScratchFolder folder;
    RecordingView view;
    Client client;

private:
    std::vector<std::string> ReadLogFile(const std::string& path);

    std::vector<std::string> commands_;
    std::string pendingSent_;
};

} // namespace mv::test
