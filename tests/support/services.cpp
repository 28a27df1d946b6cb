/*
 * Gives integration tests their loopback servers: the shared ones come from the services.env file
 * the start script writes, read once per process. A PrivateFtpServer spawns its own pyftpdlib
 * child with fault switches and waits until it accepts. Stopping it signals and reaps the child,
 * then removes its folder. Files are placed into and read from a server's home directly on disk,
 * and when running as root, new files and folders are handed to the FTP user. UniqueName mixes the
 * process id with a counter so parallel test programs do not collide, and ScratchFolder and
 * DeadPid supply temporary folders and ended process ids.
 */
#include "tests/support/services.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <pwd.h>
#include <unistd.h>

// Passed to posix_spawn, so the server child inherits this test's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace mv::test {
namespace {

const char* const kEnvFile = MV_SERVICES_DIR "/services.env";

// Splits each line at its first '='. Lines without one are skipped, and a repeated key keeps its
// last value. The value keeps everything after the '=', including further '=' signs and trailing
// blanks.
std::map<std::string, std::string> ReadEnvFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(path + " not found: the loopback servers are not running "
                                 "(bash tests/servers/test-services.sh start " MV_SERVICES_DIR ")");
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Every key is required except the two pure-ftpd ones. A missing optional key gives an empty text
// and, through number, port 0, which FtpServers reads as absent. A present but non-numeric value
// makes std::stoi throw std::invalid_argument, not runtime_error.
Services LoadServices() {
    auto env = ReadEnvFile(kEnvFile);
    auto text = [&](const char* key, bool required = true) {
        auto it = env.find(key);
        if (it == env.end()) {
            if (required)
                throw std::runtime_error(std::string(kEnvFile) + " has no " + key);
            return std::string();
        }
        return it->second;
    };
    auto number = [&](const char* key, bool required = true) {
        std::string value = text(key, required);
        // An empty value, whether found or defaulted, becomes 0 without reaching stoi, which would
        // throw on it.
        return value.empty() ? 0 : std::stoi(value);
    };
    Services s;
    s.ftpUser = text("FTP_USER");
    s.ftpPassword = text("FTP_PASS");
    s.proxyUser = text("PROXY_USER");
    s.proxyPassword = text("PROXY_PASS");
    s.pyftpd = {"pyftpdlib", number("PYFTPD_PORT"), text("PYFTPD_HOME")};
    s.vsftpd = {"vsftpd", number("VSFTPD_PORT"), text("VSFTPD_HOME")};
    s.pureFtpd = {"pure-ftpd", number("PURE_FTPD_PORT", false), text("PURE_FTPD_HOME", false)};
    s.dantePort = number("DANTE_PORT");
    s.danteAuthPort = number("DANTE_AUTH_PORT");
    s.microsocksPort = number("MICROSOCKS_PORT");
    s.microsocksAuthPort = number("MICROSOCKS_AUTH_PORT");
    s.sshSocksPort = number("SSH_SOCKS_PORT");
    return s;
}

// Gives a file or folder to the FTP user, so vsftpd and pure-ftpd (which
// run the session as that user) may write over it or delete it.
void GiveToFtpUser(const fs::path& path) {
    // Looked up once per process; the first call therefore calls TestServices, which throws when
    // services.env is missing. A null result (no such user) turns every later call into a no-op.
    static const passwd* user = getpwnam(TestServices().ftpUser.c_str());
    // Only root may give a file away, so other users skip the chown; a failed chown is ignored.
    if (user && geteuid() == 0 && chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) {
        // Only matters for tests that replace the file through a server that
        // runs as the FTP user; they fail with that server's own reply.
    }
}

// Keeps the last 2000 characters of the log for error messages; a log that cannot be opened gives
// an empty string.
std::string TailOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// A TCP connect to 127.0.0.1:port succeeds (the probe is closed at once).
bool Accepts(int port) {
    // SOCK_CLOEXEC keeps the probe descriptor out of any child spawned meanwhile.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

} // namespace

// pyftpd and vsftpd are always listed; pure-ftpd only when services.env gave it a non-zero port.
std::vector<FtpServer> Services::FtpServers() const {
    std::vector<FtpServer> servers{pyftpd, vsftpd};
    if (pureFtpd.port != 0)
        servers.push_back(pureFtpd);
    return servers;
}

const Services& TestServices() {
    // A function-local static: loaded on the first call and initialised thread-safely. If
    // LoadServices throws, the next call tries again.
    static const Services services = LoadServices();
    return services;
}

PrivateFtpServer::PrivateFtpServer(const std::vector<std::string>& faultArgs) {
    const Services& s = TestServices();
    name = "pyftpdlib (private)";
    // The name mixes the pid and a counter, so concurrent test programs and several servers in one
    // test get separate folders.
    folder_ = (fs::temp_directory_path() / UniqueName("mv-private-ftp", "")).string();
    home = folder_ + "/home";
    fs::create_directories(home);
    const std::string portFile = folder_ + "/port";
    const std::string logFile = folder_ + "/server.log";

    // Port 0 lets the server choose a free port; the chosen one comes back through the port file
    // polled below.
    std::vector<std::string> args{"/usr/bin/python3", MV_SOURCE_DIR "/tests/servers/ftp-server.py",
                                  "--home", home, "--port", "0", "--port-file", portFile,
                                  "--user", s.ftpUser, "--password", s.ftpPassword};
    args.insert(args.end(), faultArgs.begin(), faultArgs.end());
    // argv points into the strings of args, so args must stay alive and unchanged until
    // posix_spawn returns; the trailing null ends the list.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin reads /dev/null, stdout truncates the log, and stderr duplicates stdout, so the log
    // holds both streams.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn returns an error number instead of setting errno, hence strerror(rc) below.
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        fs::remove_all(folder_);
        throw std::runtime_error("cannot start the private FTP server: " + std::string(strerror(rc)));
    }

    // The server writes its port file atomically once it listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(portFile);
        // The port file says the server listens; a connect proves it, since
        // a test's first connect must not be the one that finds out.
        if (in >> port && port > 0 && Accepts(port))
            return;
        int status = 0;
        // WNOHANG reaps a child that has already exited without blocking on a live one. No
        // destructor runs after a constructor throws, so the folder is removed here by hand.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            std::string log = TailOf(logFile);
            fs::remove_all(folder_);
            throw std::runtime_error("the private FTP server ended at once:\n" + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The log is read before Stop, because Stop removes the folder the log lives in.
    std::string log = TailOf(logFile);
    Stop();
    throw std::runtime_error("the private FTP server did not start within 10 s:\n" + log);
}

PrivateFtpServer::~PrivateFtpServer() { Stop(); }

// Returns the whole log, unlike the 2000-character tail used in errors; once Stop has removed the
// folder, it returns an empty string.
std::string PrivateFtpServer::Log() const {
    std::ifstream in(folder_ + "/server.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// SIGTERM first, then up to 250 polls 20 ms apart (about 5 s), then SIGKILL and a blocking wait,
// so the child is reaped in every case. A second call only retries removing the folder, and any
// error from that is ignored.
void PrivateFtpServer::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        bool ended = false;
        for (int i = 0; i < 250 && !ended; ++i) {
            ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    std::error_code ignored;
    if (!folder_.empty())
        fs::remove_all(folder_, ignored);
}

// The atomic counter keeps names distinct across threads of one program. For example, stem "send"
// in process 4321 gives "send-4321-1.txt", then "send-4321-2.txt".
std::string UniqueName(const std::string& stem, const std::string& suffix) {
    static std::atomic<int> counter{0};
    return stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + suffix;
}

void PutFile(const std::string& home, const std::string& relativePath, const std::string& content) {
    fs::path path = fs::path(home) / relativePath;
    fs::path folder = path.parent_path();
    if (!fs::exists(folder)) {
        fs::create_directories(folder);
        // Walks up from the file's folder and hands each folder to the FTP user, stopping once the
        // path is no longer longer than home, so home itself is left alone. Nothing is handed over
        // when the folder already existed.
        for (fs::path p = folder; p.string().size() > home.size(); p = p.parent_path())
            GiveToFtpUser(p);
    }
    {
        // The stream closes at the end of this block, before the ownership change below.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // The check after write catches both a file that could not be opened and a failed write.
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }
    GiveToFtpUser(path);
}

std::optional<std::string> ReadFile(const std::string& home, const std::string& relativePath) {
    std::ifstream in(fs::path(home) / relativePath, std::ios::binary);
    // A missing or unreadable file gives nullopt, while an empty file gives an empty string, so
    // the two stay distinguishable.
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool FileExists(const std::string& home, const std::string& relativePath) {
    // Folders and other non-regular entries count as absent.
    return fs::is_regular_file(fs::path(home) / relativePath);
}

void RemoveFile(const std::string& home, const std::string& relativePath) {
    std::error_code ignored;
    // A missing file is not an error here; nor is a non-empty folder, which fs::remove leaves in
    // place.
    fs::remove(fs::path(home) / relativePath, ignored);
}

pid_t DeadPid() {
    // The child exits at once and is reaped before its pid is returned, so that pid names no
    // running process, though the system may later reuse the number.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

std::string NoiseBytes(std::size_t n, unsigned seed) {
    // A fixed seed gives identical bytes for equal n and seed, because std::mt19937's output
    // sequence is fixed by the standard.
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(random() & 0xff);
    // Line ends inside, so a transfer in the wrong type shows.
    for (std::size_t i = 100; i + 1 < n; i += 997) {
        bytes[i] = '\r';
        bytes[i + 1] = '\n';
    }
    return bytes;
}

ScratchFolder::ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "mv-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in the string's own buffer and creates the folder, so
    // pattern then holds the real path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a scratch folder: " + std::string(strerror(errno)));
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    // Errors are ignored so the destructor never throws.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace mv::test
