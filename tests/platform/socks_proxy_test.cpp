// The SOCKS layer against the real loopback proxies (dante, microsocks,
// ssh -D): every version the proxies speak reaches the FTP server's
// greeting, and their real refusals read as what happened.
#include "platform/net/socks.h"
#include "tests/support/services.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mv {
namespace {

using test::TestServices;

// Each enumerator picks one loopback proxy whose port TestServices() reports; the Auth variants
// are the instances that demand a user name and password, as the refusal table shows.
enum class Proxy { Dante, DanteAuth, Microsocks, MicrosocksAuth, SshD };

// Looks the port up in the shared TestServices() record; every enumerator has its case, so the
// final return 0 is reached only for a value outside the enum.
int PortOf(Proxy proxy) {
    const auto& s = TestServices();
    switch (proxy) {
    case Proxy::Dante: return s.dantePort;
    case Proxy::DanteAuth: return s.danteAuthPort;
    case Proxy::Microsocks: return s.microsocksPort;
    case Proxy::MicrosocksAuth: return s.microsocksAuthPort;
    case Proxy::SshD: return s.sshSocksPort;
    }
    return 0;
}

// Builds the settings for one case against a proxy on 127.0.0.1. The user always comes from the
// services, while the password defaults to theirs and can be overridden, so refusal cases can send
// a wrong one. The default argument is evaluated at each call.
ProxySettings Settings(Proxy proxy, SocksVersion version, bool authentication,
                       const std::string& password = TestServices().proxyPassword) {
    ProxySettings p;
    p.Version = version;
    p.Host = "127.0.0.1";
    p.Port = PortOf(proxy);
    p.Authentication = authentication;
    p.User = TestServices().proxyUser;
    p.Password = password;
    return p;
}

// One row of the grant table. title becomes the generated test's name through the name generator
// lambda, so it must stay unique and made only of letters and digits.
struct GrantCase {
    std::string title;
    Proxy proxy;
    SocksVersion version;
    bool authentication;
    std::string target;  // the FTP server's host as the client names it
};

// gtest finds PrintTo by argument type when it prints a parameter; printing the title gives the
// case name in failure output instead of a byte dump of the struct.
void PrintTo(const GrantCase& c, std::ostream* out) { *out << c.title; }

class ServersSocksGrant : public ::testing::TestWithParam<GrantCase> {};

// Passes only if the handshake is granted and the tunnel then carries the FTP server's first line
// unchanged; a refusal throws out of ConnectThroughSocks and fails the test.
TEST_P(ServersSocksGrant, ReachesTheFtpGreeting) {
    const GrantCase& c = GetParam();
    TcpConnection connection = ConnectThroughSocks(Settings(c.proxy, c.version, c.authentication), c.target,
                                                   TestServices().pyftpd.port, nullptr);
    EXPECT_EQ(connection.ReceiveLine(), "220 pyftpdlib test server ready.");
}

// A SOCKS4 request carries only an IPv4 address, so "localhost" under Socks4 must be resolved by
// the client before the request, while Socks4A and Socks5 can hand the name to the proxy.
// DanteSocks5LoginOfferedNotWanted offers a login to a proxy that needs none and must still be
// granted.
INSTANTIATE_TEST_SUITE_P(
    Proxies, ServersSocksGrant,
    ::testing::Values(GrantCase{"DanteSocks4", Proxy::Dante, SocksVersion::Socks4, false, "127.0.0.1"},
                      GrantCase{"DanteSocks4ResolvedHere", Proxy::Dante, SocksVersion::Socks4, false, "localhost"},
                      GrantCase{"DanteSocks5", Proxy::Dante, SocksVersion::Socks5, false, "127.0.0.1"},
                      GrantCase{"DanteSocks5Name", Proxy::Dante, SocksVersion::Socks5, false, "localhost"},
                      GrantCase{"DanteSocks5LoginOfferedNotWanted", Proxy::Dante, SocksVersion::Socks5, true,
                                "127.0.0.1"},
                      GrantCase{"DanteAuthSocks5Login", Proxy::DanteAuth, SocksVersion::Socks5, true, "127.0.0.1"},
                      GrantCase{"MicrosocksSocks5", Proxy::Microsocks, SocksVersion::Socks5, false, "127.0.0.1"},
                      GrantCase{"MicrosocksAuthSocks5Login", Proxy::MicrosocksAuth, SocksVersion::Socks5, true,
                                "127.0.0.1"},
                      GrantCase{"SshSocks4", Proxy::SshD, SocksVersion::Socks4, false, "127.0.0.1"},
                      GrantCase{"SshSocks4AName", Proxy::SshD, SocksVersion::Socks4A, false, "localhost"},
                      GrantCase{"SshSocks4AAddress", Proxy::SshD, SocksVersion::Socks4A, false, "127.0.0.1"},
                      GrantCase{"SshSocks5Name", Proxy::SshD, SocksVersion::Socks5, false, "localhost"}),
    [](const auto& info) { return info.param.title; });

// Binds a loopback socket to port 0 so the kernel picks a free port, reads the number back and
// closes the socket without listening, so the proxy's connect to that port finds no listener.
int ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // getsockname takes the length in and writes it back, and it reports the port in network byte
    // order, hence the ntohs below.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Every row carries a nonempty password, even when no login is offered ("unused-pw"), so the check
// that the error text never quotes it has something to look for.
struct RefusalCase {
    std::string title;
    Proxy proxy;
    SocksVersion version;
    bool authentication;
    std::string password;
    std::string target;
    bool closedTarget;     // ask for a port nothing listens on
    std::string expected;  // part of the error text
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.title; }

class ServersSocksRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Each row must end in ESocksError: a grant reaches FAIL, and any other exception escapes and
// fails the test.
TEST_P(ServersSocksRefusal, SaysWhatTheProxyRefused) {
    const RefusalCase& c = GetParam();
    // With closedTarget the handshake itself succeeds, and the refusal comes from the proxy's
    // reply to its own failed connect.
    int port = c.closedTarget ? ClosedPort() : TestServices().pyftpd.port;
    try {
        ConnectThroughSocks(Settings(c.proxy, c.version, c.authentication, c.password), c.target, port, nullptr);
        FAIL() << "the proxy granted the connection";
    } catch (const ESocksError& e) {
        std::string text = e.what();
        // The whole message is streamed, so a mismatch shows what the proxy's refusal actually
        // read as.
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        // The error text must never contain the password that was sent, whether it was wrong,
        // right or never offered.
        EXPECT_EQ(text.find(c.password), std::string::npos) << text;
    }
}

// A closed target reads as "connection refused" under Socks5 but only as the general rejection
// under Socks4. Under SshD it reads as a connection dropped before a complete reply.
INSTANTIATE_TEST_SUITE_P(
    Proxies, ServersSocksRefusal,
    ::testing::Values(
        RefusalCase{"DanteAuthWithoutLogin", Proxy::DanteAuth, SocksVersion::Socks5, false, "unused-pw",
                    "127.0.0.1", false, "no acceptable authentication method"},
        RefusalCase{"DanteAuthWrongPassword", Proxy::DanteAuth, SocksVersion::Socks5, true, "wrong-pw",
                    "127.0.0.1", false, "user name or password refused for user \"proxytest\""},
        RefusalCase{"DanteAuthSocks4", Proxy::DanteAuth, SocksVersion::Socks4, false, "unused-pw", "127.0.0.1",
                    false, "request rejected or failed (reply 91)"},
        RefusalCase{"MicrosocksAuthWrongPassword", Proxy::MicrosocksAuth, SocksVersion::Socks5, true, "wrong-pw",
                    "127.0.0.1", false, "user name or password refused"},
        RefusalCase{"MicrosocksSpeaksNoSocks4", Proxy::Microsocks, SocksVersion::Socks4, false, "unused-pw",
                    "127.0.0.1", false, "not a SOCKS4 reply (version byte 5, expected 0)"},
        RefusalCase{"DanteHasNoSocks4A", Proxy::Dante, SocksVersion::Socks4A, false, "unused-pw", "localhost",
                    false, "(reply 91)"},
        RefusalCase{"DanteClosedTarget", Proxy::Dante, SocksVersion::Socks5, false, "unused-pw", "127.0.0.1",
                    true, "connection refused (reply 5)"},
        RefusalCase{"DanteSocks4ClosedTarget", Proxy::Dante, SocksVersion::Socks4, false, "unused-pw",
                    "127.0.0.1", true, "(reply 91)"},
        RefusalCase{"MicrosocksClosedTarget", Proxy::Microsocks, SocksVersion::Socks5, false, "unused-pw",
                    "127.0.0.1", true, "connection refused (reply 5)"},
        RefusalCase{"SshClosedTarget", Proxy::SshD, SocksVersion::Socks5, false, "unused-pw", "127.0.0.1", true,
                    "closed the connection without a complete reply"}),
    [](const auto& info) { return info.param.title; });

} // namespace
} // namespace mv
