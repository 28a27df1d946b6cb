// The data transfers of the FTP client: the data connection (passive or
// active), LIST, RETR and STOR, the work events and the abort.

#include "platform/ftp/ftp_client.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mv {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr int kFirstLateReplyMs = 5000;   // a server answers ABOR at once
constexpr int kNextLateReplyMs = 1000;

std::string FileErrorText(const std::string& what, const std::string& path, int code) {
    return what + " " + path + ": " + std::strerror(code);
}

// A file descriptor closed at the end of its scope.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Fd() const { return fd_; }
    // Closes now; the result of close(), which reports late write errors.
    int Close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

void WriteAll(int fd, const char* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(FileErrorText("Cannot write file", path, errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Starts the disk's write-back of a download every few MiB while it runs,
// without waiting for it: the flush a caller makes to keep the file then
// finds little left to write, and the dirty pages of a large file do not
// pile up to the end.
class WriteBack {
public:
    explicit WriteBack(int fd) : fd_(fd) {}
    void Written(std::size_t n) {
        written_ += static_cast<off_t>(n);
        if (written_ - started_ < kStep) return;
        ::sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
        started_ = written_;
    }

private:
    static constexpr off_t kStep = 8 << 20;
    int fd_;
    off_t written_ = 0;
    off_t started_ = 0;
};

// Reads the data connection to its end, handing each chunk on.
void ReceiveToEnd(TcpConnection& data, const std::function<void(std::int64_t)>& progress,
                  const std::function<void(const char*, std::size_t)>& sink) {
    std::vector<char> buffer(kChunk);
    std::int64_t total = 0;
    while (std::size_t n = data.Receive(buffer.data(), buffer.size())) {
        sink(buffer.data(), n);
        total += static_cast<std::int64_t>(n);
        progress(total);
    }
}

} // namespace

bool FtpClient::Transfer(const std::string& command, FtpWorkMode mode, std::int64_t total, const Pump& pump,
                         int nothingCode) {
    BusyScope busy(*this);
    // A braced list's array lives only to the end of its full expression, so
    // the accepted codes are chosen where they are used, not kept in a variable.
    const bool mayMark = mode == FtpWorkMode::Write && (Passive || Proxy.Enabled());
    auto expectStart = [&] {
        const FtpReply start = ReadReply();
        if (nothingCode != 0 && start.Code == nothingCode) return false;
        if (mayMark) opening_ = Expect(start, {110, 125, 150});
        else opening_ = Expect(start, {125, 150});
        return true;
    };
    TcpConnection data;
    if (Passive || Proxy.Enabled()) {
        PasvAddress offered = ParsePasvReply(SendCmd("PASV", {227}).LastLine());
        // Only the port is taken from the reply: the data connection goes to
        // the host of the control connection, never to an address the
        // server names (which could point the client anywhere).
        try {
            data = OpenTo(Proxy.Enabled() ? Host : control_.PeerAddress(), offered.Port, false);
        } catch (const ESocketError& e) {
            DropIfGoneBeyondProxy(e);
            throw;
        }
        SendLine(command);
        if (!expectStart()) return false;
    } else {
        TcpListener listener(Service());
        listener.Listen(control_.LocalAddress());
        SendCmd(MakePortCommand(listener.Address(), listener.Port()), {200});
        SendLine(command);
        if (!expectStart()) return false;
        data = AcceptFromServer(listener);
    }
    RunDataConnection(data, mode, total, pump);
    return true;
}

TcpConnection FtpClient::AcceptFromServer(TcpListener& listener) {
    // While we wait, a reply on the control connection (425: the server
    // could not connect) or its end stops the wait instead of blocking for
    // ever.
    bool controlSpoke = false;
    listener.SetServiceHook([this, &listener, &controlSpoke, service = Service()] {
        service();
        if (control_.IsOpen() && control_.WaitReadable(0)) {
            controlSpoke = true;
            listener.Cancel().Set();
        }
    });
    // Only the server may connect to the port we announced.
    const std::string server = control_.PeerAddress();
    for (;;) {
        TcpConnection data;
        try {
            data = listener.Accept();
        } catch (const ESocketError& e) {
            if (!e.Cancelled() || !controlSpoke) throw;
            FtpReply reply = ReadReply();
            throw EFtpReplyError(reply.Code, reply.LastText());
        }
        data.SetServiceHook(Service());
        if (data.PeerAddress() == server) return data;
    }
}

void FtpClient::RunDataConnection(TcpConnection& data, FtpWorkMode mode, std::int64_t total, const Pump& pump) {
    transferring_ = true;
    abortSent_ = false;
    data_ = &data;
    if (OnWorkBegin) OnWorkBegin(mode, total);
    struct WorkEnd {
        FtpClient& self;
        FtpWorkMode mode;
        ~WorkEnd() {
            self.data_ = nullptr;
            self.transferring_ = false;
            if (self.OnWorkEnd) self.OnWorkEnd(mode);
        }
    } workEnd{*this, mode};

    auto progress = [this, mode](std::int64_t bytes) {
        Heard();
        if (OnWork) OnWork(mode, bytes);
        if (abortSent_) throw EFtpAborted();
    };
    std::exception_ptr failure;
    bool dataBroke = false;
    bool serverGone = false;
    try {
        pump(data, progress);
    } catch (const ESocketError& e) {
        dataBroke = !abortSent_;
        serverGone = dataBroke && DropIfGoneBeyondProxy(e);
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    data.Close();
    data_ = nullptr;

    if (failure && !dataBroke && !abortSent_) SendAbort();   // a local failure: stop the server too
    if (abortSent_) {
        FinishAbortedTransfer();
        if (failure && !dynamic_cast<const EFtpAborted*>(CurrentOf(failure))) std::rethrow_exception(failure);
        throw EFtpAborted();
    }
    if (dataBroke) {
        if (!serverGone) ReadLateReplies(1, kNextLateReplyMs);   // the server's 426 or 451, if it still talks
        std::rethrow_exception(failure);
    }
    ReadTransferEnd();
}

const std::exception* FtpClient::CurrentOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return &e;
    } catch (...) {
        return nullptr;
    }
}

void FtpClient::ReadTransferEnd() {
    FtpReply end = Expect(ReadReply(), {225, 226, 250, 426});
    if (end.Code == 426) {
        // The server broke the transfer off without being asked to: the data
        // is incomplete, so this is a failure, not a success. Some servers
        // follow the 426 with a 226; take it so the next command's reply is
        // its own.
        ReadLateReplies(1, kNextLateReplyMs);
        throw EFtpReplyError(end.Code, end.LastText());
    }
}

bool FtpClient::DropIfGoneBeyondProxy(const ESocketError& failure) {
    if (!Proxy.Enabled() || failure.Code() != ETIMEDOUT) return false;
    DropControl();
    return true;
}

void FtpClient::SendAbort() {
    if (abortSent_ || !control_.IsOpen()) return;
    abortSent_ = true;
    try {
        SendLine("ABOR");
    } catch (const std::exception&) {
        // The control connection is gone; the transfer fails all the same.
    }
}

bool FtpClient::Abort() {
    if (!transferring_ || !data_ || abortSent_) return false;
    SendAbort();
    data_->Cancel().Set();
    return true;
}

void FtpClient::FinishAbortedTransfer() {
    // After ABOR a server answers the transfer (426, or 226 when it had
    // finished) and then the ABOR itself (225 or 226): read both, so the
    // next command does not take one of them for its own reply.
    ReadLateReplies(2, kFirstLateReplyMs);
}

void FtpClient::ReadLateReplies(int most, int firstWaitMs) {
    int timeout = firstWaitMs;
    for (int i = 0; i < most && control_.IsOpen(); ++i) {
        try {
            // Servers often send both late replies in one segment: the
            // second then waits in the reader, not on the socket.
            if (reader_.Empty() && !control_.WaitReadable(timeout)) return;
            if (ReadReply().Code == 225) return;   // "no transfer to abort": nothing follows
        } catch (const std::exception&) {
            return;   // ReadReply closed the control connection
        }
        timeout = kNextLateReplyMs;
    }
}

ListingLines FtpClient::List(const std::string& path) {
    std::string text;
    const bool listed = Transfer(
        path.empty() ? "LIST" : "LIST " + path, FtpWorkMode::Read, 0,
        [&](TcpConnection& data, const std::function<void(std::int64_t)>& progress) {
            ReceiveToEnd(data, progress, [&](const char* bytes, std::size_t n) {
                if (n > kMaxListingBytes - text.size())
                    throw EFtpError("The listing from the FTP server is too long.");
                text.append(bytes, n);
            });
        },
        450);   // "No files found": an empty folder to some servers
    if (!listed) return {};
    return ListingLines(std::move(text));
}

std::int64_t FtpClient::Get(const std::string& remotePath, const std::string& localPath, bool canOverwrite,
                           TransferWatch* watch, std::string* copy) {
    if (copy) copy->clear();
    struct stat existing {};
    if (!canOverwrite && ::stat(localPath.c_str(), &existing) == 0)
        throw EFtpError("Destination file already exists.");
    FileHandle file(::open(localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.Fd() < 0) throw std::runtime_error(FileErrorText("Cannot create file", localPath, errno));
    std::int64_t written = 0;
    Transfer("RETR " + remotePath, FtpWorkMode::Read, 0,
             [&](TcpConnection& data, const std::function<void(std::int64_t)>& progress) {
                 if (watch) watch->Opened(opening_);
                 WriteBack writeBack(file.Fd());
                 ReceiveToEnd(data, progress, [&](const char* bytes, std::size_t n) {
                     if (watch) watch->Passing(std::string_view(bytes, n));
                     WriteAll(file.Fd(), bytes, n, localPath);
                     written += static_cast<std::int64_t>(n);
                     writeBack.Written(n);
                     if (copy && written <= static_cast<std::int64_t>(kCopyBytes)) copy->append(bytes, n);
                     else if (copy) copy->clear();
                 });
             });
    if (file.Close() != 0) {
        // Said only now: the data may not have reached the disk.
        int code = errno;
        throw std::runtime_error(FileErrorText("Cannot write file", localPath, code));
    }
    return written;
}

std::int64_t FtpClient::Put(const std::string& localPath, const std::string& remotePath, TransferWatch* watch) {
    FileHandle file(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Fd() < 0) throw std::runtime_error(FileErrorText("Cannot open file", localPath, errno));
    struct stat info {};
    std::int64_t size = ::fstat(file.Fd(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
    std::int64_t sent = 0;
    Transfer("STOR " + remotePath, FtpWorkMode::Write, size,
             [&](TcpConnection& data, const std::function<void(std::int64_t)>& progress) {
                 if (watch) watch->Opened(opening_);
                 std::vector<char> buffer(kChunk);
                 for (;;) {
                     ssize_t n = ::read(file.Fd(), buffer.data(), buffer.size());
                     if (n < 0 && errno == EINTR) continue;
                     if (n < 0) throw std::runtime_error(FileErrorText("Cannot read file", localPath, errno));
                     if (n == 0) break;
                     data.SendAll(buffer.data(), static_cast<std::size_t>(n));
                     sent += n;
                     if (watch) watch->Passing(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                     progress(sent);
                 }
                 // Through a proxy the reply is the next sign of life, and
                 // what still sits in the send queue would drain unwatched
                 // while it is awaited: the upload ends when the proxy has
                 // taken every byte.
                 if (data.ThroughProxy()) data.WaitSent();
             });
    return sent;
}

} // namespace mv
