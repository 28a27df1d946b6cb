#pragma once
// What both transfer cycles do with a failed step: the exception line, and
// the restart request to the watchdog when the network broke.

#include <functional>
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

// The test of a remote folder at the start of a pair: `intoAndBack`
// changes into the folder and back out. A change the server refuses tells
// that the folder is not there: `folder` + " Not Exist!!!". Any other
// failure (a broken connection, a reply that cannot be read) says nothing
// about the folder: `folder` + " Check Failed!!!" and the exception line.
// False when the pair must end. A refused log line ends the cycle.
bool CheckRemoteFolder(Client& client, const std::string& folder, const std::function<void()>& intoAndBack);

} // namespace mv
