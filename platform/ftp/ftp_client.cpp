// The control connection of the FTP client: connecting, logging in, sending
// commands and reading replies. The data transfers are in ftp_transfer.cpp.

#include "platform/ftp/ftp_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>

namespace mv {

bool IsIPv4Address(const std::string& text) {
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

FtpClient::FtpClient() = default;

FtpClient::~FtpClient() {
    // Freed without Disconnect(): close quietly, no events into a dead owner.
    control_.Close();
}

void FtpClient::Status(const std::string& text) {
    if (OnStatus) OnStatus(text);
}

void FtpClient::Trace(FtpTraceKind kind, std::string_view bytes) {
    if (OnTrace) OnTrace(kind, bytes);
}

ServiceHook FtpClient::Service() {
    return [this] {
        if (Hook) Hook();
        if (stopped_) throw ESocketError(ECANCELED);
    };
}

void FtpClient::Stop() {
    stopped_ = true;
    if (data_) data_->Close();
    DropControl();
}

TcpConnection FtpClient::OpenTo(const std::string& host, int port, bool showStatus) {
    Heard();
    const std::string& first = Proxy.Enabled() ? Proxy.Host : host;
    if (showStatus && !IsIPv4Address(first)) Status("Resolving hostname " + first + ".");
    std::string address = ResolveIPv4(first);
    if (showStatus) Status("Connecting to " + address + ".");
    if (Proxy.Enabled()) {
        ProxySettings proxy = Proxy;
        proxy.Host = address;
        return ConnectThroughSocks(proxy, host, port, Service());
    }
    TcpConnection connection(Service());
    connection.Connect(address, port);
    Heard();
    return connection;
}

void FtpClient::ConnectControl() {
    control_ = OpenTo(Host, Port, true);
    control_.SetQuickAck(true);
    serverAddress_ = Proxy.Enabled() ? Host : control_.PeerAddress();
    Trace(FtpTraceKind::Connected, {});
    Status("Connected.");
}

void FtpClient::Connect() {
    BusyScope busy(*this);
    DropControl();
    ConnectControl();
    Login();
}

void FtpClient::Login() {
    // A greeting of 230 says the session is logged in already (a server
    // that knows its clients by their address): no USER then. A USER
    // answered 200 or 230 wants no password.
    if (Expect(ReadReply(), {220, 230}).Code == 220 && SendCmd("USER " + User, {200, 230, 331}).Code == 331)
        SendCmd("PASS " + Password, {230});
    SendType(TransferType);
    // Its answer is not used: a server without SYST (500, or 502 "not
    // implemented") is as good as one that has it.
    SendCmd("SYST", {200, 215, 500, 502});
}

bool FtpClient::Connected() {
    if (!control_.IsOpen()) return false;
    // A command is reading the socket right now: leave its bytes alone.
    if (busy_ > 0) return true;
    // Only what is waiting now, and never more than the reply reader may
    // hold: a server that talks without end while the session is idle is
    // a broken session, handled as one that closed it.
    try {
        char buffer[4096];
        while (auto n = control_.TryReceive(buffer, sizeof buffer)) {
            if (*n == 0) {
                DropControl();
                return false;
            }
            std::string_view chunk(buffer, *n);
            Trace(FtpTraceKind::Recv, chunk);
            reader_.Feed(chunk);
        }
    } catch (const std::exception&) {
        DropControl();
        return false;
    }
    return true;
}

void FtpClient::DropControl() {
    if (!control_.IsOpen()) return;
    control_.Close();
    reader_.Clear();
    Trace(FtpTraceKind::Disconnected, {});
}

void FtpClient::Disconnect() {
    if (!control_.IsOpen()) return;
    Status("Disconnecting from " + serverAddress_ + ".");
    if (data_) data_->Cancel().Set();   // called from inside a transfer
    DropControl();
    Status("Disconnected.");
    if (OnDisconnected) OnDisconnected();
}

void FtpClient::SendLine(const std::string& command) {
    // The one place that writes commands: a CR, LF or NUL inside one (a
    // strange file name) would let it smuggle a second command.
    if (command.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw EFtpError("Invalid character in FTP command.");
    if (!control_.IsOpen()) throw ESocketError(ENOTCONN);
    const std::string line = command + "\r\n";
    Trace(FtpTraceKind::Sent, line);
    Heard();
    try {
        control_.SendAll(line);
    } catch (const ESocketError&) {
        DropControl();
        throw;
    }
}

FtpReply FtpClient::ReadReply() {
    try {
        for (;;) {
            if (auto reply = reader_.TakeReply()) {
                lastReply_ = std::move(*reply);
                return lastReply_;
            }
            if (!control_.IsOpen()) throw ESocketError(ENOTCONN);
            // No more than the reader takes: a long line that ends in this
            // chunk must not be refused for the bytes behind it.
            char buffer[4096];
            std::string_view chunk(buffer, control_.ReceiveSome(buffer, std::min(sizeof buffer, reader_.Room())));
            Heard();
            Trace(FtpTraceKind::Recv, chunk);
            reader_.Feed(chunk);
        }
    } catch (const ESocketError&) {
        DropControl();
        throw;
    } catch (const EFtpProtocolError&) {
        DropControl();   // the rest of the stream cannot be trusted
        throw;
    }
}

FtpReply FtpClient::Expect(const FtpReply& reply, std::initializer_list<int> accepted) {
    if (accepted.size() == 0) return reply;
    for (int code : accepted)
        if (reply.Code == code) return reply;
    throw EFtpReplyError(reply.Code, reply.LastText());
}

FtpReply FtpClient::SendCmd(const std::string& command, std::initializer_list<int> accepted) {
    BusyScope busy(*this);
    SendLine(command);
    return Expect(ReadReply(), accepted);
}

std::string FtpClient::RetrieveCurrentDir() { return ParsePwdReply(SendCmd("PWD", {257}).LastLine()); }

void FtpClient::ChangeDir(const std::string& path) { SendCmd("CWD " + path, {250}); }

void FtpClient::ChangeDirUp() { SendCmd("CDUP", {250}); }

std::int64_t FtpClient::Size(const std::string& path) { return ParseSizeReply(SendCmd("SIZE " + path, {})); }

void FtpClient::Rename(const std::string& from, const std::string& to) {
    BusyScope busy(*this);
    SendCmd("RNFR " + from, {350});
    SendCmd("RNTO " + to, {250});
}

void FtpClient::Delete(const std::string& path) { SendCmd("DELE " + path, {250}); }

void FtpClient::Noop() { SendCmd("NOOP", {200}); }

void FtpClient::SetTransferType(FtpTransferType type) {
    TransferType = type;
    if (!control_.IsOpen() || transferring_ || type == typeOnServer_) return;
    SendType(type);
}

void FtpClient::SendType(FtpTransferType type) {
    // Some servers answer TYPE with 226: a success like 200.
    SendCmd(type == FtpTransferType::Binary ? "TYPE I" : "TYPE A", {200, 226});
    typeOnServer_ = type;
}

} // namespace mv
