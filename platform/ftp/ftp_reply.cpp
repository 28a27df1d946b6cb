/*
 * Turns the bytes of the FTP control connection into whole replies, and reads the few replies
 * whose text carries data. FtpReplyReader::Feed appends bytes while bounding what is held and how
 * long the unfinished last line is. TakeReply pulls lines through TakeLine and groups them into
 * one FtpReply, resetting its partial state after each whole reply. Free functions read a PASV
 * address, a SIZE number and a PWD path, and build a PORT command. A malformed reply start or PASV
 * text raises EFtpProtocolError with a printable excerpt of it.
 */
#include "platform/ftp/ftp_reply.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace mv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A short printable piece of what the server sent, for the error text.
std::string Excerpt(std::string_view text) {
    // Bytes outside 0x20 to 0x7E become '?', and the excerpt stops at 60 characters: a 100-byte
    // line gives 60 characters and "...".
    constexpr std::size_t kMax = 60;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < kMax; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (text.size() > kMax) out += "...";
    return out;
}

[[noreturn]] void ThrowInvalidReply(std::string_view line) {
    throw EFtpProtocolError("Invalid reply from the FTP server: \"" + Excerpt(line) + "\"");
}

[[noreturn]] void ThrowLineTooLong() {
    throw EFtpProtocolError("Reply line from the FTP server is too long.");
}

// "nnn" with a first digit of 1 to 5, then the end, a blank or "-".
bool StartsAsReply(std::string_view line) {
    if (line.size() < 3 || line[0] < '1' || line[0] > '5' || !IsDigit(line[1]) || !IsDigit(line[2]))
        return false;
    // "123" alone counts as a reply start; "1234" does not, since a fourth character must be a
    // blank or "-".
    return line.size() == 3 || line[3] == ' ' || line[3] == '-';
}

bool EndsMultiLine(std::string_view line, int code) {
    // stoi cannot fail here: StartsAsReply has checked three digits. Within a 226 reply,
    // "226-more" goes on and "226 done" ends it.
    return StartsAsReply(line) && std::stoi(std::string(line.substr(0, 3))) == code &&
           (line.size() == 3 || line[3] == ' ');
}

std::optional<long long> WholeNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no leading blank or "+", and the end check refuses trailing text, so "12x"
    // and "+5" both give nothing.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

} // namespace

std::string FtpReply::LastText() const {
    const std::string& line = LastLine();
    // "550 No such file" gives "No such file", and a bare "257" gives an empty text; a later line
    // of a multi-line reply need not start with a code and is returned whole.
    return StartsAsReply(line) ? line.substr(line.size() > 3 ? 4 : 3) : line;
}

void FtpReplyReader::Feed(std::string_view bytes) {
    // The newest line must not grow without bound while its LF is missing
    // (a CR may still be to come).
    const std::size_t lf = bytes.rfind('\n');
    // Without an LF in this piece, the open line grows by all of it: 10 open bytes plus a 5-byte
    // piece make 15. The extra 1 in the bound leaves room for a CR still waiting for its LF.
    const std::size_t open = lf == std::string_view::npos ? openLength_ + bytes.size() : bytes.size() - lf - 1;
    if (open > kMaxLineLength + 1) ThrowLineTooLong();
    // Checked before the append, so buffer_ never holds more than kMaxHeldBytes.
    if (bytes.size() > Room()) throw EFtpProtocolError("The FTP server sends more than was asked for.");
    buffer_.append(bytes);
    openLength_ = open;
}

std::optional<std::string> FtpReplyReader::TakeLine() {
    // A long line that comes a few bytes at a time is not searched again
    // for its end at every piece.
    if (openLength_ == buffer_.size()) return std::nullopt;
    std::size_t lf = buffer_.find('\n');
    std::string line = buffer_.substr(0, lf);
    buffer_.erase(0, lf + 1);
    // Written as a subtraction so the sum cannot overflow; partialBytes_ stays at or below
    // kMaxReplyBytes.
    if (lf + 1 > kMaxReplyBytes - partialBytes_)
        throw EFtpProtocolError("Reply from the FTP server is too long.");
    partialBytes_ += lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Measured after the CR is gone, so a line of exactly kMaxLineLength ending in CR LF passes.
    if (line.size() > kMaxLineLength) ThrowLineTooLong();
    return line;
}

std::optional<FtpReply> FtpReplyReader::TakeReply() {
    while (auto line = TakeLine()) {
        if (partial_.Lines.empty()) {
            if (!StartsAsReply(*line)) ThrowInvalidReply(*line);
            // The code comes from the first line only; later lines are matched against it.
            partial_.Code = std::stoi(line->substr(0, 3));
            bool multiLine = line->size() > 3 && (*line)[3] == '-';
            partial_.Lines.push_back(std::move(*line));
            if (multiLine) continue;
        } else {
            if (partial_.Lines.size() >= kMaxReplyLines)
                throw EFtpProtocolError("Reply from the FTP server has too many lines.");
            bool last = EndsMultiLine(*line, partial_.Code);
            partial_.Lines.push_back(std::move(*line));
            if (!last) continue;
        }
        // The partial state is reset so partialBytes_ and the line count apply to one reply at a
        // time.
        FtpReply reply = std::move(partial_);
        partial_ = FtpReply{};
        partialBytes_ = 0;
        return reply;
    }
    return std::nullopt;
}

void FtpReplyReader::Clear() {
    // Drops held bytes and any half-read reply, since after a protocol error the stream cannot be
    // resynchronised.
    buffer_.clear();
    openLength_ = 0;
    partial_ = FtpReply{};
    partialBytes_ = 0;
}

PasvAddress ParsePasvReply(const std::string& replyLine) {
    std::string_view numbers;
    std::size_t open = replyLine.find('(');
    std::size_t close = open == std::string::npos ? std::string::npos : replyLine.find(')', open);
    if (close != std::string::npos) {
        numbers = std::string_view(replyLine).substr(open + 1, close - open - 1);
    } else {
        std::size_t blank = replyLine.rfind(' ');
        numbers = std::string_view(replyLine).substr(blank == std::string::npos ? 0 : blank + 1);
        // "=h1,...,p2." as some servers write it
        while (!numbers.empty() && !IsDigit(numbers.front())) numbers.remove_prefix(1);
        while (!numbers.empty() && !IsDigit(numbers.back())) numbers.remove_suffix(1);
    }

    int part[6];
    std::string_view rest = numbers;
    for (int i = 0; i < 6; ++i) {
        std::size_t comma = rest.find(',');
        std::string_view field = rest.substr(0, comma);
        while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
        while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
        auto value = WholeNumber(field);
        bool lastField = i == 5;
        // The first five fields need a comma after them and the sixth none, so seven numbers fail.
        // "(10,0,0,1,4,1)" gives port 4 * 256 + 1 = 1025.
        if (!value || *value > 255 || (comma == std::string_view::npos) != lastField)
            throw EFtpProtocolError("Invalid PASV reply from the FTP server: \"" + Excerpt(replyLine) + "\"");
        part[i] = static_cast<int>(*value);
        rest = lastField ? std::string_view() : rest.substr(comma + 1);
    }
    PasvAddress address;
    address.Host = std::to_string(part[0]) + "." + std::to_string(part[1]) + "." + std::to_string(part[2]) +
                   "." + std::to_string(part[3]);
    address.Port = part[4] * 256 + part[5];
    // A port of 0 cannot be connected to, so "0,0" as p1,p2 is refused.
    if (address.Port == 0)
        throw EFtpProtocolError("Invalid PASV reply from the FTP server: \"" + Excerpt(replyLine) + "\"");
    return address;
}

std::string MakePortCommand(const std::string& address, int port) {
    std::string numbers = address;
    for (char& c : numbers)
        if (c == '.') c = ',';
    // Port 1025 becomes "4,1", the inverse of the PASV arithmetic.
    return "PORT " + numbers + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

long long ParseSizeReply(const FtpReply& reply) {
    // Any code but 213 reads as an unknown size.
    if (reply.Code != 213 || reply.Lines.empty()) return -1;
    const std::string& line = reply.LastLine();
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return -1;
    std::string_view text = std::string_view(line).substr(blank + 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return WholeNumber(text).value_or(-1);
}

std::string ParsePwdReply(const std::string& replyLine) {
    std::size_t at = replyLine.find('"');
    if (at == std::string::npos) return "";
    // A quote inside the path comes doubled ("/a ""b"" c"); a single quote
    // ends it, and so does the end of the line.
    std::string path;
    // Traced on `257 "/a ""b"" c" is current`: each doubled quote yields one, and the single quote
    // after "c" ends the path, giving /a "b" c.
    for (++at; at < replyLine.size(); ++at) {
        if (replyLine[at] == '"') {
            if (at + 1 >= replyLine.size() || replyLine[at + 1] != '"') break;
            ++at;
        }
        path += replyLine[at];
    }
    return path;
}

} // namespace mv
