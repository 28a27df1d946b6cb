#pragma once
// What the system report tells about the computer: the system's version in
// the numeric form the report has always carried, and the local address.

#include <string>
#include <vector>

namespace mv {

struct SystemVersion {
    // The platform id: 4, the number commonly given to Unix systems.
    int platformId = 4;
    int major = 0;
    int minor = 0;
    int build = 0;
    // What follows the three numbers of the release ("18-amd64" of
    // "6.1.0-18-amd64"), in place of the service-pack text; empty when
    // nothing follows.
    std::string csdVersion;
};

// From uname's release, e.g. "6.1.0-18-amd64" gives 6, 1, 0 and "18-amd64".
SystemVersion ReadSystemVersion();
SystemVersion ParseKernelRelease(const std::string& release);

// The computer's IPv4 address for the report, dotted: the first address of
// its own host name that is no loopback address. Where the name gives only
// loopback addresses (Debian maps it to 127.0.1.1), or none (a name that no
// hosts file or name server knows), that says nothing about the computer,
// so: connectionAddress (the local end of the connection to the server,
// empty when it runs through a proxy) when it is no loopback address
// either, else the first address of an interface other than the loopback,
// else the name's first address, or without one connectionAddress. Throws
// std::runtime_error when that leaves no address at all.
std::string LocalIpAddress(const std::string& connectionAddress = {});

// The choice above on given addresses, each list in the system's order.
std::string ChooseLocalIpAddress(const std::vector<std::string>& nameAddresses,
                                 const std::string& connectionAddress,
                                 const std::vector<std::string>& interfaceAddresses);

// 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& address);

} // namespace mv
