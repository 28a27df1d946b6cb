#pragma once
// The size of a file on the server, asked in binary whatever the transfer
// type: servers refuse SIZE in ASCII, or count the line ends they would
// convert.

#include <cstdint>
#include <string>

namespace mv {

class Client;
struct FtpReply;

// SIZE of the path (-1 when the server gives none), with the session
// switched to binary around it when the configured type is ASCII. A broken
// connection raises.
std::int64_t RemoteSizeInBinary(Client& client, const std::string& remotePath);

// The size many servers name in the reply that opens a download, "150
// Opening BINARY mode data connection for NAME (67 bytes)."; -1 when it
// names none. It is the file's size on the server, as SIZE's is.
std::int64_t SizeFromOpeningReply(const FtpReply& opening);

} // namespace mv
