/*
 * Gets a server file's size as a count of binary bytes. It does this either by sending SIZE with
 * the session in binary for that one call, or by reading the byte count that a download's opening
 * reply names.
 */
#include "client/remote_size.h"

#include "client/client.h"
#include "client/configuration.h"
#include "client/ftp_session.h"
#include "platform/ascii_text.h"
#include "platform/ftp/ftp_client.h"

namespace mv {

std::int64_t RemoteSizeInBinary(Client& client, const std::string& remotePath) {
    FtpClient& ftp = Session(client);
    // Already binary: nothing to switch, and nothing to switch back afterwards.
    if (IsBinaryTransfer(client.Config)) return ftp.Size(remotePath);
    ftp.SetTransferType(FtpTransferType::Binary);
    const std::int64_t size = ftp.Size(remotePath);
    ftp.SetTransferType(FtpTransferType::Ascii);
    return size;
}

std::int64_t SizeFromOpeningReply(const FtpReply& opening) {
    // From the last line up: of a reply in several lines, the last is the
    // one that says what comes.
    for (auto line = opening.Lines.rbegin(); line != opening.Lines.rend(); ++line) {
        const std::string text = LowerCaseAscii(*line);
        const std::size_t end = text.rfind(" bytes)");
        if (end == std::string::npos) continue;
        const std::size_t open = text.rfind('(', end);
        if (open == std::string::npos) continue;
        // For "...for name (67 bytes)." the text between the last "(" and " bytes)" is "67".
        const std::string digits = text.substr(open + 1, end - open - 1);
        // At most 18 digits keeps std::stoll within the int64 range, and any non-digit, such as a
        // space or a sign, skips the line.
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        return std::stoll(digits);
    }
    return -1;
}

} // namespace mv
