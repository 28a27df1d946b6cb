#include "platform/system_info.h"

#include <arpa/inet.h>
#include <cctype>
#include <climits>
#include <memory>
#include <netdb.h>
#include <stdexcept>
#include <sys/utsname.h>
#include <unistd.h>

namespace mv {

SystemVersion ParseKernelRelease(const std::string& release) {
    SystemVersion v;
    int* parts[] = {&v.major, &v.minor, &v.build};
    std::size_t i = 0;
    for (int* part : parts) {
        if (i >= release.size() || !std::isdigit(static_cast<unsigned char>(release[i]))) break;
        long long n = 0;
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
    if (uname(&names) != 0) return {};
    return ParseKernelRelease(names.release);
}

std::string LocalIpAddress() {
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0) throw std::runtime_error("The local IP address cannot be read");
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        throw std::runtime_error(std::string("The local IP address of ") + host + " cannot be read");
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, &freeaddrinfo);
    char text[INET_ADDRSTRLEN] = "";
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    return text;
}

} // namespace mv
