#pragma once
// What both transfer cycles do with a failed step: the exception line, and
// the restart request to the watchdog when the network broke.

#include <string>

namespace mv {

class Client;

// [MVTray] MustReBoot = "1", through the settings object of the running action.
void RequestRestart(Client& client);

// "ERROR:" + text + "!!!", the text's first CR LF turned into one blank; a
// text holding "Socket Error" also asks the watchdog for a restart.
void WriteExceptionLine(Client& client, const std::string& failureText);

} // namespace mv
