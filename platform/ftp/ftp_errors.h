#pragma once
// The failures of the FTP client. Each what() is the text the user sees.
// Socket-level failures are ESocketError (platform/net/tcp_connection.h),
// whose text starts with "Socket Error"; nothing here does, so a caller can
// tell a broken connection from a refusing server by that text alone.

#include <stdexcept>
#include <string>

namespace mv {

class EFtpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server answered with a code the operation does not accept; the text is
// the last line of its reply without the code.
class EFtpReplyError : public EFtpError {
public:
    EFtpReplyError(int code, const std::string& text) : EFtpError(text), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// The server sent something that is not an FTP reply (garbled or overlong
// line, a PASV reply without its numbers). The control connection is closed.
class EFtpProtocolError : public EFtpError {
public:
    using EFtpError::EFtpError;
};

// The running transfer was stopped by Abort().
class EFtpAborted : public EFtpError {
public:
    EFtpAborted() : EFtpError("Transfer aborted.") {}
};

} // namespace mv
