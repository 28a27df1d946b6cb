#include "client/ftp_session.h"

#include "client/client.h"
#include "client/configuration.h"
#include "client/language_file.h"
#include "client/system_report.h"
#include "client/trace.h"
#include "platform/ascii_text.h"
#include "platform/end_signal.h"
#include "platform/net/tcp_connection.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace mv {

namespace {

constexpr int kFtpTestPort = 21;

// While the program closes, the session ends at the next servicing: the
// transfer is aborted at once, and a server that has said nothing for the
// grace after the close request is not waited for any longer. A silent
// connection gives no progress event, so this cannot wait for one.
void StopForClose(Client& client) {
    FtpClient* ftp = client.FtpClient.get();
    if (!ftp) return;
    if (ftp->Abort()) client.Log.WriteLogLine(LogTimeStamp() + "INFO:Abort Transfer!");
    const auto silentSince = std::max(client.CloseRequestedAt, ftp->LastTraffic());
    if (ftp->CommandInProgress() && std::chrono::steady_clock::now() - silentSince >= kCloseGrace) ftp->Stop();
}

ServiceHook WindowService(Client& client) {
    return [&client] {
        client.View().ProcessEvents();
        if (client.CloseRequested) StopForClose(client);
    };
}

// Writes time stamp + tag + text and returns the whole line, for the boxes
// that show it as logged.
std::string LogLine(Client& client, const std::string& tagAndText) {
    std::string line = LogTimeStamp() + tagAndText;
    client.Log.WriteLogLine(line);
    return line;
}

TraceEvent ToTraceEvent(FtpTraceKind kind) {
    switch (kind) {
    case FtpTraceKind::Sent: return TraceEvent::Sent;
    case FtpTraceKind::Recv: return TraceEvent::Recv;
    case FtpTraceKind::Connected: return TraceEvent::Connected;
    case FtpTraceKind::Disconnected: break;
    }
    return TraceEvent::Disconnected;
}

SocksVersion ToSocksVersion(int configured) {
    switch (configured) {
    case 1: return SocksVersion::Socks4;
    case 2: return SocksVersion::Socks4A;
    case 3: return SocksVersion::Socks5;
    default: return SocksVersion::None;
    }
}

std::unique_ptr<FtpClient> MakeFtpClient(Client& client) {
    const Configuration& config = client.Config;
    auto ftp = std::make_unique<FtpClient>();
    ftp->Host = config.FtpHost;
    ftp->Port = config.FtpPort;
    ftp->User = config.FtpUser;
    ftp->Password = config.FtpPassword;
    ftp->TransferType = IsBinaryTransfer(config) ? FtpTransferType::Binary : FtpTransferType::Ascii;
    ftp->Passive = config.PassiveMode;
    ftp->Proxy.Version = ToSocksVersion(config.SocksVersion);
    ftp->Proxy.Authentication = config.ProxyAuthentication;
    ftp->Proxy.Host = config.ProxyHost;
    ftp->Proxy.Port = config.ProxyPort;
    ftp->Proxy.User = config.ProxyUser;
    ftp->Proxy.Password = config.ProxyPassword;
    ftp->Hook = WindowService(client);

    FtpClient* sender = ftp.get();
    ftp->OnTrace = [&client](FtpTraceKind kind, std::string_view bytes) {
        TraceControlConnection(client, ToTraceEvent(kind), bytes);
    };
    ftp->OnStatus = [&client](const std::string& text) { FtpStatus(client, text); };
    ftp->OnDisconnected = [&client] { FtpDisconnected(client); };
    ftp->OnWork = [&client, sender](FtpWorkMode mode, std::int64_t n) { FtpWork(client, *sender, mode, n); };
    ftp->OnWorkBegin = [&client](FtpWorkMode mode, std::int64_t total) { FtpWorkBegin(client, mode, total); };
    ftp->OnWorkEnd = [&client](FtpWorkMode mode) { FtpWorkEnd(client, mode); };
    return ftp;
}

// A session whose command is still running further up the stack cannot be
// freed yet; it waits in RetiredFtpClient until that command has returned.
void FreeFtpClient(Client& client) {
    if (client.RetiredFtpClient && !client.RetiredFtpClient->CommandInProgress()) client.RetiredFtpClient.reset();
    if (client.FtpClient && client.FtpClient->CommandInProgress())
        client.RetiredFtpClient = std::move(client.FtpClient);
    client.FtpClient.reset();
}

// The firewall switch of the setting WinXPFirewall: this system has no
// firewall object to switch, so the step does nothing.
void SwitchFirewallOff(Client&) {}

void RestoreFirewall(Client& client) { client.FirewallSwitchedOff = false; }

// After the first login of the run (the report keeps its own once-per-run
// rule). The settings it reads now come through the action's settings
// object; a caller that holds none gets the same values from the file.
void MakeReportAfterLogin(Client& client) {
    if (client.IniFile) {
        MakeSystemReport(client, *client.FtpClient, *client.IniFile);
    } else {
        MakeSystemReport(client, *client.FtpClient, TIniFile(client.IniFileName));
    }
}

void FailConnect(Client& client, const std::string& text) {
    LogLine(client, "ERROR:" + FirstLineBreakToBlank(text) + "!");
    if (client.MessageMode) client.View().ShowErrorMessage(text);
    const bool connected = client.FtpClient && client.FtpClient->Connected();
    try {
        if (connected) client.FtpClient->Disconnect();
    } catch (const std::exception&) {
        // the client is freed below all the same
    }
    // A connection that never came about (refused, no route, a proxy that
    // said no) raises no disconnect event, and the status bar would go on
    // saying "Connecting to ...". It shows what the session now is.
    if (!connected) {
        client.View().SetStatusText("Disconnected.");
        client.View().RepaintStatusBar();
    }
    SetKeepAlive(client, false);
    FreeFtpClient(client);
}

} // namespace

double TransferSpeedAfter(double previous, std::int64_t bytes, std::chrono::steady_clock::duration elapsed) {
    // The true elapsed time, not the time of day: a transfer of more than 18
    // hours or across midnight still shows its real speed.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (ms <= 0) return previous;
    return static_cast<double>(bytes) / 1024.0 / (static_cast<double>(ms) / 1000.0);
}

std::string FormatTransferSpeed(double kilobytesPerSecond) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f KB/s", kilobytesPerSecond);
    return text;
}

void SetKeepAlive(Client& client, bool enabled) {
    client.KeepAliveOn = enabled;
    client.View().SetKeepAliveTimer(enabled);
}

void TestConnection(Client& client) {
    // A close ends the test at once: it has no file to finish.
    TcpConnection echo;
    echo.SetServiceHook([&client, &echo] {
        client.View().ProcessEvents();
        if (client.CloseRequested) echo.Cancel().Set();
    });
    try {
        echo.Connect(client.Config.FtpHost, kFtpTestPort);
        std::string line = LogLine(client, "INFO:" + ReadLanguageText("m01", LanguageFilePath(client)));
        if (client.LastConnectOk && client.MessageMode) client.View().ShowMessage(line);
    } catch (const std::exception&) {
        std::string line = LogLine(client, "ERROR:" + ReadLanguageText("m02", LanguageFilePath(client)));
        if (client.MessageMode) client.View().ShowErrorMessage(line);
    }
    echo.Close();
}

bool ConnectFtp(Client& client) {
    bool result = false;
    SwitchFirewallOff(client);
    FreeFtpClient(client);   // only a retired one can be left here
    client.FtpClient = MakeFtpClient(client);
    try {
        client.FtpClient->Connect();
        SetKeepAlive(client, true);
        result = true;
        MakeReportAfterLogin(client);   // a file it cannot write fails the connect
    } catch (const std::exception& e) {
        FailConnect(client, e.what());
        return false;
    } catch (...) {
        LogLine(client, "ERROR:FTP Connect ERROR!!!!");
    }
    return result;
}

bool DisconnectFtp(Client& client) {
    bool result = true;
    try {
        if (client.FtpClient && client.FtpClient->Connected()) {
            if (client.TransferActive) client.FtpClient->Abort();
            client.FtpClient->Disconnect();
            SetKeepAlive(client, false);
        }
    } catch (...) {
        LogLine(client, "ERROR:FTP Disconnect ERROR!!!");
        result = false;
    }
    FreeFtpClient(client);
    client.View().ClearDirectoryList();
    if (client.FirewallSwitchedOff) RestoreFirewall(client);
    return result;
}

FtpClient& Session(Client& client) {
    if (!client.FtpClient) throw std::runtime_error("Not Connected.");
    return *client.FtpClient;
}

void RequestClose(Client& client) {
    if (client.CloseRequested) return;
    client.CloseRequested = true;
    client.CloseRequestedAt = std::chrono::steady_clock::now();
}

bool CloseAsked(Client& client) {
    if (EndSignalNoted()) RequestClose(client);
    return client.CloseRequested;
}

void FtpStatus(Client& client, const std::string& text) {
    client.Log.Info(text);
    client.View().SetStatusText(text);
    client.View().RepaintStatusBar();
}

void FtpDisconnected(Client& client) {
    client.View().SetStatusText("Disconnected.");
    client.Log.Info("Disconnected.");
}

void FtpWorkBegin(Client& client, FtpWorkMode, std::int64_t total) {
    SetKeepAlive(client, false);
    client.TransferActive = true;
    client.AbortRequested = false;
    client.TransferStart = std::chrono::steady_clock::now();
    client.ProgressMaximum = total > 0 ? total : client.ExpectedSize;
    client.View().SetProgress(0, client.ProgressMaximum);
    client.TransferSpeed = 0;
}

void FtpWork(Client& client, FtpClient& sender, FtpWorkMode mode, std::int64_t bytesSoFar) {
    client.TransferSpeed = TransferSpeedAfter(client.TransferSpeed, bytesSoFar,
                                              std::chrono::steady_clock::now() - client.TransferStart);
    const char* what = mode == FtpWorkMode::Read ? "Download speed " : "Uploade speed ";
    client.View().SetStatusText(what + FormatTransferSpeed(client.TransferSpeed));
    if (client.AbortRequested) sender.Abort();
    client.View().SetProgress(bytesSoFar, client.ProgressMaximum);
    client.AbortRequested = false;
}

void FtpWorkEnd(Client& client, FtpWorkMode) {
    client.View().SetStatusText("Transfer complete.");
    client.ExpectedSize = 0;
    client.TransferActive = false;
    client.View().SetProgress(0, client.ProgressMaximum);
    client.TransferSpeed = 0;
    SetKeepAlive(client, true);
}

void Timer2Timer(Client& client) {
    if (!client.FtpClient || !client.FtpClient->Connected()) {
        SetKeepAlive(client, false);
        return;
    }
    // Inside a transfer or while another command waits for its reply (the
    // tick came through the event servicing of a blocking call): a NOOP now
    // would take that command's reply.
    if (client.TransferActive || client.FtpClient->CommandInProgress()) return;
    try {
        client.FtpClient->Noop();
    } catch (...) {
        if (client.FtpClient) DisconnectFtp(client);
        client.View().SetActionState(TActionState::asIdle);
    }
}

} // namespace mv
