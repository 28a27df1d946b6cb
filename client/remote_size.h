#pragma once
// The size of a file on the server, asked in binary whatever the transfer
// type: servers refuse SIZE in ASCII, or count the line ends they would
// convert.

#include <cstdint>
#include <string>

namespace mv {

class Client;

// SIZE of the path (-1 when the server gives none), with the session
// switched to binary around it when the configured type is ASCII. A broken
// connection raises.
std::int64_t RemoteSizeInBinary(Client& client, const std::string& remotePath);

} // namespace mv
