/*
 * Moves the calling thread into a fresh network namespace and back. The constructor keeps a handle
 * to the old namespace, unshares, brings the loopback up and checks that nft runs. The first
 * failure goes into reason_ rather than being thrown. The drop methods build an nft table named
 * mvtest with an input chain, and PassAllPackets deletes it. The destructor returns the thread
 * with setns.
 */
#include "tests/support/network_namespace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mv::test {

namespace {

std::string LastError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool BringLoopbackUp(std::string& reason) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The comma expression stores the reason and then returns false.
    if (fd < 0) return reason = LastError("socket"), false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the current flags and adds IFF_UP, keeping the rest, because a new namespace's
    // loopback starts down.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!up) reason = LastError("bringing up the loopback of a network namespace");
    ::close(fd);
    return up;
}

// nft runs as a child of this thread, so in its namespace.
void Nft(const std::string& commands) {
    // The single quotes make the shell hand the rules to nft as one argument.
    const std::string line = "nft '" + commands + "'";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + line);
}

bool NftWorks(std::string& reason) {
    // Listing the ruleset works as a probe that nft can run and reach the rules in this namespace.
    if (std::system("nft list ruleset >/dev/null 2>&1") == 0) return true;
    reason = "nft is missing or cannot set rules (install nftables: scripts/install-deps.sh)";
    return false;
}

} // namespace

NetworkNamespace::NetworkNamespace() {
    // Opened before the unshare, so the handle still refers to the old namespace. The thread-self
    // path is used because unshare moves only the calling thread.
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0) {
        reason_ = LastError("no network namespaces here (/proc/thread-self/ns/net)");
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        reason_ = LastError("a network namespace of the test's own needs root (unshare)");
        ::close(original_);
        original_ = -1;
        return;
    }
    // nft is checked only once the loopback is up, so reason_ holds the first failure.
    if (BringLoopbackUp(reason_)) NftWorks(reason_);
}

NetworkNamespace::~NetworkNamespace() {
    // A negative handle means the unshare never happened, so there is nothing to go back to.
    if (original_ < 0) return;
    ::setns(original_, CLONE_NEWNET);
    ::close(original_);
}

void NetworkNamespace::DropAllPackets() {
    Nft("add table inet mvtest");
    // With a drop policy on the input hook, every packet arriving on the loopback is discarded.
    Nft("add chain inet mvtest input { type filter hook input priority 0; policy drop; }");
}

void NetworkNamespace::DropAllPacketsBut(int port) {
    const std::string p = std::to_string(port);
    Nft("add table inet mvtest");
    // The drop comes last, so the proxy's own packets never miss a beat.
    Nft("add chain inet mvtest input { type filter hook input priority 0; policy accept; }");
    // Matching both destination and source port lets both directions of the proxy's connections
    // through. The final rule drops everything else.
    Nft("add rule inet mvtest input tcp dport " + p + " accept");
    Nft("add rule inet mvtest input tcp sport " + p + " accept");
    Nft("add rule inet mvtest input drop");
}

// Deleting the table removes its chain and rules with it.
void NetworkNamespace::PassAllPackets() { Nft("delete table inet mvtest"); }

} // namespace mv::test
