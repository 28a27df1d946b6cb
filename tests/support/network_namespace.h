#pragma once
// The calling thread in a network namespace of its own, loopback up and
// nothing else, for the scope of the object: the sockets it opens and the
// processes it starts from then on (a private FTP server, a proxy, the
// client) live there, so a test may drop their packets with nft without
// touching the rest of the machine. Needs root and nft.
//
//   mv::test::NetworkNamespace ns;
//   if (!ns.Available()) GTEST_SKIP() << ns.Reason();
//   ns.DropAllPackets();   // a peer that vanished without a word
//   ns.DropAllPacketsBut(1080);   // one beyond a proxy on port 1080
//   ns.PassAllPackets();

#include <string>

namespace mv::test {

class NetworkNamespace {
public:
    NetworkNamespace();
    ~NetworkNamespace();   // the thread goes back into the namespace it had
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool Available() const { return reason_.empty(); }
    // Why there is none: a line for the test's skip message.
    const std::string& Reason() const { return reason_; }

    // Every packet on the namespace's loopback is dropped from now on (no
    // reset, no ICMP: the peers simply hear nothing), until PassAllPackets.
    void DropAllPackets();
    // As DropAllPackets, but TCP to and from `port` still passes: a proxy
    // listening there stays reachable while the server beyond it vanishes.
    void DropAllPacketsBut(int port);
    void PassAllPackets();

private:
    int original_ = -1;   // the thread's namespace before
    std::string reason_;
};

} // namespace mv::test
