// The SOCKS handshake against a scripted fake proxy on 127.0.0.1: every way
// a proxy can refuse or answer wrongly must give a clear error (never a
// hang or a crash), and a granted connection must hand on the target's
// bytes untouched.
#include "platform/net/socks.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace mv {
namespace {

using Bytes = std::string;

// Accepts one client; for each scripted reply waits for a request chunk
// and answers with the reply. Then closes, or with holdOpen waits (at most
// 5 s) for the client to close first, as a proxy that waits for more would.
class FakeProxy {
public:
    // Binds to port 0 on loopback so the system picks a free port, which getsockname reads back.
    // The serving thread starts right away, so a client may connect as soon as the constructor
    // returns.
    FakeProxy(std::vector<Bytes> replies, bool holdOpen) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The replies are moved into the thread; received_ is written only by that thread and read
        // by others only after a join.
        thread_ = std::thread([this, replies = std::move(replies), holdOpen] { Serve(replies, holdOpen); });
    }
    // Joining before closing the listener lets Serve run out its own waits: at most 5 s for a
    // client, 3 s per request chunk and 5 s of silence while holding open.
    ~FakeProxy() {
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }
    // Everything the client sent; valid after the client closed.
    const Bytes& Received() {
        // The join comes first, so received_ is complete and no longer changing. A client that
        // never closes makes this wait until the hold-open loop's 5 s silence limit.
        if (thread_.joinable())
            thread_.join();
        return received_;
    }

private:
    static bool WaitReadable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    // Takes at most one recv of up to 1024 bytes. Bytes read later by the hold-open loop in Serve
    // are not added to received_, so Received holds only what ReadChunk took.
    void ReadChunk(int fd) {
        char buffer[1024];
        // After 3 s without data the scripted reply is still sent, so a client that is waiting
        // before it writes still gets its answer.
        if (!WaitReadable(fd, 3000))
            return;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            received_.append(buffer, static_cast<size_t>(n));
    }
    // An empty reply sends nothing but still consumes one request chunk, so a script of {Bytes()}
    // reads the first request and then closes.
    void Serve(const std::vector<Bytes>& replies, bool holdOpen) {
        if (!WaitReadable(listener_, 5000))
            return;
        int fd = ::accept(listener_, nullptr, nullptr);
        for (const Bytes& reply : replies) {
            ReadChunk(fd);
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        // With holdOpen the socket stays open until the client closes or is silent for 5 s.
        // Without it, the close right after the last reply lets the client meet an early end.
        if (holdOpen) {
            char buffer[1024];
            while (WaitReadable(fd, 5000) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        }
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    Bytes received_;
};

// Lets bytes such as 0 and 0xFF be written inline; each int is cut to a char.
Bytes B(std::initializer_list<int> bytes) {
    Bytes b;
    for (int x : bytes)
        b.push_back(static_cast<char>(x));
    return b;
}

const Bytes kSocks5NoAuth = B({5, 0});
// Where a request case ends on kSocks5Granted, the target's greeting follows these bytes directly,
// so the client must read exactly this reply and nothing more.
const Bytes kSocks5Granted = B({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x00});

// Credentials are always filled in but matter only when authentication is true; the password is a
// marker that SocksRefusal searches for in every error text.
ProxySettings Proxy(SocksVersion version, int port, bool authentication = false) {
    ProxySettings p;
    p.Version = version;
    p.Host = "127.0.0.1";
    p.Port = port;
    p.Authentication = authentication;
    p.User = "proxy-user";
    p.Password = "proxy-s3cret";
    return p;
}

struct RefusalCase {
    std::string title;
    SocksVersion version;
    bool authentication;
    std::vector<Bytes> replies;
    bool holdOpen;
    // A substring, matched with find, not the whole message.
    std::string expected;  // part of the error text
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.title; }

class SocksRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Each case checks three things: the expected part, the proxy's host:port, and that the password
// is absent even in the cases with a login.
TEST_P(SocksRefusal, GivesAClearErrorWithoutThePassword) {
    const RefusalCase& c = GetParam();
    FakeProxy fake(c.replies, c.holdOpen);
    try {
        ConnectThroughSocks(Proxy(c.version, fake.Port(), c.authentication), "127.0.0.1", 21, nullptr);
        FAIL() << "the handshake succeeded";
    } catch (const ESocksError& e) {
        EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(fake.Port())), std::string::npos)
            << "names the proxy: " << e.what();
        EXPECT_EQ(std::string(e.what()).find("proxy-s3cret"), std::string::npos) << e.what();
    }
}

std::vector<RefusalCase> RefusalCases() {
    // In ClosedInTheMiddleOfTheReply the proxy sends 3 bytes of a reply and closes, and in
    // ClosedWithoutAnyReply it sends nothing; both must end in an error, not a wait.
    // Socks4AnsweredBySocks5Proxy holds open, so it would hang if the client waited for a longer
    // reply than the two bytes it got. Socks5LoginRefused shows the user name may be quoted while
    // the password never is.
    std::vector<RefusalCase> cases = {
        {"Socks4Rejected", SocksVersion::Socks4, false, {B({0, 91, 0, 0, 0, 0, 0, 0})}, false,
         "cannot connect to 127.0.0.1:21: request rejected or failed (reply 91)"},
        {"Socks4NoIdentd", SocksVersion::Socks4, false, {B({0, 92, 0, 0, 0, 0, 0, 0})}, false,
         "cannot reach the identd on the client (reply 92)"},
        {"Socks4IdentdMismatch", SocksVersion::Socks4A, false, {B({0, 93, 0, 0, 0, 0, 0, 0})}, false,
         "report different user ids (reply 93)"},
        // A SOCKS5-only proxy answers a SOCKS4 request with two bytes and waits.
        {"Socks4AnsweredBySocks5Proxy", SocksVersion::Socks4, false, {B({5, 0xFF})}, true,
         "not a SOCKS4 reply (version byte 5, expected 0)"},
        {"Socks5NoAcceptableMethod", SocksVersion::Socks5, false, {B({5, 0xFF})}, false,
         "no acceptable authentication method"},
        {"Socks5NoAcceptableMethodWithLogin", SocksVersion::Socks5, true, {B({5, 0xFF})}, false,
         "no acceptable authentication method"},
        {"Socks5WrongVersion", SocksVersion::Socks5, false, {B({4, 0})}, false,
         "not a SOCKS5 reply (version byte 4, expected 5)"},
        {"Socks5MethodNotOffered", SocksVersion::Socks5, false, {B({5, 2})}, false,
         "method 2, which was not offered"},
        {"Socks5LoginRefused", SocksVersion::Socks5, true, {B({5, 2}), B({1, 1})}, false,
         "user name or password refused for user \"proxy-user\" (status 1)"},
        {"Socks5LoginReplyWrongVersion", SocksVersion::Socks5, true, {B({5, 2}), B({5, 0})}, false,
         "not a user name and password reply (version byte 5, expected 1)"},
        {"Socks5ConnectReplyWrongVersion", SocksVersion::Socks5, false, {kSocks5NoAuth, B({0, 90, 0, 0})},
         false, "not a SOCKS5 reply (version byte 0, expected 5)"},
        {"Socks5UnknownAddressType", SocksVersion::Socks5, false,
         {kSocks5NoAuth, B({5, 0, 0, 9, 1, 2, 3, 4, 5, 6})}, false, "unknown address type 9"},
        {"ClosedInTheMiddleOfTheReply", SocksVersion::Socks5, false, {kSocks5NoAuth, B({5, 0, 0})}, false,
         "closed the connection without a complete reply (asked for 127.0.0.1:21)"},
        {"ClosedWithoutAnyReply", SocksVersion::Socks4A, false, {Bytes()}, false,
         "closed the connection without a complete reply"},
    };
    // Index 0 is empty so that rfc1928[rep] lines up with reply codes 1 to 8; code 9 has no entry
    // and expects "unassigned reply code".
    const char* rfc1928[] = {"", "general SOCKS server failure", "connection not allowed by ruleset",
                             "network unreachable", "host unreachable", "connection refused", "TTL expired",
                             "command not supported", "address type not supported"};
    // Each reply differs only in its second byte, so only the reply code changes between cases.
    for (int rep = 1; rep <= 9; ++rep) {
        cases.push_back({"Socks5Reply" + std::to_string(rep), SocksVersion::Socks5, false,
                         {kSocks5NoAuth, B({5, rep, 0, 1, 0, 0, 0, 0, 0, 0})}, false,
                         "cannot connect to 127.0.0.1:21: " +
                             std::string(rep <= 8 ? rfc1928[rep] : "unassigned reply code") + " (reply " +
                             std::to_string(rep) + ")"});
    }
    return cases;
}

// The title becomes the test's name, so each must be unique and usable as a test name.
INSTANTIATE_TEST_SUITE_P(Replies, SocksRefusal, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& info) { return info.param.title; });

// What the client sends, byte for byte, and that the target's first bytes
// after the proxy's reply reach the caller.
struct RequestCase {
    const char* title;
    SocksVersion version;
    bool authentication;
    const char* target;
    std::vector<Bytes> replies;
    // Everything the client sends in order, greeting through connect request, compared byte for
    // byte.
    Bytes expectedRequest;
};

void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.title; }

class SocksRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(SocksRequest, SendsTheProtocolsBytesAndHandsOnTheStream) {
    const RequestCase& c = GetParam();
    std::vector<Bytes> replies = c.replies;
    // Appending the greeting to the last reply sends it in the same send call as the grant, so a
    // client that reads past its reply would swallow the start of the greeting.
    replies.back() += "220 ready\r\n";  // the target's greeting right behind the grant
    FakeProxy fake(replies, true);
    {
        // Port 0x0415 appears in the expected requests as the bytes 4 and 0x15, high byte first.
        TcpConnection connection =
            ConnectThroughSocks(Proxy(c.version, fake.Port(), c.authentication), c.target, 0x0415, nullptr);
        EXPECT_EQ(connection.ReceiveLine(), "220 ready");
    }
    // The connection was closed at the end of the block above, which ends the fake proxy's
    // hold-open loop so that Received can return.
    EXPECT_EQ(fake.Received(), c.expectedRequest);
}

// kUser is 10 bytes and kPassword 12, the lengths the Socks5Login request places before each.
const Bytes kUser = "proxy-user";
const Bytes kPassword = "proxy-s3cret";

INSTANTIATE_TEST_SUITE_P(
    Handshakes, SocksRequest,
    ::testing::Values(
        RequestCase{"Socks4Address", SocksVersion::Socks4, false, "127.0.0.1", {B({0, 90, 0, 0, 0, 0, 0, 0})},
                    B({4, 1, 4, 0x15, 127, 0, 0, 1}) + kUser + B({0})},
        RequestCase{"Socks4ResolvesTheName", SocksVersion::Socks4, false, "localhost",
                    {B({0, 90, 0, 0, 0, 0, 0, 0})}, B({4, 1, 4, 0x15, 127, 0, 0, 1}) + kUser + B({0})},
        RequestCase{"Socks4APassesTheName", SocksVersion::Socks4A, false, "localhost",
                    {B({0, 90, 0, 0, 0, 0, 0, 0})},
                    B({4, 1, 4, 0x15, 0, 0, 0, 1}) + kUser + B({0}) + "localhost" + B({0})},
        RequestCase{"Socks4AAddressAsSocks4", SocksVersion::Socks4A, false, "127.0.0.1",
                    {B({0, 90, 0, 0, 0, 0, 0, 0})}, B({4, 1, 4, 0x15, 127, 0, 0, 1}) + kUser + B({0})},
        RequestCase{"Socks5Address", SocksVersion::Socks5, false, "127.0.0.1", {kSocks5NoAuth, kSocks5Granted},
                    B({5, 1, 0}) + B({5, 1, 0, 1, 127, 0, 0, 1, 4, 0x15})},
        RequestCase{"Socks5NameAndDomainReply", SocksVersion::Socks5, false, "localhost",
                    {kSocks5NoAuth, B({5, 0, 0, 3, 4}) + "host" + B({0, 21})},
                    B({5, 1, 0}) + B({5, 1, 0, 3, 9}) + "localhost" + B({4, 0x15})},
        RequestCase{"Socks5IPv6Reply", SocksVersion::Socks5, false, "127.0.0.1",
                    {kSocks5NoAuth, B({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 21})},
                    B({5, 1, 0}) + B({5, 1, 0, 1, 127, 0, 0, 1, 4, 0x15})},
        RequestCase{"Socks5Login", SocksVersion::Socks5, true, "127.0.0.1",
                    {B({5, 2}), B({1, 0}), kSocks5Granted},
                    B({5, 2, 0, 2}) + B({1, 10}) + kUser + B({12}) + kPassword +
                        B({5, 1, 0, 1, 127, 0, 0, 1, 4, 0x15})},
        // With a login configured the proxy may still choose none: no password is sent then.
        RequestCase{"Socks5LoginNotWanted", SocksVersion::Socks5, true, "127.0.0.1",
                    {kSocks5NoAuth, kSocks5Granted},
                    B({5, 2, 0, 2}) + B({5, 1, 0, 1, 127, 0, 0, 1, 4, 0x15})}),
    [](const auto& info) { return std::string(info.param.title); });

// A default ProxySettings means no proxy, so the connection goes straight to the fake server, used
// here only as a listener that records what arrives.
TEST(SocksSettings, WithoutAProxyConnectsDirectly) {
    // With {Bytes()} it reads one chunk and then closes.
    FakeProxy target({Bytes()}, false);
    ProxySettings none;
    TcpConnection connection = ConnectThroughSocks(none, "127.0.0.1", target.Port(), nullptr);
    EXPECT_FALSE(connection.ThroughProxy());   // the system's probes see the server itself
    connection.SendAll("x");
    EXPECT_EQ(target.Received(), "x");
}

// The proxy's answers to the system's probes say nothing of the target
// beyond it: a connection through it bounds its own waits, from the
// handshake on (a proxy still reaching for the target) to its last byte.
TEST(SocksSettings, ThroughAProxyTheHandshakeAndTheStreamBoundTheirWaits) {
    // The timing is process-wide, so it is saved here and put back at the end for later tests.
    const DeadPeerTiming saved = CurrentDeadPeerTiming();
    DeadPeerTiming t = saved;
    // One second of proxy silence keeps the timed-out case short.
    t.ProxySilenceSeconds = 1;
    SetDeadPeerTiming(t);
    {
        FakeProxy granting({kSocks5NoAuth, kSocks5Granted}, true);
        TcpConnection connection = ConnectThroughSocks(Proxy(SocksVersion::Socks5, granting.Port()), "127.0.0.1", 21, nullptr);
        EXPECT_TRUE(connection.ThroughProxy());
    }
    // The proxy answers the greeting but never the connect request, and holdOpen keeps it silent
    // rather than closed, so only the silence limit can end the handshake.
    FakeProxy neverConnecting({kSocks5NoAuth}, true);   // takes the request, never answers it
    try {
        ConnectThroughSocks(Proxy(SocksVersion::Socks5, neverConnecting.Port()), "127.0.0.1", 21, nullptr);
        ADD_FAILURE() << "the handshake succeeded";
    } catch (const ESocketError& e) {
        // 110 is ETIMEDOUT on Linux, shown in the socket error form with its system text.
        EXPECT_EQ(std::string(e.what()), "Socket Error # 110\r\nConnection timed out");
    }
    SetDeadPeerTiming(saved);
}

// A port of 127.0.0.1 that nothing listens on.
int ClosedPort() {
    // Binding to port 0 and closing at once yields a port that nothing listens on when the test
    // connects.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(SocksSettings, AnUnreachableProxyIsASocketError) {
    int port = ClosedPort();
    try {
        ConnectThroughSocks(Proxy(SocksVersion::Socks5, port), "127.0.0.1", 21, nullptr);
        FAIL() << "connected to a closed port";
    } catch (const ESocketError& e) {
        // rfind with position 0 checks only that the text starts with the prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Socket Error # ", 0), 0u) << e.what();
    }
}

} // namespace
} // namespace mv
