#pragma once
// What both transfer cycles do with a failed step: the exception line, and
// the restart request to the watchdog when the network broke.

#include <stdexcept>
#include <string>

namespace mv {

class Client;

// A step that failed without a socket error but for a reason a fresh start
// of the client is meant to cure, as it is for a broken connection: a
// server that reports every name asked as taken. Its exception line asks
// the watchdog for a restart. A transfer whose count does not fit the
// server's size is none: a fresh start brings the same count.
class ETransferFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// [MVTray] MustReBoot = "1", through the settings object of the running action.
void RequestRestart(Client& client);

// "ERROR:" + the failure's text + "!!!", the text's first CR LF turned into
// one blank; a text holding "Socket Error", and an ETransferFault, also ask
// the watchdog for a restart.
void WriteExceptionLine(Client& client, const std::exception& failure);

} // namespace mv
