#include "client/transfer_failures.h"

#include "client/client.h"

namespace mv {

void RequestRestart(Client& client) {
    if (client.IniFile) {
        client.IniFile->WriteString("MVTray", "MustReBoot", "1");
    } else {
        TIniFile(client.IniFileName).WriteString("MVTray", "MustReBoot", "1");
    }
}

void WriteExceptionLine(Client& client, const std::exception& failure) {
    std::string text = failure.what();
    if (auto at = text.find("\r\n"); at != std::string::npos) text.replace(at, 2, " ");
    if (text.find("Socket Error") != std::string::npos || dynamic_cast<const ETransferFault*>(&failure))
        RequestRestart(client);
    client.Log.Error(text + "!!!");
}

} // namespace mv
