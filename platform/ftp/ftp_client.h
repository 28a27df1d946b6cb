#pragma once
// The FTP client of the transfer engine (RFC 959): one control connection,
// one data connection per listing or file (passive or active mode), directly
// or through a SOCKS proxy. Every operation blocks; while it waits the
// service hook runs every 50 ms, and the events below fire on the calling
// thread from inside the operation.
//
// Failures raise: ESocketError ("Socket Error # n" CR LF text) when the
// network fails, EFtpReplyError (the last line of the server's reply) when
// the server refuses, EFtpProtocolError when the server speaks garbage,
// EFtpAborted when Abort() stopped the transfer, std::runtime_error for the
// local file of a transfer.

#include "platform/ftp/ftp_errors.h"
#include "platform/ftp/ftp_reply.h"
#include "platform/ftp/listing_lines.h"
#include "platform/net/socks.h"
#include "platform/net/tcp_connection.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

enum class FtpTransferType { Binary, Ascii };   // TYPE I, TYPE A
enum class FtpWorkMode { Read, Write };          // download/listing, upload
enum class FtpTraceKind { Sent, Recv, Connected, Disconnected };

// Sees the data of one file transfer as it goes. An exception from either
// call stops the transfer with ABOR (the session stays in step), and the
// transfer fails with that exception.
class TransferWatch {
public:
    // The reply that opened the data connection (125 or 150), before any
    // data; many servers name the file's size in it.
    virtual void Opened(const FtpReply& opening) = 0;
    // Each chunk of the file: a download's before it is written, an
    // upload's once it is sent.
    virtual void Passing(std::string_view chunk) = 0;

protected:
    ~TransferWatch() = default;
};

class FtpClient {
public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // ---- settings, read by Connect() and by each data connection ----
    std::string Host;
    int Port = 21;
    std::string User;
    std::string Password;
    FtpTransferType TransferType = FtpTransferType::Binary;   // sent at login
    bool Passive = true;
    // With a proxy set, Passive must be on: active mode through SOCKS is
    // not supported (the configuration forces passive for a proxy).
    ProxySettings Proxy;
    ServiceHook Hook;   // run every 50 ms inside socket calls, also while data flows

    // ---- events ----
    // "Resolving hostname %s.", "Connecting to %s.", "Connected.",
    // "Disconnecting from %s.", "Disconnected." (control connection only).
    std::function<void(const std::string& text)> OnStatus;
    // After Disconnect() closed the control connection.
    std::function<void()> OnDisconnected;
    // Around every data transfer (listing, download, upload). total is the
    // size an upload announces; 0 for listings and downloads. OnWorkEnd
    // fires also when the transfer fails.
    std::function<void(FtpWorkMode mode, std::int64_t total)> OnWorkBegin;
    std::function<void(FtpWorkMode mode, std::int64_t bytesSoFar)> OnWork;
    std::function<void(FtpWorkMode mode)> OnWorkEnd;
    // Every chunk sent or received on the control connection, and its
    // connect and disconnect. The SOCKS handshake is never shown.
    std::function<void(FtpTraceKind kind, std::string_view bytes)> OnTrace;

    // ---- the session ----
    // TCP connect (through the proxy when set), greeting 220, USER (200,
    // 230 or 331), PASS only after 331 (230), TYPE (200 or 226), SYST (200,
    // 215, 500 or 502). A greeting of 230 (logged in already) skips USER
    // and PASS.
    // A failed login leaves the control connection open (Connected()).
    void Connect();
    // The control connection stands. Notices a server that has closed it
    // since the last command, or that floods it with replies nobody asked
    // for (more than the reply reader holds), and then closes our end.
    bool Connected();
    // Closes the control connection without QUIT: "Disconnecting from %s.",
    // trace, "Disconnected.", then OnDisconnected. Nothing when not open.
    void Disconnect();

    // ---- operations ----
    std::string RetrieveCurrentDir();                       // PWD, 257
    void ChangeDir(const std::string& path);               // CWD, 250
    void ChangeDirUp();                                    // CDUP, 250 only
    // LIST, one entry a line (empty lines dropped). A listing longer than
    // kMaxListingBytes (a server that lists without end) stops the transfer
    // with ABOR and fails with EFtpError; the session stays in step. A 450
    // in place of the data ("No files found", as some servers answer for an
    // empty folder) is an empty listing; any other refusal fails.
    ListingLines List(const std::string& path);
    // About a million entries of a usual listing: far above any real folder,
    // and still a bound on what a hostile server can make us hold.
    static constexpr std::size_t kMaxListingBytes = 64 * 1024 * 1024;
    std::int64_t Size(const std::string& path);             // SIZE: 213 n -> n, else -1
    // RETR into localPath (created, or emptied when it exists); fails with
    // "Destination file already exists." before sending anything when the
    // file exists and canOverwrite is false. A failed transfer leaves the
    // partly written file. Returns the bytes written: a data connection
    // that ended early with a 226 all the same looks like success here, so
    // callers that know the size compare. The watch sees the reply that
    // opened the transfer and each chunk before it is written, and may stop
    // the transfer there (a server that sends without end). With `copy`, a
    // file of at most kCopyBytes also comes back in it, so that a caller who
    // reads a small file right after its download need not read it back
    // from the disk; a longer file leaves `copy` empty.
    std::int64_t Get(const std::string& remotePath, const std::string& localPath, bool canOverwrite,
                     TransferWatch* watch = nullptr, std::string* copy = nullptr);
    static constexpr std::size_t kCopyBytes = 64 * 1024;
    // STOR; returns the bytes sent, for the same comparison. The watch sees
    // each chunk once it is sent.
    std::int64_t Put(const std::string& localPath, const std::string& remotePath, TransferWatch* watch = nullptr);
    void Rename(const std::string& from, const std::string& to);            // RNFR 350, RNTO 250
    void Delete(const std::string& path);                                   // DELE 250
    void Noop();                                                            // NOOP 200
    // TYPE I / TYPE A, sent only when the type changes while connected and
    // no transfer runs; otherwise only remembered for the next login.
    void SetTransferType(FtpTransferType type);
    // Stops the running data transfer: ABOR on the control connection, the
    // data connection closed; the transfer then fails with EFtpAborted.
    // Meant to be called from OnWork or the service hook; does nothing when
    // no transfer runs. True when this call stopped it (false when it had
    // been stopped already).
    bool Abort();
    // Gives the session up, from the service hook, whatever it waits for: a
    // connect, a reply, a data connection. Both connections are closed, and
    // every wait of this client fails from now on with ECANCELED's socket
    // error, so the operation under way and any later one end at once.
    void Stop();
    // When a byte last moved on the control or a data connection, either
    // way, or a connect began: how long the server has been silent.
    std::chrono::steady_clock::time_point LastTraffic() const { return lastTraffic_; }

    // Sends one command and reads its reply; a code outside `accepted`
    // raises EFtpReplyError. An empty list accepts any code.
    FtpReply SendCmd(const std::string& command, std::initializer_list<int> accepted);

    // A command is waiting for its reply, or a transfer runs: the keep-alive
    // must not send anything now.
    bool CommandInProgress() const { return busy_ > 0; }
    bool TransferInProgress() const { return transferring_; }
    // Our end of the control connection (dotted IPv4; empty when closed).
    // Through a proxy it faces the proxy, not the server.
    std::string LocalAddress() const { return control_.LocalAddress(); }
    // Reply of the last command.
    const FtpReply& LastReply() const { return lastReply_; }

private:
    // Marks the client busy for the keep-alive while a command waits.
    class BusyScope {
    public:
        explicit BusyScope(FtpClient& client) : client_(client) { ++client_.busy_; }
        ~BusyScope() { --client_.busy_; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        FtpClient& client_;
    };
    using Pump = std::function<void(TcpConnection&, const std::function<void(std::int64_t)>&)>;

    // The hook every connection of this client runs: the caller's, then
    // the end of every wait once Stop() was called.
    ServiceHook Service();
    void Heard() { lastTraffic_ = std::chrono::steady_clock::now(); }
    void ConnectControl();
    void Login();
    void SendType(FtpTransferType type);   // TYPE I / TYPE A, 200 or 226
    TcpConnection OpenTo(const std::string& host, int port, bool showStatus);
    void SendLine(const std::string& command);
    FtpReply ReadReply();
    FtpReply Expect(const FtpReply& reply, std::initializer_list<int> accepted);
    void DropControl();
    void Status(const std::string& text);
    void Trace(FtpTraceKind kind, std::string_view bytes);

    // A data transfer: opens the data connection, sends the command, runs
    // `pump` on the open data connection, and reads the final reply.
    // False, with nothing transferred, when the server answered `command`
    // with `nothingCode` in place of opening the data (0: no such answer).
    bool Transfer(const std::string& command, FtpWorkMode mode, std::int64_t total, const Pump& pump,
                  int nothingCode = 0);
    TcpConnection AcceptFromServer(TcpListener& listener);
    void RunDataConnection(TcpConnection& data, FtpWorkMode mode, std::int64_t total, const Pump& pump);
    void ReadTransferEnd();
    // Through a proxy the data connections run the same way to the server
    // as the control connection: one found silent for the bound (ETIMEDOUT)
    // means the server beyond is gone, and the next command would wait the
    // bound again to find the same. The session goes with it (true).
    bool DropIfGoneBeyondProxy(const ESocketError& failure);
    void SendAbort();
    void FinishAbortedTransfer();
    void ReadLateReplies(int most, int firstWaitMs);
    static const std::exception* CurrentOf(const std::exception_ptr& failure);

    TcpConnection control_;
    FtpReplyReader reader_;
    FtpReply lastReply_;
    std::string serverAddress_;   // shown in "Disconnecting from %s."
    int busy_ = 0;
    bool transferring_ = false;
    bool abortSent_ = false;
    bool stopped_ = false;
    std::chrono::steady_clock::time_point lastTraffic_ = std::chrono::steady_clock::now();
    TcpConnection* data_ = nullptr;   // the open data connection of a transfer
    FtpReply opening_;                // the 125 or 150 of the transfer under way
    FtpTransferType typeOnServer_ = FtpTransferType::Binary;
};

// "Resolving hostname" is shown only for names, not for dotted addresses.
bool IsIPv4Address(const std::string& text);

} // namespace mv
