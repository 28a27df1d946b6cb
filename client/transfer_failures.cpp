#include "client/transfer_failures.h"

#include "client/client.h"
#include "platform/ascii_text.h"

namespace mv {

void RequestRestart(Client& client) {
    if (client.IniFile) {
        client.IniFile->WriteString("MVTray", "MustReBoot", "1");
    } else {
        TIniFile(client.IniFileName).WriteString("MVTray", "MustReBoot", "1");
    }
}

void WriteExceptionLine(Client& client, const std::exception& failure) {
    const std::string text = FirstLineBreakToBlank(failure.what());
    if (text.find("Socket Error") != std::string::npos || dynamic_cast<const ETransferFault*>(&failure))
        RequestRestart(client);
    client.Log.Error(text + "!!!");
}

} // namespace mv
