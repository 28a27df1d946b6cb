#pragma once
// The send cycle: every file of the outbox folders goes to the EDI centre.
// Each file is classified, rewritten where its kind asks for it, checked
// against this client's sender code, stored into the server's "tmp" folder
// under a free name and renamed into the pair's remote folder; a sent file
// is copied into the dated backup folder and logged, a refused one copied
// into the error folder. Only then does it leave the outbox.

#include <set>
#include <string>

namespace mv {

class Client;

// One cycle over the ten folder pairs ([Options] LocalOutPath/RemoteInPath,
// then the same keys with 1 to 9 appended). Expects a connected session
// (client.FtpClient), the settings object of the running action and the
// open logs; connects and disconnects nothing. A failure of the run-before
// program ends the whole cycle and reaches the caller.
void SendFiles(Client& client);

// One pair: the run-before program, the CNC102 pass when [Options] CNC102 is
// "1", then the outbox folder itself.
void SendFolder(Client& client, const std::string& remoteFolder, const std::string& localFolder);

// What a listing of one server folder, taken at the pair's first file and
// kept up with what the pair puts there, tells the free-name rule.
struct ListedRemoteNames {
    // Entries that are no plain file: a folder, a link (a dangling one
    // too), a device. SIZE answers for files only, and a STOR or an RNTO
    // onto such a name fails, so these take the name whatever SIZE says.
    std::set<std::string> inTheWay;
    // Plain files listed with more than 0 bytes, or with no size their line
    // gives. They take the name where SIZE gives no size (a server that
    // refuses it); where SIZE gives one, that size decides.
    std::set<std::string> files;
};

// The name with as many "!" appended as needed so that neither "tmp/" + name
// nor remoteFolder + "/" + name is taken: by a file of more than 0 bytes
// (SIZE's answer, or where SIZE gives none the listed file), or by one of
// the entries in the way. The SIZE queries run in binary (TYPE I, then
// TYPE A back) unless the session already transfers in binary. Gives up
// after 255 "!" with an ETransferFault (a server that reports every name as
// taken).
std::string FreeRemoteName(Client& client, const std::string& remoteFolder, std::string remoteName,
                           const ListedRemoteNames& inTmp = {}, const ListedRemoteNames& inFolder = {});

// The sender check is lifted for these codes: every file is accepted.
bool SenderCheckLifted(const std::string& fileSenderCode);

} // namespace mv
