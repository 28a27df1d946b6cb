/*
 * Opens a TCP connection to a target, either directly or through a SOCKS proxy described by
 * ProxySettings. ConnectThroughSocks connects to the proxy, marks the connection as going through
 * one and runs a Handshake: SOCKS4 and SOCKS4A send one CONNECT request and read an eight-byte
 * reply, while SOCKS5 first agrees on an authentication method, logs in with user name and
 * password when the proxy picks that, then sends CONNECT. Each refusal or malformed reply throws
 * ESocksError naming the proxy's version, host and port; a name that does not resolve for SOCKS4
 * throws ESocketError.
 */
#include "platform/net/socks.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <vector>

namespace mv {

namespace {

using Bytes = std::vector<uint8_t>;

const char* VersionName(SocksVersion version) {
    switch (version) {
    case SocksVersion::Socks4: return "SOCKS4";
    case SocksVersion::Socks4A: return "SOCKS4A";
    case SocksVersion::Socks5: return "SOCKS5";
    // Any other enum value gets the generic label.
    default: return "SOCKS";
    }
}

// One handshake: the proxy, the target, and the texts of its refusals.
class Handshake {
public:
    // Keeps references to the settings, host and connection, so a Handshake must not outlive them;
    // ConnectThroughSocks uses it only within its own scope.
    Handshake(const ProxySettings& proxy, const std::string& targetHost, int targetPort,
              TcpConnection& connection)
        : proxy_(proxy), host_(targetHost), port_(targetPort), connection_(connection) {}

    void Socks4();
    void Socks5();

private:
    // Messages read as "SOCKS5 proxy <host>:1080: cannot connect to <target>:443: connection
    // refused (reply 5)".
    [[noreturn]] void Fail(const std::string& reason) const {
        throw ESocksError(std::string(VersionName(proxy_.Version)) + " proxy " + proxy_.Host + ":" +
                          std::to_string(proxy_.Port) + ": " + reason);
    }
    std::string Target() const { return host_ + ":" + std::to_string(port_); }

    void Send(const Bytes& bytes) { connection_.SendAll(bytes.data(), bytes.size()); }
    // Exactly n bytes; a proxy that closes the connection in the middle of
    // its reply is a refusal without words, not a broken socket.
    Bytes Read(std::size_t n);
    void Socks5Login();
    void Socks5Connect();

    const ProxySettings& proxy_;
    const std::string& host_;
    int port_;
    TcpConnection& connection_;
};

Bytes Handshake::Read(std::size_t n) {
    Bytes bytes(n);
    std::size_t got = 0;
    while (got < n) {
        // Receive may return fewer bytes than asked, so reading repeats until n bytes arrived; 0
        // means the proxy closed the connection.
        std::size_t r = connection_.Receive(bytes.data() + got, n - got);
        if (r == 0)
            Fail("closed the connection without a complete reply (asked for " + Target() + ")");
        got += r;
    }
    return bytes;
}

void AppendPort(Bytes& bytes, int port) {
    // The port goes in network byte order, high byte first: 8080 (0x1F90) becomes 0x1F, 0x90.
    bytes.push_back(static_cast<uint8_t>(port >> 8));
    bytes.push_back(static_cast<uint8_t>(port & 0xff));
}

bool ParseIPv4(const std::string& host, in_addr& address) {
    // inet_pton gives 1 only for a dotted-decimal IPv4 address; names and IPv6 literals give 0.
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// SOCKS4 carries an address, so a name is resolved here; a name that does
// not resolve fails as it would on a direct connect.
in_addr ResolveIPv4(const std::string& host) {
    in_addr address{};
    if (ParseIPv4(host, address))
        return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // AF_INET only, since SOCKS4 has room for four address bytes; the first result is used.
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found)
        throw ESocketError(EHOSTUNREACH, rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
    // s_addr is already in network order, so its bytes go into the request as they are.
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return address;
}

std::string Socks4Refusal(int code) {
    switch (code) {
    case 91: return "request rejected or failed";
    case 92: return "request rejected because the proxy cannot reach the identd on the client";
    case 93: return "request rejected because the client program and identd report different user ids";
    default: return "unknown reply";
    }
}

void Handshake::Socks4() {
    // VN 4, CD 1 (CONNECT), DSTPORT, DSTIP, USERID, NUL [, host name, NUL]
    Bytes request{4, 1};
    AppendPort(request, port_);
    in_addr address{};
    // Only SOCKS4A with a host that is not an IPv4 literal lets the proxy resolve the name; plain
    // SOCKS4, and SOCKS4A given an address, send four address bytes parsed or resolved here.
    bool sendName = proxy_.Version == SocksVersion::Socks4A && !ParseIPv4(host_, address);
    if (sendName) {
        request.insert(request.end(), {0, 0, 0, 1});  // 0.0.0.x: the name follows
    } else {
        address = ResolveIPv4(host_);
        auto* b = reinterpret_cast<const uint8_t*>(&address.s_addr);
        request.insert(request.end(), b, b + 4);
    }
    // The user id goes as raw bytes ended by NUL; an empty one leaves just the NUL.
    request.insert(request.end(), proxy_.User.begin(), proxy_.User.end());
    request.push_back(0);
    if (sendName) {
        request.insert(request.end(), host_.begin(), host_.end());
        request.push_back(0);
    }
    Send(request);

    // The version byte first: a SOCKS5-only proxy answers with two bytes
    // (05 FF) and waits, so reading all eight would hang.
    Bytes head = Read(2);
    if (head[0] != 0)
        Fail("the reply is not a SOCKS4 reply (version byte " + std::to_string(head[0]) +
             ", expected 0); is it a SOCKS5-only proxy?");
    // The reply is eight bytes, all read before the status is checked, so a refusal leaves no part
    // of it unread.
    Read(6);  // DSTPORT, DSTIP: meaningless for CONNECT
    // 90 means the request was granted; any other code is a refusal, with its own text for 91 to
    // 93.
    if (head[1] != 90)
        Fail("cannot connect to " + Target() + ": " + Socks4Refusal(head[1]) + " (reply " +
             std::to_string(head[1]) + ")");
}

std::string Socks5Refusal(int code) {
    switch (code) {
    case 1: return "general SOCKS server failure";
    case 2: return "connection not allowed by ruleset";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return "unassigned reply code";
    }
}

void Handshake::Socks5() {
    // Method 0 is no authentication and method 2 user name and password; 2 is offered only when
    // Authentication is set.
    Bytes greeting = proxy_.Authentication ? Bytes{5, 2, 0, 2} : Bytes{5, 1, 0};
    Send(greeting);
    Bytes choice = Read(2);
    if (choice[0] != 5)
        Fail("the reply is not a SOCKS5 reply (version byte " + std::to_string(choice[0]) + ", expected 5)");
    // 0xFF means none of the offered methods suits the proxy.
    if (choice[1] == 0xFF)
        Fail(proxy_.Authentication
                 ? std::string("no acceptable authentication method (offered: none, user name and password)")
                 : std::string("no acceptable authentication method (offered: none; the proxy may "
                               "want a user name and password)"));
    // Method 2 counts only when it was offered; the proxy choosing 0 goes straight to CONNECT, and
    // any other choice was never offered.
    if (choice[1] == 2 && proxy_.Authentication)
        Socks5Login();
    else if (choice[1] != 0)
        Fail("chose authentication method " + std::to_string(choice[1]) + ", which was not offered");
    Socks5Connect();
}

void Handshake::Socks5Login() {
    // RFC 1929: VER 1, ULEN, UNAME, PLEN, PASSWD
    if (proxy_.User.empty() || proxy_.User.size() > 255)
        Fail("the user name must be 1 to 255 bytes long");
    if (proxy_.Password.size() > 255)
        Fail("the password must be at most 255 bytes long");
    // ULEN and PLEN are single bytes, which is why both lengths are capped at 255; the password
    // may be empty, the user name not.
    Bytes login{1, static_cast<uint8_t>(proxy_.User.size())};
    login.insert(login.end(), proxy_.User.begin(), proxy_.User.end());
    login.push_back(static_cast<uint8_t>(proxy_.Password.size()));
    login.insert(login.end(), proxy_.Password.begin(), proxy_.Password.end());
    Send(login);
    Bytes status = Read(2);
    // The login reply starts with version 1, not 5; status 0 is success.
    if (status[0] != 1)
        Fail("the login reply is not a user name and password reply (version byte " +
             std::to_string(status[0]) + ", expected 1)");
    if (status[1] != 0)
        Fail("user name or password refused for user \"" + proxy_.User + "\" (status " +
             std::to_string(status[1]) + ")");
}

void Handshake::Socks5Connect() {
    // VER 5, CMD 1 (CONNECT), RSV, ATYP, DST.ADDR, DST.PORT
    Bytes request{5, 1, 0};
    in_addr address{};
    // An IPv4 literal goes as ATYP 1 with four bytes; any other host, IPv6 literals too, goes as
    // ATYP 3, a name for the proxy to resolve, after a one-byte length.
    if (ParseIPv4(host_, address)) {
        request.push_back(1);
        auto* b = reinterpret_cast<const uint8_t*>(&address.s_addr);
        request.insert(request.end(), b, b + 4);
    } else {
        if (host_.empty() || host_.size() > 255)
            Fail("the host name \"" + host_ + "\" must be 1 to 255 bytes long");
        request.push_back(3);
        request.push_back(static_cast<uint8_t>(host_.size()));
        request.insert(request.end(), host_.begin(), host_.end());
    }
    AppendPort(request, port_);
    Send(request);

    Bytes head = Read(4);  // VER, REP, RSV, ATYP
    if (head[0] != 5)
        Fail("the reply is not a SOCKS5 reply (version byte " + std::to_string(head[0]) + ", expected 5)");
    if (head[1] != 0)
        Fail("cannot connect to " + Target() + ": " + Socks5Refusal(head[1]) + " (reply " +
             std::to_string(head[1]) + ")");
    // The bound address has to be taken off the socket, or the target's first bytes would be read
    // as part of it.
    switch (head[3]) {  // BND.ADDR and BND.PORT: read and dropped
    case 1: Read(4 + 2); break;
    // The inner Read fetches the name's length byte first: a 7-byte name then reads 7 + 2 = 9 more
    // bytes.
    case 3: Read(Read(1)[0] + 2); break;
    case 4: Read(16 + 2); break;
    default: Fail("the reply has an unknown address type " + std::to_string(head[3]));
    }
}

} // namespace

TcpConnection ConnectThroughSocks(const ProxySettings& proxy, const std::string& targetHost, int targetPort,
                                  ServiceHook serviceHook) {
    TcpConnection connection(std::move(serviceHook));
    // A disabled proxy means a plain connect, with no port check here.
    if (!proxy.Enabled()) {
        connection.Connect(targetHost, targetPort);
        return connection;
    }
    // Checked before connecting, as AppendPort keeps only the low 16 bits: 70000 would go out as
    // 4464.
    if (targetPort <= 0 || targetPort > 65535)
        throw ESocketError(EINVAL);
    connection.Connect(proxy.Host, proxy.Port);
    // From here on, also while the proxy reaches for the target, nothing
    // the system sees tells whether the far side is still there.
    connection.SetThroughProxy();
    Handshake handshake(proxy, targetHost, targetPort, connection);
    // Socks4 handles both SOCKS4 and SOCKS4A; every version other than Socks5 takes that path.
    if (proxy.Version == SocksVersion::Socks5)
        handshake.Socks5();
    else
        handshake.Socks4();
    // Reached only after the handshake succeeded; each failure threw, and the connection went out
    // of scope with it.
    return connection;
}

} // namespace mv
