#pragma once
// The client's state for the life of the program: paths, modes, the loaded
// configuration, the logs and the view that shows them. Every routine of the
// engine works on one Client, so tests make their own over a scratch folder.

#include "client/client_view.h"
#include "client/configuration.h"
#include "client/logs.h"
#include "platform/ftp/ftp_client.h"
#include "platform/ini_file.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mv {

class Client {
public:
    // programFolder: where the settings file, logs and work folders live,
    // with a trailing "/" (the executable folder in production).
    explicit Client(std::string programFolder, ClientView* view = nullptr);

    const std::string& ExeFolder() const { return exeFolder_; }
    ClientView& View() { return view_ ? *view_ : nullView_; }
    void SetView(ClientView* view) { view_ = view; }
    // What a long local copy calls between its chunks, so that the window
    // stays serviced as during a transfer.
    std::function<void()> WindowService() {
        return [this] { View().ProcessEvents(); };
    }

    // Full path of the settings file; empty when the start-up found neither
    // the file nor its backup.
    std::string IniFileName;
    // The settings-file object of the running action (the start-up, the
    // configuration loading, a menu command, a cycle); none between actions.
    std::unique_ptr<TIniFile> IniFile;
    std::string LogStepText;

    bool MessageMode = false;
    bool SavedMessageMode = false;  // MessageMode as it was when the automatic mode started
    bool AutoMode = false;
    bool ServiceMode = false;
    bool TrayMode = false;

    std::string ProgramVersion = "1.42";
    std::string LanguageName;
    std::string LanguageFile;

    bool FirstConnect = true;
    bool LastConnectOk = true;
    bool FirewallSwitchedOff = false;

    // The FTP session: made by each connect, freed by each disconnect; none
    // while disconnected. The cycles use it, they never connect themselves.
    std::unique_ptr<mv::FtpClient> FtpClient;
    // A session freed while one of its commands was still on the stack (a
    // disconnect from inside a transfer); dropped once that has returned.
    std::unique_ptr<mv::FtpClient> RetiredFtpClient;

    // The running data transfer, kept by the session's work events.
    bool TransferActive = false;
    bool AbortRequested = false;        // performed at the next progress event
    std::int64_t ExpectedSize = 0;      // download size from SIZE; -1 unknown
    std::chrono::steady_clock::time_point TransferStart{};
    double TransferSpeed = 0;           // KB/s
    std::int64_t ProgressMaximum = 0;
    // The keep-alive timer (Timer2) is enabled.
    bool KeepAliveOn = false;

    // The program was asked to close while an action ran (an end request,
    // the close button): the session is given up at the next servicing of
    // the window, and no further file starts (RequestClose, ftp_session.h).
    bool CloseRequested = false;
    std::chrono::steady_clock::time_point CloseRequestedAt{};

    // The FTP control connection's trace is made only while the debug view
    // is on (the trace component is active).
    bool TraceActive = false;

    Configuration Config;
    Logs Log;

private:
    std::string exeFolder_;
    ClientView* view_;
    ClientView nullView_;
};

} // namespace mv
