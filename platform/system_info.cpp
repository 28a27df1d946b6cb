/*
 * Reads the kernel release into version numbers and a trailing text, and picks this host's IPv4
 * address. The host name's resolved addresses come first, then the connection's address, then the
 * addresses of interfaces that are up. Loopback addresses are passed over wherever another address
 * exists.
 */
#include "platform/system_info.h"

#include <arpa/inet.h>
#include <cctype>
#include <climits>
#include <memory>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <stdexcept>
#include <sys/utsname.h>
#include <unistd.h>

namespace mv {

// E.g. "5.15.0-91-generic" gives 5, 15 and 0, skips the "-" and keeps "91-generic"; "6.1" gives 6
// and 1 with an empty text. A release not starting with a digit leaves the numbers as
// SystemVersion sets them and becomes the whole text.
SystemVersion ParseKernelRelease(const std::string& release) {
    SystemVersion v;
    int* parts[] = {&v.major, &v.minor, &v.build};
    std::size_t i = 0;
    for (int* part : parts) {
        if (i >= release.size() || !std::isdigit(static_cast<unsigned char>(release[i]))) break;
        long long n = 0;
        // Accumulation stops before n can pass INT_MAX; any digits left then start the trailing
        // text.
        while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i])) && n < INT_MAX / 10)
            n = n * 10 + (release[i++] - '0');
        *part = static_cast<int>(n);
        if (i < release.size() && release[i] == '.' && part != &v.build) ++i;
        else break;
    }
    if (i < release.size() && (release[i] == '-' || release[i] == '+' || release[i] == '.')) ++i;
    v.csdVersion = release.substr(std::min(i, release.size()));
    return v;
}

SystemVersion ReadSystemVersion() {
    utsname names {};
    // A failed uname yields a default SystemVersion.
    if (uname(&names) != 0) return {};
    return ParseKernelRelease(names.release);
}

namespace {

std::string Dotted(const sockaddr* address) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
}

std::string HostName() {
    char host[256] = "";
    // One byte is held back, so the zero-filled buffer stays terminated even when the name is cut.
    if (gethostname(host, sizeof host - 1) != 0) throw std::runtime_error("The local IP address cannot be read");
    return host;
}

// None for a name that no hosts file or name server knows.
std::vector<std::string> HostNameAddresses(const std::string& host) {
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
    // Frees the list on every exit, including a throwing push_back.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, &freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) addresses.push_back(Dotted(a->ai_addr));
    return addresses;
}

// IPv4 addresses of the interfaces that are up, the loopback left out.
std::vector<std::string> InterfaceAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        addresses.push_back(Dotted(i->ifa_addr));
    }
    freeifaddrs(list);
    return addresses;
}

} // namespace

bool IsLoopbackAddress(const std::string& address) {
    in_addr a {};
    return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::string ChooseLocalIpAddress(const std::vector<std::string>& nameAddresses,
                                 const std::string& connectionAddress,
                                 const std::vector<std::string>& interfaceAddresses) {
    for (const auto& a : nameAddresses)
        if (!IsLoopbackAddress(a)) return a;
    if (!connectionAddress.empty() && !IsLoopbackAddress(connectionAddress)) return connectionAddress;
    for (const auto& a : interfaceAddresses)
        if (!IsLoopbackAddress(a)) return a;
    // Only loopback addresses or none remain: the first name address, else the connection address,
    // which may be empty.
    return nameAddresses.empty() ? connectionAddress : nameAddresses.front();
}

std::string LocalIpAddress(const std::string& connectionAddress) {
    const std::string host = HostName();
    const std::vector<std::string> name = HostNameAddresses(host);
    for (const auto& a : name)
        if (!IsLoopbackAddress(a)) return a;
    const std::string chosen = ChooseLocalIpAddress(name, connectionAddress, InterfaceAddresses());
    // Empty only when there is no name address, no connection address and no usable interface
    // address.
    if (chosen.empty()) throw std::runtime_error("The local IP address of " + host + " cannot be read");
    return chosen;
}

} // namespace mv
