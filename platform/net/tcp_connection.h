#pragma once
// A small blocking TCP stream over POSIX sockets (IPv4). Every blocking
// call (connect, accept, send, receive) runs the service hook whenever 50 ms
// have passed since the hook last ran on this thread, whether the call waits
// or data keeps flowing (the window uses it to service its event queue, so
// timers and repaints run inside a transfer), and a waiting call checks the
// cancel flag at least every 50 ms. Without a hook the calls simply block.
//
// Every failure raises ESocketError, whose text is "Socket Error # <errno>",
// CR LF and the system's text for that number.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mv {

using ServiceHook = std::function<void()>;

class ESocketError : public std::runtime_error {
public:
    explicit ESocketError(int code);
    ESocketError(int code, const std::string& systemText);
    int Code() const { return code_; }
    // True for the error that Cancel() makes a waiting call raise.
    bool Cancelled() const;

private:
    int code_;
};

// "Socket Error # <code>" + CR LF + systemText.
std::string SocketErrorText(int code, const std::string& systemText);

// The connection's stop switch: shared by the connection and whoever may
// want to cancel it while a call blocks (the hook, another object).
class CancelFlag {
public:
    void Set() { set_.store(true); }
    void Clear() { set_.store(false); }
    bool IsSet() const { return set_.load(); }

private:
    std::atomic<bool> set_{false};
};

// The first IPv4 address of a host name, or the dotted address itself.
std::string ResolveIPv4(const std::string& host);

// How a connection finds a peer that has gone without a word (its host
// died, or a firewall or NAT on the way forgot the connection): after Idle
// seconds of silence the system probes the peer every Interval seconds, and
// a peer that answers none of Probes probes, or that acknowledges none of
// our bytes for as long (Bound()), fails the waiting call with ETIMEDOUT's
// text. A live peer answers the probes however long it takes to reply, so
// a slow server is still waited for. Tests shorten the times.
//
// Through a proxy the probes reach only the proxy, which stays there when
// the server beyond it is gone; such a connection bounds its waits itself
// (TcpConnection::SetThroughProxy): ProxySilenceSeconds without a sign of
// life fail the wait as a dead peer does.
struct DeadPeerTiming {
    int IdleSeconds = 60;
    int IntervalSeconds = 10;
    int Probes = 6;
    int ProxySilenceSeconds = 600;
    int BoundSeconds() const { return IdleSeconds + Probes * IntervalSeconds; }
};
// For the connections opened or accepted from now on, in every thread.
void SetDeadPeerTiming(const DeadPeerTiming& timing);
DeadPeerTiming CurrentDeadPeerTiming();

class TcpConnection {
public:
    TcpConnection() = default;
    explicit TcpConnection(ServiceHook hook) : hook_(std::move(hook)) {}
    ~TcpConnection();
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    void SetServiceHook(ServiceHook hook) { hook_ = std::move(hook); }
    const ServiceHook& Hook() const { return hook_; }

    // For a command-and-reply stream: every read acknowledges at once
    // instead of waiting for data to ride along. Against a peer that leaves
    // Nagle's algorithm on, a delayed ACK of one reply would otherwise hold
    // back the next (40 ms and more per command). Linux clears the switch
    // after a while, so it is set again after each read.
    void SetQuickAck(bool on);

    // Resolves host (a name or a dotted IPv4 address) and connects to the
    // first IPv4 address that accepts. Closes a connection that was open.
    void Connect(const std::string& host, int port);
    bool IsOpen() const { return fd_ >= 0; }

    // The connection runs through a proxy (ConnectThroughSocks marks it,
    // before its handshake). The probes and the acknowledgement check see
    // only the proxy, which keeps answering when the server beyond it is
    // gone, so every wait of this connection watches for itself: a wait in
    // which no byte arrives and no byte of ours leaves the send queue (the
    // proxy took it, and so the far side took what the proxy held) for
    // ProxySilenceSeconds (see DeadPeerTiming, read now) fails with
    // ETIMEDOUT's text, as a dead peer does. Every such sign of life starts
    // the bound anew, so a slow server is waited for.
    void SetThroughProxy();
    bool ThroughProxy() const { return silenceBoundMs_ > 0; }

    void SendAll(std::string_view data);
    void SendAll(const void* data, std::size_t size);
    // Waits (servicing) until the peer has acknowledged every byte sent:
    // through a proxy, the end of an upload, whose bytes may otherwise
    // still sit in the send queue, unwatched, while the reply is awaited.
    void WaitSent();

    // Up to capacity bytes, at least one; 0 only when the peer closed its
    // side in order (the normal end of a data stream).
    std::size_t Receive(void* buffer, std::size_t capacity);
    // Without waiting: the bytes already there (at least one), 0 when the
    // peer has closed, nothing when no byte is waiting.
    std::optional<std::size_t> TryReceive(void* buffer, std::size_t capacity);
    // Waits up to timeoutMs (servicing) until a byte can be read or the peer
    // closed; false when the time ran out.
    bool WaitReadable(int timeoutMs);
    // As Receive, but a closed peer is an error (ECONNRESET's text).
    std::size_t ReceiveSome(void* buffer, std::size_t capacity);
    // Exactly size bytes; a peer that closes before is an error.
    void ReceiveExact(void* buffer, std::size_t size);
    // One line up to and without its LF (a CR before it is dropped too).
    // A line longer than maxLength bytes is an error (EMSGSIZE's text).
    std::string ReceiveLine(std::size_t maxLength = 8192);

    // Closes at once; unread data and a blocked peer do not delay it. A call
    // of this connection that is waiting further up the stack (Close() ran
    // from the service hook) ends with ENOTCONN's text.
    void Close();

    // Dotted IPv4 address and port of either end; empty / 0 when closed.
    std::string LocalAddress() const;
    int LocalPort() const;
    std::string PeerAddress() const;
    int PeerPort() const;

    // Makes the call that waits now (or the next one) fail with ECANCELED's
    // text at its next 50 ms tick. Clear it before using the connection again.
    CancelFlag& Cancel() { return cancel_; }

private:
    friend class TcpListener;
    TcpConnection(int fd, ServiceHook hook) : fd_(fd), hook_(std::move(hook)) {}
    // Waits until the socket is ready for `events`, servicing every 50 ms.
    void WaitFor(short events);
    std::size_t ReadBuffered(void* buffer, std::size_t capacity);
    void RearmQuickAck();

    int fd_ = -1;
    // Counts every Close() and move-away: a wait that sees it move knows its
    // descriptor number is no longer ours (see WaitReady).
    unsigned released_ = 0;
    ServiceHook hook_;
    CancelFlag cancel_;
    std::string pending_;   // bytes read ahead by ReceiveLine
    bool quickAck_ = false;
    int silenceBoundMs_ = 0;   // through a proxy: see SetThroughProxy
};

// A listening socket for the active-mode data connection: bound to a given
// local address (the control connection's) on a port the system picks.
class TcpListener {
public:
    TcpListener() = default;
    explicit TcpListener(ServiceHook hook) : hook_(std::move(hook)) {}
    ~TcpListener();
    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    void SetServiceHook(ServiceHook hook) { hook_ = std::move(hook); }

    // port 0: any free port.
    void Listen(const std::string& localAddress, int port = 0);
    bool IsOpen() const { return fd_ >= 0; }
    std::string Address() const;
    int Port() const;

    // Waits for one peer (servicing every 50 ms); the connection it returns
    // uses the listener's hook.
    TcpConnection Accept();
    void Close();

    CancelFlag& Cancel() { return cancel_; }

private:
    int fd_ = -1;
    unsigned released_ = 0;   // as TcpConnection's
    ServiceHook hook_;
    CancelFlag cancel_;
};

} // namespace mv
