#pragma once
// A TCP connection through a SOCKS proxy: SOCKS 4, 4A (the proxy resolves
// the target name) and 5 (RFC 1928), with the user name and password login
// of RFC 1929. The handshake runs on a plain TcpConnection to the proxy and
// is never traced (it may carry the proxy password).

#include "platform/net/tcp_connection.h"

#include <stdexcept>
#include <string>

namespace mv {

// A refusal by the proxy, or a reply that is not the protocol's; the text
// names the proxy, the target and the reason in the words of the reply code.
class ESocksError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SocksVersion { None, Socks4, Socks4A, Socks5 };

struct ProxySettings {
    SocksVersion Version = SocksVersion::None;
    std::string Host;
    int Port = 1080;
    bool Authentication = false;   // RFC 1929 user name and password (SOCKS 5)
    std::string User;              // also the SOCKS 4 user id
    std::string Password;

    bool Enabled() const { return Version != SocksVersion::None; }
};

// Connects to the proxy, asks it for targetHost:targetPort and returns the
// connection once the proxy has granted it, ready for the target's protocol.
// The hook is the connection's service hook (see TcpConnection); the
// connection is marked as one through a proxy (SetThroughProxy) before the
// handshake, so a proxy that never answers is bounded too. Failures
// raise ESocketError (the proxy's own connect failure, a broken socket) or
// ESocksError with the proxy's refusal. Without a proxy (Version None) it
// connects directly.
//
// SOCKS 4 resolves a target name here (the protocol carries only an IPv4
// address); SOCKS 4A and 5 pass a name on for the proxy to resolve. SOCKS 5
// with Authentication offers "no authentication" and "user name and
// password" and lets the proxy choose; without it, only the first.
TcpConnection ConnectThroughSocks(const ProxySettings& proxy, const std::string& targetHost, int targetPort,
                                  ServiceHook serviceHook);

} // namespace mv
