#pragma once
// A TCP connection through a SOCKS proxy: SOCKS 4, 4A (the proxy resolves
// the target name) and 5 (RFC 1928), with the user name and password login
// of RFC 1929. The handshake runs on a plain TcpConnection to the proxy and
// is never traced (it may carry the proxy password).

#include "platform/net/tcp_connection.h"

#include <string>

namespace mv {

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
// The hook is the connection's service hook (see TcpConnection). Failures
// raise ESocketError (the proxy's own connect failure) or a runtime_error
// with the proxy's refusal.
TcpConnection ConnectThroughSocks(const ProxySettings& proxy, const std::string& targetHost, int targetPort,
                                  ServiceHook serviceHook);

} // namespace mv
