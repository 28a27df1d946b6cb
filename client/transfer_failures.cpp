/*
 * Turns a failed transfer step into an error log line ending in "!!!", and sets MustReBoot to "1"
 * in the settings when the failure's text mentions a socket error or the failure is an
 * ETransferFault. CheckRemoteFolder runs the caller's step and sorts what it throws: a refused
 * reply, a log-write failure that is rethrown, and anything else.
 */
#include "client/transfer_failures.h"

#include "client/client.h"
#include "client/logs.h"
#include "platform/ascii_text.h"
#include "platform/ftp/ftp_errors.h"

namespace mv {

void RequestRestart(Client& client) {
    if (client.IniFile) {
        client.IniFile->WriteString("MVTray", "MustReBoot", "1");
    } else {
        // With no open settings object, a temporary one on the client's settings file name takes
        // the write.
        TIniFile(client.IniFileName).WriteString("MVTray", "MustReBoot", "1");
    }
}

void WriteExceptionLine(Client& client, const std::exception& failure) {
    const std::string text = FirstLineBreakToBlank(failure.what());
    if (text.find("Socket Error") != std::string::npos || dynamic_cast<const ETransferFault*>(&failure))
        RequestRestart(client);
    client.Log.Error(text + "!!!");
}

bool CheckRemoteFolder(Client& client, const std::string& folder, const std::function<void()>& intoAndBack) {
    try {
        intoAndBack();
        return true;
    } catch (const EFtpReplyError&) {
        client.Log.Error(folder + " Not Exist!!!");
    } catch (const ELogWriteError&) {
        throw;
    } catch (const std::exception& failure) {
        client.Log.Error(folder + " Check Failed!!!");
        WriteExceptionLine(client, failure);
    } catch (...) {
        client.Log.Error(folder + " Check Failed!!!");
    }
    return false;
}

} // namespace mv
