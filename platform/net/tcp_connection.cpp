#include "platform/net/tcp_connection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mv {

namespace {

constexpr int kTickMs = 50;

std::string SystemText(int code) { return std::strerror(code); }

[[noreturn]] void ThrowErrno(int code) { throw ESocketError(code); }
[[noreturn]] void ThrowLastError() { ThrowErrno(errno); }

int NewSocket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) ThrowLastError();
    return fd;
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::mutex deadPeerMutex;
DeadPeerTiming deadPeerTiming;

void SetIntOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// Every connection, to a server or a proxy, and every data connection.
// Without a reply time-out, these probes are what tells a silent peer that
// is gone from one that is slow: the system ends the connection when none
// of them is answered.
void ArmDeadPeerProbes(int fd) {
    const DeadPeerTiming t = CurrentDeadPeerTiming();
    SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, t.IdleSeconds);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, t.IntervalSeconds);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, t.Probes);
}

// The system sends no keep-alive probe while bytes of ours wait for their
// acknowledgement (a command just sent, an upload): a peer that vanished
// then would keep it retransmitting for a quarter of an hour. So a wait on
// an open connection looks for itself: bytes or window probes unanswered
// and nothing heard for the bound is a dead peer. A peer that is there but
// reads nothing (its receive window shut) answers every window probe, and
// is waited for. The system's own user time-out is not used for this: it
// also ends a connection whose live peer keeps its window shut that long.
void ThrowIfPeerGone(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || info.tcpi_state != TCP_ESTABLISHED) return;
    const bool owed = info.tcpi_unacked > 0 || info.tcpi_probes >= 2;
    if (!owed) return;
    const std::uint32_t silentMs = std::min(info.tcpi_last_data_recv, info.tcpi_last_ack_recv);
    if (silentMs >= static_cast<std::uint32_t>(CurrentDeadPeerTiming().BoundSeconds()) * 1000u)
        ThrowErrno(ETIMEDOUT);
}

// The hook services the calling thread's event queue. It runs when 50 ms
// have passed since it last ran on this thread, whatever the socket does: a
// steady stream that never makes a call wait must not starve the window of
// its repaints any more than an idle line does. Every connection of the
// thread shares this clock, so a run of short data connections keeps the
// pace too.
using Clock = std::chrono::steady_clock;
thread_local Clock::time_point lastService = Clock::now();

// Our bytes in the send queue: those sent and not yet acknowledged, and
// those not yet sent.
int QueuedBytes(int fd) {
    int n = 0;
    return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : 0;
}

// A wait through a proxy (boundMs above 0) looks for signs of life itself:
// a byte that arrives ends the wait anyway, so here it is the send queue
// shrinking. Once the proxy's own buffers are full, it shrinks only as the
// far side takes bytes; bytes that the local socket accepted prove
// nothing, and neither do the proxy's answers to the system's probes.
class SilenceWatch {
public:
    SilenceWatch(int fd, int boundMs) : fd_(fd), boundMs_(boundMs), queued_(boundMs > 0 ? QueuedBytes(fd) : 0) {}
    void Check() {
        if (boundMs_ <= 0) return;
        const int queued = QueuedBytes(fd_);
        if (queued < queued_) {
            queued_ = queued;
            since_ = Clock::now();
        } else if (Clock::now() - since_ >= std::chrono::milliseconds(boundMs_)) {
            ThrowErrno(ETIMEDOUT);
        }
    }

private:
    int fd_;
    int boundMs_;
    int queued_;
    Clock::time_point since_ = Clock::now();
};

void ServiceWhenDue(const ServiceHook& hook) {
    if (!hook || Clock::now() - lastService < std::chrono::milliseconds(kTickMs)) return;
    // Counted from the end of the run, so a slow hook (a dialog opened from
    // the queue) is not followed at once by the next.
    lastService = Clock::now();
    hook();
    lastService = Clock::now();
}

// How long a wait may last before the hook is due: at most one tick, and a
// tick even without a hook, for the cancel flag.
int MsUntilServiceDue(const ServiceHook& hook) {
    if (!hook) return kTickMs;
    auto left = std::chrono::milliseconds(kTickMs) - (Clock::now() - lastService);
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, kTickMs));
}

// Waits until fd is ready for events, running the hook when it is due and
// checking the cancel flag at least every 50 ms. The hook may close the socket that
// is waited on (a disconnect run from inside a command): `released` counts
// how often the owner has let go of its descriptor, and once it moves the
// wait ends with ENOTCONN at once. The old number is never polled again: the
// next open anywhere in the program may already have been given it. On an
// open connection (`open`), a peer found gone ends the wait too, and so
// does, through a proxy, silence for `silenceMs` (see SilenceWatch). A
// wait with `done` also ends once that says so, looked at every tick.
void WaitReady(int fd, short events, const ServiceHook& hook, const CancelFlag& cancel,
               const unsigned& released, bool open = false, int silenceMs = 0,
               const std::function<bool()>& done = {}) {
    const unsigned held = released;
    SilenceWatch silence(fd, silenceMs);
    for (;;) {
        if (cancel.IsSet()) ThrowErrno(ECANCELED);
        if (done && done()) return;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, MsUntilServiceDue(hook));
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowLastError();
        }
        if (n > 0) return;   // ready, or an error the next call reports
        if (open) ThrowIfPeerGone(fd);
        silence.Check();
        ServiceWhenDue(hook);
        if (released != held) ThrowErrno(ENOTCONN);
    }
}

sockaddr_in ResolveAddress(const std::string& host, int port) {
    if (port <= 0 || port > 65535) ThrowErrno(EINVAL);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1) return addr;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        // Name resolution has no errno of its own; EHOSTUNREACH is the
        // nearest, with the resolver's own text.
        throw ESocketError(EHOSTUNREACH, rc == EAI_SYSTEM ? SystemText(errno) : ::gai_strerror(rc));
    }
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return addr;
}

std::string AddressText(const sockaddr_in& addr) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return text;
}

bool LocalEnd(int fd, sockaddr_in& addr) {
    socklen_t len = sizeof addr;
    return fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
}

bool PeerEnd(int fd, sockaddr_in& addr) {
    socklen_t len = sizeof addr;
    return fd >= 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
}

} // namespace

std::string ResolveIPv4(const std::string& host) { return AddressText(ResolveAddress(host, 1)); }

void SetDeadPeerTiming(const DeadPeerTiming& timing) {
    std::lock_guard lock(deadPeerMutex);
    deadPeerTiming = timing;
}

DeadPeerTiming CurrentDeadPeerTiming() {
    std::lock_guard lock(deadPeerMutex);
    return deadPeerTiming;
}

std::string SocketErrorText(int code, const std::string& systemText) {
    return "Socket Error # " + std::to_string(code) + "\r\n" + systemText;
}

ESocketError::ESocketError(int code) : ESocketError(code, SystemText(code)) {}

ESocketError::ESocketError(int code, const std::string& systemText)
    : std::runtime_error(SocketErrorText(code, systemText)), code_(code) {}

bool ESocketError::Cancelled() const { return code_ == ECANCELED; }

// ---- TcpConnection ----

TcpConnection::~TcpConnection() { Close(); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : fd_(other.fd_), hook_(std::move(other.hook_)), pending_(std::move(other.pending_)),
      quickAck_(other.quickAck_), silenceBoundMs_(other.silenceBoundMs_) {
    if (other.cancel_.IsSet()) cancel_.Set();
    other.fd_ = -1;
    ++other.released_;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
        ++other.released_;
        hook_ = std::move(other.hook_);
        pending_ = std::move(other.pending_);
        quickAck_ = other.quickAck_;
        silenceBoundMs_ = other.silenceBoundMs_;
        if (other.cancel_.IsSet()) cancel_.Set(); else cancel_.Clear();
    }
    return *this;
}

void TcpConnection::WaitFor(short events) { WaitReady(fd_, events, hook_, cancel_, released_, true, silenceBoundMs_); }

void TcpConnection::SetThroughProxy() {
    silenceBoundMs_ = std::max(1, CurrentDeadPeerTiming().ProxySilenceSeconds) * 1000;
}

void TcpConnection::Connect(const std::string& host, int port) {
    ServiceWhenDue(hook_);
    Close();
    sockaddr_in addr = ResolveAddress(host, port);
    int fd = NewSocket();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        int code = errno;
        CloseFd(fd);
        ThrowErrno(code);
    }
    try {
        WaitReady(fd, POLLOUT, hook_, cancel_, released_);
    } catch (...) {
        CloseFd(fd);
        throw;
    }
    int code = 0;
    socklen_t len = sizeof code;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &len) != 0) code = errno;
    if (code != 0) {
        CloseFd(fd);
        ThrowErrno(code);
    }
    SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    ArmDeadPeerProbes(fd);
    fd_ = fd;
}

void TcpConnection::SendAll(std::string_view data) { SendAll(data.data(), data.size()); }

void TcpConnection::SendAll(const void* data, std::size_t size) {
    ServiceWhenDue(hook_);   // may close the connection: checked next
    if (fd_ < 0) ThrowErrno(ENOTCONN);
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd_, at, size, MSG_NOSIGNAL);
        if (n > 0) {
            at += n;
            size -= static_cast<std::size_t>(n);
            if (size == 0) break;
            ServiceWhenDue(hook_);
            if (fd_ < 0) ThrowErrno(ENOTCONN);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WaitFor(POLLOUT);
        } else if (n < 0 && errno != EINTR) {
            ThrowLastError();
        }
    }
}

void TcpConnection::WaitSent() {
    ServiceWhenDue(hook_);   // may close the connection: checked next
    if (fd_ < 0) ThrowErrno(ENOTCONN);
    // No event tells of an empty send queue, so each tick looks. Asked for
    // no event, poll still wakes for an error or a hang-up.
    const int fd = fd_;
    WaitReady(fd_, 0, hook_, cancel_, released_, true, silenceBoundMs_, [fd] { return QueuedBytes(fd) == 0; });
    int code = 0;
    socklen_t len = sizeof code;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &code, &len) != 0) code = errno;
    if (code != 0) ThrowErrno(code);
    if (QueuedBytes(fd_) > 0) ThrowErrno(ECONNRESET);   // hung up with bytes unsent
}

std::size_t TcpConnection::ReadBuffered(void* buffer, std::size_t capacity) {
    std::size_t n = std::min(capacity, pending_.size());
    std::memcpy(buffer, pending_.data(), n);
    pending_.erase(0, n);
    return n;
}

void TcpConnection::SetQuickAck(bool on) {
    quickAck_ = on;
    RearmQuickAck();
}

void TcpConnection::RearmQuickAck() {
    if (!quickAck_ || fd_ < 0) return;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

std::size_t TcpConnection::Receive(void* buffer, std::size_t capacity) {
    if (capacity == 0) return 0;
    ServiceWhenDue(hook_);   // may close the connection: checked next
    if (!pending_.empty()) return ReadBuffered(buffer, capacity);
    if (fd_ < 0) ThrowErrno(ENOTCONN);
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, capacity, 0);
        if (n >= 0) {
            RearmQuickAck();
            return static_cast<std::size_t>(n);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            WaitFor(POLLIN);
        } else if (errno != EINTR) {
            ThrowLastError();
        }
    }
}

std::optional<std::size_t> TcpConnection::TryReceive(void* buffer, std::size_t capacity) {
    if (capacity == 0) return 0;
    if (!pending_.empty()) return ReadBuffered(buffer, capacity);
    if (fd_ < 0) ThrowErrno(ENOTCONN);
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, capacity, 0);
        if (n >= 0) {
            RearmQuickAck();
            return static_cast<std::size_t>(n);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        if (errno != EINTR) ThrowLastError();
    }
}

bool TcpConnection::WaitReadable(int timeoutMs) {
    if (!pending_.empty()) return true;
    if (fd_ < 0) ThrowErrno(ENOTCONN);
    const unsigned held = released_;   // see WaitReady
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        if (cancel_.IsSet()) ThrowErrno(ECANCELED);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::clamp<decltype(left)>(left, 0, MsUntilServiceDue(hook_))));
        if (n < 0 && errno != EINTR) ThrowLastError();
        if (n > 0) return true;
        if (Clock::now() >= deadline) return false;
        ServiceWhenDue(hook_);
        if (released_ != held) ThrowErrno(ENOTCONN);
    }
}

std::size_t TcpConnection::ReceiveSome(void* buffer, std::size_t capacity) {
    std::size_t n = Receive(buffer, capacity);
    // The peer closed while we still expect bytes: the same failure as a
    // reset, so callers that test for socket failures treat both alike.
    if (n == 0 && capacity > 0) ThrowErrno(ECONNRESET);
    return n;
}

void TcpConnection::ReceiveExact(void* buffer, std::size_t size) {
    char* at = static_cast<char*>(buffer);
    while (size > 0) {
        std::size_t n = ReceiveSome(at, size);
        at += n;
        size -= n;
    }
}

std::string TcpConnection::ReceiveLine(std::size_t maxLength) {
    for (;;) {
        std::size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > maxLength) ThrowErrno(EMSGSIZE);
            return line;
        }
        if (pending_.size() > maxLength + 1) ThrowErrno(EMSGSIZE);
        char chunk[4096];
        std::string ahead;
        ahead.swap(pending_);   // so Receive reads the socket, not the buffer
        std::size_t n = ReceiveSome(chunk, sizeof chunk);
        pending_ = std::move(ahead);
        pending_.append(chunk, n);
    }
}

void TcpConnection::Close() {
    CloseFd(fd_);
    ++released_;
    pending_.clear();
    silenceBoundMs_ = 0;
}

std::string TcpConnection::LocalAddress() const {
    sockaddr_in a{};
    return LocalEnd(fd_, a) ? AddressText(a) : std::string();
}

int TcpConnection::LocalPort() const {
    sockaddr_in a{};
    return LocalEnd(fd_, a) ? ntohs(a.sin_port) : 0;
}

std::string TcpConnection::PeerAddress() const {
    sockaddr_in a{};
    return PeerEnd(fd_, a) ? AddressText(a) : std::string();
}

int TcpConnection::PeerPort() const {
    sockaddr_in a{};
    return PeerEnd(fd_, a) ? ntohs(a.sin_port) : 0;
}

// ---- TcpListener ----

TcpListener::~TcpListener() { Close(); }

TcpListener::TcpListener(TcpListener&& other) noexcept : fd_(other.fd_), hook_(std::move(other.hook_)) {
    other.fd_ = -1;
    ++other.released_;
}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
        ++other.released_;
        hook_ = std::move(other.hook_);
    }
    return *this;
}

void TcpListener::Listen(const std::string& localAddress, int port) {
    Close();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, localAddress.c_str(), &addr.sin_addr) != 1) ThrowErrno(EADDRNOTAVAIL);
    int fd = NewSocket();
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        int code = errno;
        CloseFd(fd);
        ThrowErrno(code);
    }
    fd_ = fd;
}

std::string TcpListener::Address() const {
    sockaddr_in a{};
    return LocalEnd(fd_, a) ? AddressText(a) : std::string();
}

int TcpListener::Port() const {
    sockaddr_in a{};
    return LocalEnd(fd_, a) ? ntohs(a.sin_port) : 0;
}

TcpConnection TcpListener::Accept() {
    ServiceWhenDue(hook_);   // may close the listener: checked next
    if (fd_ < 0) ThrowErrno(ENOTCONN);
    for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
            ArmDeadPeerProbes(fd);
            return TcpConnection(fd, hook_);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            WaitReady(fd_, POLLIN, hook_, cancel_, released_);
        } else if (errno != EINTR && errno != ECONNABORTED) {
            ThrowLastError();
        }
    }
}

void TcpListener::Close() {
    CloseFd(fd_);
    ++released_;
}

} // namespace mv
