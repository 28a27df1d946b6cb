#pragma once
// FTP replies (RFC 959 section 4.2): the one reader that every command's
// reply goes through, and the parsing of the PASV reply. Neither does any
// I/O, so both are tested on plain bytes.

#include "platform/ftp/ftp_errors.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

struct FtpReply {
    int Code = 0;
    std::vector<std::string> Lines;   // as received, without CR LF; never empty

    const std::string& LastLine() const { return Lines.back(); }
    // The last line without its code and the blank or "-" after it: the text
    // an operation fails with when the code is not one it accepts.
    std::string LastText() const;
};

// Collects the bytes of the control connection and hands out whole replies.
// A single-line reply is "nnn text"; a multi-line one starts "nnn-" and ends
// with the first line that starts with the same "nnn ". Lines may end in
// CR LF or a bare LF. A line that is too long, a reply of too many lines or
// bytes, a reply that does not start with three digits, or more bytes held
// than kMaxHeldBytes raise EFtpProtocolError; the stream is then out of
// step and the connection must be closed.
class FtpReplyReader {
public:
    // A command takes its reply as soon as it is whole, so bytes pile up
    // here only when the server talks unasked (while the session is idle).
    // A late reply or a closing notice is a few lines; this much is a flood.
    static constexpr std::size_t kMaxHeldBytes = 64 * 1024;
    // A line is held whole until its LF comes, so it may fill all the
    // reader holds but its CR LF: some servers answer a CWD with a line of
    // many kilobytes.
    static constexpr std::size_t kMaxLineLength = kMaxHeldBytes - 2;
    static constexpr std::size_t kMaxReplyLines = 1000;
    // All lines of one reply together, line ends counted: a long banner is
    // far below it, a server that never ends its reply is cut here.
    static constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

    // Raises when the bytes would make the reader hold more than
    // kMaxHeldBytes; a reader fed no more than Room() at a time never does
    // while the lines it holds are no longer than kMaxLineLength.
    void Feed(std::string_view bytes);
    // How many bytes Feed takes now; never 0 after TakeReply gave nothing.
    std::size_t Room() const { return kMaxHeldBytes - buffer_.size(); }
    // The next whole reply, or nothing while it is still incomplete.
    std::optional<FtpReply> TakeReply();
    void Clear();
    bool Empty() const { return buffer_.empty() && partial_.Lines.empty(); }

private:
    std::optional<std::string> TakeLine();

    std::string buffer_;
    std::size_t openLength_ = 0;   // the bytes of buffer_ behind its last LF
    FtpReply partial_;               // the lines of a multi-line reply read so far
    std::size_t partialBytes_ = 0;   // their bytes, line ends counted
};

// The data port of a 227 reply: the six numbers between "(" and ")", or
// without parentheses after the last blank, as h1,h2,h3,h4,p1,p2.
struct PasvAddress {
    std::string Host;   // h1.h2.h3.h4, as the server named it
    int Port = 0;       // p1 * 256 + p2
};
// Raises EFtpProtocolError when the text holds no six numbers of 0 to 255.
PasvAddress ParsePasvReply(const std::string& replyLine);

// "PORT h1,h2,h3,h4,p1,p2" for an IPv4 address and a port.
std::string MakePortCommand(const std::string& address, int port);

// The whole number after the first blank of a 213 reply line, else -1.
long long ParseSizeReply(const FtpReply& reply);

// The path between the first double quote of the line and the next single
// one, with each doubled quote inside it read as one; empty without quotes.
std::string ParsePwdReply(const std::string& replyLine);

} // namespace mv
