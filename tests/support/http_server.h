#pragma once
// HTTP servers for the update tests, on free ports of 127.0.0.1.
//
// A plain one over a folder: Python's http.server, started by the test and
// stopped by its PID when the object goes.
//
//   mv::test::LocalHttpServer server(folder);
//   server.Url("description.txt")  // "http://127.0.0.1:PORT/description.txt"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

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

// An HTTP server of the test's own for the answers http.server cannot give:
// per path a status and a body sent at a pace of the test's choosing, or
// without end. On a free port of 127.0.0.1, in threads of the test process,
// each connection ended when the object goes.
//
//   mv::test::PacedHttpServer server({{"mvupdate.txt", {.status = 404, .body = "x", .endless = true}}});
class PacedHttpServer {
public:
    struct Answer {
        int status = 200;
        std::string body;        // sent once with its length, or again and again
        bool endless = false;    // the body repeated until the client goes (no length given)
        int bytesPerSecond = 0;  // 0: as fast as the client reads
    };
    // A path not in the table is answered 404 with an empty body.
    explicit PacedHttpServer(std::map<std::string, Answer> answers);
    ~PacedHttpServer();
    PacedHttpServer(const PacedHttpServer&) = delete;
    PacedHttpServer& operator=(const PacedHttpServer&) = delete;

    std::string Url(const std::string& path) const;
    // Body bytes sent so far, over all connections.
    std::uint64_t BodyBytesSent() const { return sent_; }

private:
    void Accept();
    void Serve(int fd);
    bool SendAll(int fd, const char* data, std::size_t size);

    std::map<std::string, Answer> answers_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ {false};
    std::atomic<std::uint64_t> sent_ {0};
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};

// A free TCP port of 127.0.0.1 at the time of asking.
int FreeLoopbackPort();

// True when something accepts connections on 127.0.0.1:port.
bool LoopbackPortAccepts(int port);

} // namespace mv::test
