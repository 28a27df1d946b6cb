#pragma once
// The loopback FTP servers and SOCKS proxies the integration tests talk to.
//
// tests/servers/test-services.sh starts them once per test run (the ctest
// fixture "servers") and writes their ports into MV_SERVICES_DIR/services.env;
// TestServices() reads that file. Everything listens on 127.0.0.1.
//
//   const auto& s = mv::test::TestServices();
//   for (const auto& server : s.FtpServers()) { ... server.port, server.home ... }
//
// The shared servers are used by every test program at once (ctest -j), so a
// test works only with file names of its own: UniqueName("send") gives one.
// A test that needs faults (a refused command, a connection dropped in the
// middle of a transfer, slow replies) starts a PrivateFtpServer of its own:
//
//   mv::test::PrivateFtpServer server({"--refuse", "SIZE=500"});
//   // server.port, server.home; user and password as TestServices()
//
// Files are put into and checked in a server's home directly, not over FTP:
// PutFile(server.home, "out/" + name, "content"), ReadFile(...), FileExists(...).
// Fault switches: see tests/servers/ftp-server.py (--refuse CMD[=CODE],
// --refuse-cwd NAME, --drop-at CMD:N, --drop-retr-after N, --drop-stor-after N,
// --drop-mode close|rst|426, --cut-retr-after N, --cut-stor-after N,
// --fake-size N, --ascii-lines as-is|crlf, --listed-size TEXT, --opening-size,
// --list-lines N, --list-form unix|eight|dos, --list-slashes N, --list-feeds N,
// --noise-after-syst, --slow S, --slow-cmds A,B,
// --retr-rate BYTES, --pace S, --silent-data A,B, --silent greeting|login|transfer).

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mv::test {

// One FTP server: "pyftpdlib", "vsftpd" or "pure-ftpd". Every home holds
// in/, out/ and tmp/.
struct FtpServer {
    std::string name;
    int port = 0;
    std::string home;  // local path of the FTP root
};

struct Services {
    std::string ftpUser, ftpPassword;      // the login on every FTP server
    std::string proxyUser, proxyPassword;  // the SOCKS5 login (RFC 1929); differs on purpose
    FtpServer pyftpd;    // scriptable server (pyftpdlib), started without faults
    FtpServer vsftpd;
    FtpServer pureFtpd;  // port 0 when pure-ftpd is not installed
    int dantePort = 0;           // SOCKS4 and SOCKS5 without authentication; BIND too
    int danteAuthPort = 0;       // SOCKS5 with user name and password required
    int microsocksPort = 0;      // SOCKS5 without authentication
    int microsocksAuthPort = 0;  // SOCKS5 with user name and password required
    int sshSocksPort = 0;        // ssh -D: SOCKS4, SOCKS4A (host names), SOCKS5 without authentication

    // pyftpd, vsftpd and (when present) pure-ftpd.
    std::vector<FtpServer> FtpServers() const;
};

// Read once from MV_SERVICES_DIR/services.env. Throws std::runtime_error with
// a hint to start the services when the file is missing or incomplete.
const Services& TestServices();

// A pyftpdlib server of the calling test only, started with the given fault
// switches on a free port of 127.0.0.1 with a fresh home (in/, out/, tmp/),
// the user and password of TestServices(). The constructor waits until it
// accepts (at most 10 s, else throws); the destructor stops it by its PID
// (SIGTERM, SIGKILL after 5 s) and removes the home.
class PrivateFtpServer : public FtpServer {
public:
    explicit PrivateFtpServer(const std::vector<std::string>& faultArgs = {});
    ~PrivateFtpServer();
    PrivateFtpServer(const PrivateFtpServer&) = delete;
    PrivateFtpServer& operator=(const PrivateFtpServer&) = delete;

    pid_t Pid() const { return pid_; }
    // What the server has written to its log so far: with "--verbose",
    // every command it got ("<- RETR out/a.txt").
    std::string Log() const;

private:
    void Stop();
    pid_t pid_ = -1;
    std::string folder_;  // holds home/, the port file and the server's log
};

// A name no other test program or test uses at the same time:
// stem + "-" + pid + "-" + counter + suffix.
std::string UniqueName(const std::string& stem, const std::string& suffix = ".txt");

// Writes `content` to home/relativePath (folders created), owned by the FTP
// user so that every server may replace or delete it.
void PutFile(const std::string& home, const std::string& relativePath, const std::string& content);

// The content of home/relativePath, or nothing when there is no such file.
std::optional<std::string> ReadFile(const std::string& home, const std::string& relativePath);

bool FileExists(const std::string& home, const std::string& relativePath);

void RemoveFile(const std::string& home, const std::string& relativePath);

// n bytes of reproducible noise (every byte value occurs; CR LF pairs too).
std::string NoiseBytes(std::size_t n, unsigned seed = 1);

// The pid of a process that has ended (a killed run's, as its work files carry it).
pid_t DeadPid();

// A scratch folder removed (with its content) at the end of its scope.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace mv::test
