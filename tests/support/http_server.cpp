/*
 * Provides two HTTP servers on loopback ports. LocalHttpServer spawns Python's http.server on a
 * port it found free, then polls until the port accepts. If the child exits first, it retries on a
 * new port up to three times. PacedHttpServer serves from threads of this process: one acceptor
 * thread starts a thread per connection, which reads the request head, looks up the path and sends
 * head and body at the answer's pace. Every wait checks stop_ within 100 ms, so the destructor can
 * join all threads promptly. The body bytes sent are counted in sent_.
 */
#include "tests/support/http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn, so the server inherits the test's environment.
extern char** environ;

namespace mv::test {

namespace {

// Port 0 lets the kernel choose a port at bind time.
sockaddr_in Loopback(int port) {
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // Also reaps the child when it has ended, so it leaves no zombie.
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    // Binding port 0 gets a kernel-chosen port. It is only free at the time of asking, because the
    // socket is closed before anyone uses the port.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("no free port");
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

bool LoopbackPortAccepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    // A refused connect, with nothing listening there, gives false.
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

LocalHttpServer::LocalHttpServer(const std::string& folder) {
    // Each attempt takes a new port, and the loop stops as soon as a server has accepted.
    for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
        port_ = FreeLoopbackPort();
        std::string port = std::to_string(port_);
        std::vector<std::string> args {"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                                       "--directory", folder, port};
        std::vector<char*> argv;
        // The pointers point into args, which outlives the posix_spawn call.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The server logs every request on stderr; the test output stays clean.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        // argv[0] is an absolute path, so posix_spawn needs no PATH search.
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start python3 -m http.server");
        // Tells a child that exited, and was already reaped by waitpid, from one still running
        // after 10 s.
        bool ended = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (LoopbackPortAccepts(port_)) {
                pid_ = pid;
                break;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) {  // port taken meanwhile: try another
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A child that never accepted within 10 s is killed and reaped before the next attempt.
        if (pid_ < 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    if (pid_ < 0) throw std::runtime_error("python3 -m http.server did not start on 127.0.0.1");
}

LocalHttpServer::~LocalHttpServer() {
    if (pid_ <= 0) return;
    // SIGTERM comes first with 5 s of grace, then SIGKILL. The waitpid reaps the child.
    kill(pid_, SIGTERM);
    if (!WaitForExit(pid_, std::chrono::seconds(5))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string LocalHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

PacedHttpServer::PacedHttpServer(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    // Port 0 with a backlog of 8. The acceptor thread starts only once port_ is known.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 8) != 0)
        throw std::runtime_error("the paced HTTP server cannot listen on 127.0.0.1");
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
}

PacedHttpServer::~PacedHttpServer() {
    // Every loop checks stop_ at least every 100 ms, so the joins return. The acceptor is joined
    // first, so connections_ stops growing before it is walked, and the listener is closed only
    // after nothing polls it.
    stop_ = true;
    acceptor_.join();
    for (auto& t : connections_) t.join();
    close(listener_);
}

std::string PacedHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

// Every wait is at most 100 ms, so the object goes without delay.
void PacedHttpServer::Accept() {
    while (!stop_) {
        pollfd p {listener_, POLLIN, 0};
        // A timeout and an error both go round again, rechecking stop_.
        if (poll(&p, 1, 100) != 1) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // One thread per connection, each kept until the object goes.
        if (fd >= 0) connections_.emplace_back([this, fd] { Serve(fd); });
    }
}

bool PacedHttpServer::SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        if (stop_) return false;
        pollfd p {fd, POLLOUT, 0};
        if (poll(&p, 1, 100) != 1) continue;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. The function
        // then reports false.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void PacedHttpServer::Serve(int fd) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the headers, a 64 KiB cap, stop_ or a closed peer. Any
    // request body is ignored.
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // "GET /path HTTP/1.1"
    const auto start = request.find(" /"), end = request.find(' ', start + 1);
    const std::string path = start == std::string::npos || end == std::string::npos
                                 ? std::string()
                                 : request.substr(start + 2, end - start - 2);
    const auto found = answers_.find(path);
    const Answer answer = found != answers_.end() ? found->second : Answer {404, "", false, 0};
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Paced\r\nConnection: close\r\n";
    // Without a length, the closed connection marks the end of the body.
    if (!answer.endless) head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    head += "\r\n";
    bool ok = SendAll(fd, head.data(), head.size());
    // At a pace, byte by byte; else in large pieces.
    const std::size_t piece = answer.bytesPerSecond > 0 ? 1 : answer.body.size();
    // At 4 bytes per second, each single byte is followed by a 250000 µs gap. Unpaced, the gap is
    // 0 and the whole body goes in one SendAll.
    const auto gap = std::chrono::microseconds(answer.bytesPerSecond > 0 ? 1000000 / answer.bytesPerSecond : 0);
    std::size_t at = 0;
    while (ok && at < answer.body.size()) {
        const std::size_t n = std::min(piece, answer.body.size() - at);
        ok = SendAll(fd, answer.body.data() + at, n);
        if (!ok) break;
        // Only body bytes are counted, summed atomically over all connection threads.
        sent_ += n;
        at += n;
        // An endless answer starts the body over, so the loop ends only on a failed send or on
        // stop.
        if (answer.endless && at == answer.body.size()) at = 0;
        // Sleeps in slices of at most 20 ms so that stop_ is noticed quickly.
        for (auto waited = std::chrono::microseconds(0); waited < gap && !stop_; waited += std::chrono::milliseconds(20))
            std::this_thread::sleep_for(std::min<std::chrono::microseconds>(gap - waited, std::chrono::milliseconds(20)));
    }
    close(fd);
}

} // namespace mv::test
