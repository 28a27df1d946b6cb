#pragma once
// What the system report tells about the computer: the system's version in
// the numeric form the report has always carried, and the local address.

#include <string>

namespace mv {

struct SystemVersion {
    // The platform id: Windows NT reported 2; Linux reports 4, the number
    // commonly given to Unix systems.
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

// The first IPv4 address of the computer's own host name, dotted; throws
// std::runtime_error when the name has none.
std::string LocalIpAddress();

} // namespace mv
