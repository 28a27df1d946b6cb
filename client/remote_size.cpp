#include "client/remote_size.h"

#include "client/client.h"
#include "client/configuration.h"
#include "client/ftp_session.h"
#include "platform/ftp/ftp_client.h"

namespace mv {

std::int64_t RemoteSizeInBinary(Client& client, const std::string& remotePath) {
    FtpClient& ftp = Session(client);
    if (IsBinaryTransfer(client.Config)) return ftp.Size(remotePath);
    ftp.SetTransferType(FtpTransferType::Binary);
    const std::int64_t size = ftp.Size(remotePath);
    ftp.SetTransferType(FtpTransferType::Ascii);
    return size;
}

} // namespace mv
