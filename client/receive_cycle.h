#pragma once
// The receive cycle: every file waiting in the remote out folders is
// downloaded through "TMP" into its inbox folder under a free name, deleted
// on the server once it is safe in the inbox, and logged.

#include "client/listing_line.h"

#include <string>

namespace mv {

class Client;

// One cycle over the ten folder pairs. Expects a connected session, the
// settings object of the running action and the open logs.
void ReceiveFiles(Client& client);
void ReceiveFolder(Client& client, const std::string& remoteFolder, const std::string& localFolder);

// A name that would leave the inbox or break the control connection.
bool IsUnsafeRemoteName(const std::string& name);

} // namespace mv
