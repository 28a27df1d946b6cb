#pragma once
// A plain HTTP server over a folder, for the update tests: Python's
// http.server on a free port of 127.0.0.1, started by the test and stopped
// by its PID when the object goes.
//
//   mv::test::LocalHttpServer server(folder);
//   server.Url("description.txt")  // "http://127.0.0.1:PORT/description.txt"

#include <string>
#include <sys/types.h>

namespace mv::test {

class LocalHttpServer {
public:
    // Waits until the server accepts (at most 10 s, else throws).
    explicit LocalHttpServer(const std::string& folder);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path) const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A free TCP port of 127.0.0.1 at the time of asking.
int FreeLoopbackPort();

// True when something accepts connections on 127.0.0.1:port.
bool LoopbackPortAccepts(int port);

} // namespace mv::test
