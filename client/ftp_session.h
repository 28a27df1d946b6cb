#pragma once
// The client's one FTP session with the EDI centre: the connect test,
// connecting with the loaded configuration, closing, the events of the FTP
// client turned into log lines, status texts, speed and progress, and the
// keep-alive NOOP. None of these opens or closes the log files; their
// callers do.

#include "platform/ftp/ftp_client.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace mv {

class Client;

// The session the running action connected, looked up afresh at each use:
// the window serviced meanwhile (a keep-alive NOOP that failed there) may
// have ended it. Without one every step fails the way a dropped connection
// does, with "Not Connected.".
FtpClient& Session(Client& client);

// A plain TCP connect to port 21 of FtpHost (whatever FtpPort says, never
// through the proxy); logs "INFO:" + m01 or "ERROR:" + m02.
void TestConnection(Client& client);

// Makes client.FtpClient from the configuration, connects and logs in,
// starts the keep-alive and makes the system report after the first login
// of the run. True when the login succeeded and nothing failed after it; on
// failure the client is freed again.
bool ConnectFtp(Client& client);

// Aborts a running transfer, closes the control connection (no QUIT), stops
// the keep-alive and frees client.FtpClient. False when closing failed
// ("ERROR:FTP Disconnect ERROR!!!"); the client is freed all the same.
// Callers first check that client.FtpClient exists.
bool DisconnectFtp(Client& client);

// The event handlers that ConnectFtp binds to the FTP client.
void FtpStatus(Client& client, const std::string& text);
void FtpDisconnected(Client& client);
void FtpWorkBegin(Client& client, FtpWorkMode mode, std::int64_t total);
void FtpWork(Client& client, FtpClient& sender, FtpWorkMode mode, std::int64_t bytesSoFar);
void FtpWorkEnd(Client& client, FtpWorkMode mode);

// The program is to close while an action runs. From the next servicing of
// the window on, the running transfer is aborted (ABOR; the file stays at
// its source), and a session whose server stays silent for kCloseGrace
// after the request (or after its last byte) is given up: its connections
// are closed and the operation waiting fails. The cycles start no further
// file once it is set.
void RequestClose(Client& client);
inline constexpr std::chrono::milliseconds kCloseGrace{2000};
// Whether the program is to close, asked before each file starts and while
// a program is waited for. An end signal counts from the moment it came
// (it is made a RequestClose here), not from the next servicing of the
// window, which may be 50 ms away.
bool CloseAsked(Client& client);

// The keep-alive tick (Timer2, every 90 s while enabled): NOOP when the
// session stands idle; a failed NOOP closes the session and sets the idle
// action state.
void Timer2Timer(Client& client);

// Enables or disables the keep-alive timer (Timer2).
void SetKeepAlive(Client& client, bool enabled);

// The speed a work event shows, in KB/s: bytes over the time elapsed since
// the transfer began, counted in whole milliseconds. Within the first
// millisecond no speed can be told yet, so `previous` stays (0 after the
// begin).
double TransferSpeedAfter(double previous, std::int64_t bytes, std::chrono::steady_clock::duration elapsed);

// "0.00 KB/s" form of a speed.
std::string FormatTransferSpeed(double kilobytesPerSecond);

} // namespace mv
