// The whole cycle as a user runs it: "marvolt SRV" doing one send or one
// receive cycle, against curl doing the same work on the same loopback
// server, in interleaved runs. Prints the medians with the fastest and the
// slowest run beside them, and the ratio curl / ours (above 1: we are
// faster).
//
//   cycle_bench [SERVICES_DIR] [--server vsftpd|pyftpd|pyftpd-nagle]
//               [--large-mb N] [--files N] [--small-bytes N] [--runs N]
//               [--cases large-send,large-receive,small-send,small-receive,
//                        nobreak-send,nobreak-receive,edifact-send,
//                        edifact-receive,edifact-lines-send,
//                        edifact-lines-receive,shown-send,shown-receive]
//   cycle_bench --help
//
// The content of the large file of each case (--large-mb of it):
//   large-*          random bytes, so a line break every 256 bytes or so
//   nobreak-*        random bytes without any CR, LF or Ctrl+Z: one line
//   edifact-*        a single-line interchange: UNA, UNB, UNH, then LIN
//                    segments ending in "'", no line break at all
//   edifact-lines-*  the same interchange with CR LF after every segment;
//                    the send joins it into one line (every EDIFACT file
//                    is joined before it is sent), so it rewrites the
//                    file: curl's side copies the file with cp, syncs,
//                    uploads the copy and removes it, the same local work
//                    (ours writes the joined file, flushes it, and frees
//                    the file it replaces). Every run of it starts from a
//                    fresh copy of the file in lines.
// Each large case prints the peak resident memory of ours (the highest
// of its runs, from wait4).
//
// SERVICES_DIR holds services.env as tests/servers/test-services.sh start
// writes it (default: the build's test-services). "pyftpd-nagle" starts a
// private tests/servers/ftp-server.py --nagle, a server that leaves Nagle's
// algorithm on. Defaults: a 1024 MiB file each way, 1000 files of 1000
// bytes each way, 5 runs. Needs root (the files must belong to the FTP
// login of vsftpd) and curl on PATH.
//
// Every run, ours or curl's, starts after a sync, so that no run pays for
// the disk writes of the one before.
//
// Ours: from starting the program until it has ended. Once its log has the
// line of the cycle's end (the disconnect after the cycle), an end request
// (SIGTERM) closes it as the window's close does; the close is in the
// figure, as the start-up is. The next cycle is an hour away, so only one
// runs. One untimed start with nothing to move comes before each case's
// runs, so the program folder is as a service-run client has it after its
// first start (the settings it writes once, its log, its folders).
// curl: one curl run with one connection for the whole sequence, then the
// local step the cycle does too. Send: SIZE, SIZE, PASV, STOR, SIZE, RNFR,
// RNTO per file, then each file moved into the dated backup folder.
// Receive ("curl+fsync", the same durable work as ours: no file leaves the
// server before it is on disk): LIST, then SIZE, PASV, RETR per file; then
// an fsync of each received file and of the inbox; then a second curl run
// with a DELE per file, its connect and login taken out of the figure (read
// from its trace).
// curl 7.88 sometimes waits exactly one second between a passive reply and
// its data connect. Those waits are counted from its --trace-time output,
// and curl's figures are given both raw and less those waits; the ratio is
// taken against curl less its waits.
// A case fails (exit status 1, after every case has printed) when the
// spread of its runs, ours or curl's, is wider than the difference between
// the two medians: such a ratio says nothing. Every run checks the file
// counts on both sides, as curl -K ends with 0 also when an early transfer
// failed.
//
// shown-send and shown-receive time ours against ours, the large file each
// way: hidden (no display, as the watchdog starts it) against the window
// shown on an Xvfb the bench starts on a free display number, under the
// first window manager of openbox, fluxbox, xfwm4 and twm that is
// installed, with the status bar on as a new settings file has it. They
// print the ratio hidden / shown and fail when the shown window is more
// than 10% slower: the window must cost a transfer next to nothing. (Here
// the two sides are meant to be equal, so the spread rule above, which asks
// for a difference, does not apply.) Needs Xvfb on PATH.
#include "cipher/password_cipher.h"
#include "platform/ini_file.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <pwd.h>
#include <random>
#include <sys/resource.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Options {
    std::string servicesDir = MV_SERVICES_DIR;
    std::string server = "vsftpd";
    long long largeMb = 1024;
    int files = 1000;
    int smallBytes = 1000;
    int runs = 5;
    std::vector<std::string> cases{"large-send",   "large-receive",   "small-send",         "small-receive",
                                   "nobreak-send", "nobreak-receive", "edifact-send",       "edifact-receive",
                                   "edifact-lines-send", "edifact-lines-receive"};
};

constexpr const char* kUsage =
    "usage: cycle_bench [SERVICES_DIR] [--server vsftpd|pyftpd|pyftpd-nagle]\n"
    "                   [--large-mb N] [--files N] [--small-bytes N] [--runs N] [--cases LIST]\n"
    "  SERVICES_DIR   where tests/servers/test-services.sh start wrote services.env\n"
    "                 (default: the build's test-services)\n"
    "  --server       the loopback server to run against (default vsftpd)\n"
    "  --large-mb N   size of the large file of the large, nobreak, edifact, edifact-lines\n"
    "                 and shown cases (default 1024)\n"
    "  --files N      number of files of the small cases (default 1000)\n"
    "  --small-bytes N  size of each small file (default 1000)\n"
    "  --runs N       runs of each side (default 5)\n"
    "  --cases LIST   comma-separated, of: large-send, large-receive (random bytes),\n"
    "                 small-send, small-receive, nobreak-send, nobreak-receive (no line\n"
    "                 break), edifact-send, edifact-receive (single-line EDIFACT),\n"
    "                 edifact-lines-send, edifact-lines-receive (EDIFACT in CR LF lines; the\n"
    "                 send rewrites it), shown-send, shown-receive (hidden against shown\n"
    "                 window); default: all but the shown ones\n"
    "Needs root and curl on PATH; the shown cases need Xvfb.\n";

[[noreturn]] void Fail(const std::string& text) {
    std::cerr << "cycle_bench: " << text << "\n";
    std::exit(1);
}

std::map<std::string, std::string> ReadEnv(const std::string& path) {
    std::ifstream in(path);
    if (!in) Fail(path + " not found: run bash tests/servers/test-services.sh start DIR first");
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The figures of one side of a case, over its runs.
struct Series {
    std::vector<double> values;
    double Median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    double Min() const { return *std::min_element(values.begin(), values.end()); }
    double Max() const { return *std::max_element(values.begin(), values.end()); }
    double Spread() const { return Max() - Min(); }
    std::string Text() const {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f s [%.3f-%.3f]", Median(), Min(), Max());
        return text;
    }
};

// What a curl -v --trace-time log tells: curl's one-second waits between a
// passive reply and the connect of its data connection (the gap before the
// "Trying" line of the data connection, after a 227 reply), and the time
// from its first line to the reply of its login.
struct Stalls {
    int count = 0;
    double seconds = 0;
    double login = 0;
};

double TraceTime(const std::string& line) {
    int h = 0, m = 0;
    double s = 0;
    if (std::sscanf(line.c_str(), "%d:%d:%lf", &h, &m, &s) != 3) return -1;
    return h * 3600 + m * 60 + s;
}

Stalls CountStalls(const std::string& trace) {
    Stalls stalls;
    std::ifstream in(trace);
    double previous = -1, first = -1;
    bool afterPassiveReply = false;
    for (std::string line; std::getline(in, line);) {
        double t = TraceTime(line);
        if (t < 0) continue;
        if (previous >= 0 && t < previous) t += 86400;  // past midnight
        if (first < 0) first = t;
        if (stalls.login == 0 && line.find("< 230") != std::string::npos) stalls.login = t - first;
        if (line.find("< 227 ") != std::string::npos) afterPassiveReply = true;
        if (afterPassiveReply && line.find("Trying ") != std::string::npos) {
            afterPassiveReply = false;
            if (previous >= 0 && t - previous >= 0.9) {
                ++stalls.count;
                stalls.seconds += t - previous;
            }
        }
        previous = t;
    }
    return stalls;
}

// Random bytes; with `oneLine`, none of them a CR, LF or Ctrl+Z.
void WriteNoise(const std::string& path, std::size_t size, unsigned seed, bool oneLine = false) {
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t left = size; left > 0;) {
        for (auto& x : block) x = random();
        if (oneLine) {
            auto* bytes = reinterpret_cast<unsigned char*>(block.data());
            for (std::size_t i = 0; i < block.size() * sizeof(std::uint64_t); ++i)
                if (bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == 0x1A) bytes[i] = ' ';
        }
        std::size_t n = std::min(left, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// An interchange of `size` bytes whose sender is the bench's own code:
// segments ending in "'", with `lineBreak` after each.
void WriteEdifact(const std::string& path, std::size_t size, const std::string& lineBreak) {
    std::ofstream out(path, std::ios::binary);
    const std::string head = "UNA:+.? '" + lineBreak + "UNB+UNOA:2+CUSTOM:ZZ+3100:ZZ+240305:1437+1'" + lineBreak +
                             "UNH+1+INVOIC:D:96A:UN'" + lineBreak;
    const std::string tail = "UNT+1+1'" + lineBreak + "UNZ+1+1'" + lineBreak;
    out << head;
    std::size_t written = head.size();
    std::string block;
    for (long line = 1; written + tail.size() < size; ++line) {
        block += "LIN+" + std::to_string(line) + "++4000862141404:SRS'" + lineBreak;
        if (block.size() >= (1 << 20) || written + block.size() + tail.size() >= size) {
            block.resize(std::min(block.size(), size - tail.size() - written));
            out << block;
            written += block.size();
            block.clear();
        }
    }
    out << tail;
}

pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& env, const std::string& output) {
    auto pointers = [](std::vector<std::string>& v) {
        std::vector<char*> p;
        for (auto& s : v) p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<std::string> envCopy = env;
    auto argp = pointers(argv), envp = pointers(envCopy);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envCopy.empty() ? environ : envp.data()) != 0)
        Fail("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int WaitFor(pid_t pid, long* maxRssKb = nullptr) {
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (maxRssKb) *maxRssKb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Files move between the stock, the local folders and the server's home by
// rename only: all of them lie on one file system, so setting up a run
// costs no copy and every run moves the same bytes.
void MoveAll(const std::string& from, const std::string& to, uid_t owner) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        if (!entry.is_regular_file()) continue;
        const std::string target = to + "/" + entry.path().filename().string();
        fs::rename(entry.path(), target);
        if (::chown(target.c_str(), owner, static_cast<gid_t>(-1)) != 0) Fail("chown " + target);
    }
}

void MoveAllFromTree(const std::string& from, const std::string& to, uid_t owner) {
    if (!fs::exists(from)) return;
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        if (!entry.is_regular_file()) continue;
        const std::string target = to + "/" + entry.path().filename().string();
        fs::rename(entry.path(), target);
        if (::chown(target.c_str(), owner, static_cast<gid_t>(-1)) != 0) Fail("chown " + target);
    }
}

std::size_t CountFiles(const std::string& folder) {
    std::size_t n = 0;
    if (!fs::exists(folder)) return 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') ++n;
    return n;
}

std::string DatedFolderName() {
    std::time_t now = std::time(nullptr);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m", std::localtime(&now));
    return text;
}

struct Server {
    std::string name;
    int port = 0;
    std::string home;
    std::string user, password;
    pid_t ownPid = -1;   // a server the bench started itself
};

bool OnPath(const std::string& program) {
    for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin"})
        if (::access((std::string(folder) + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Ends a helper the bench started: an end request, then a kill if it has
// not gone within five seconds.
void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// An X server of the bench's own, with a window manager where one is
// installed, for the window to be shown on. Started at its first use and
// stopped by PID at the bench's end, also when a run fails on the way.
class XDisplay {
public:
    static XDisplay& Instance() {
        static XDisplay display;
        return display;
    }
    // The DISPLAY value, the server started first if need be.
    const std::string& Name(const std::string& folder) {
        if (name_.empty()) Start(folder);
        return name_;
    }
    void StopAll() {
        for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid) Stop(*pid);
        pids_.clear();
        name_.clear();
    }
    ~XDisplay() { StopAll(); }

private:
    void Start(const std::string& folder) {
        if (!OnPath("Xvfb")) Fail("the shown cases need Xvfb (the package xvfb)");
        // Fail() exits without unwinding: the helpers go at exit then.
        static const bool atExit = std::atexit([] { Instance().StopAll(); }) == 0;
        (void)atExit;
        for (int number = 90; number < 190 && name_.empty(); ++number) {
            const std::string n = std::to_string(number), socket = "/tmp/.X11-unix/X" + n;
            if (fs::exists("/tmp/.X" + n + "-lock") || fs::exists(socket)) continue;
            const pid_t server = Spawn({"Xvfb", ":" + n, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
                                       folder + "/xvfb.out");
            bool up = false, ended = false;
            for (int i = 0; i < 1000 && !up && !ended; ++i) {
                ended = ::waitpid(server, nullptr, WNOHANG) == server;
                up = !ended && fs::exists(socket);
                if (!up) std::this_thread::sleep_for(10ms);
            }
            if (ended) continue;  // another server took the number meanwhile
            pids_.push_back(server);
            if (!up) Fail("Xvfb did not come up on :" + n + "; see " + folder + "/xvfb.out");
            name_ = ":" + n;
        }
        if (name_.empty()) Fail("no free display number for Xvfb");
        for (const char* manager : {"openbox", "fluxbox", "xfwm4", "twm"}) {
            if (!OnPath(manager)) continue;
            pids_.push_back(Spawn({manager}, {"DISPLAY=" + name_, "HOME=" + folder, "PATH=/usr/bin:/bin"},
                                  folder + "/window-manager.out"));
            std::printf("display %s under %s\n", name_.c_str(), manager);
            return;
        }
        std::printf("display %s without a window manager (none of openbox, fluxbox, xfwm4, twm installed)\n",
                    name_.c_str());
    }

    std::string name_;
    std::vector<pid_t> pids_;
};

class Bench {
public:
    Bench(const Options& o, Server server) : o_(o), server_(std::move(server)) {
        work_ = o.servicesDir + "/cycle-bench-" + server_.name;
        fs::remove_all(work_);
        program_ = work_ + "/program/";
        fs::create_directories(program_ + "Language");
        fs::copy_file(MV_PROGRAM_DIR "/marvolt", program_ + "marvolt");
        fs::copy_file(MV_SOURCE_DIR "/Language/mvEnglish.ini", program_ + "Language/mvEnglish.ini");
        passwd* pw = ::getpwnam(server_.user.c_str());
        ftpUid_ = pw ? pw->pw_uid : ::getuid();
        remoteIn_ = "in/cycle-bench";
        remoteOut_ = "out/cycle-bench";
        for (const std::string& r : {remoteIn_, remoteOut_}) {
            fs::remove_all(server_.home + "/" + r);
            fs::create_directories(server_.home + "/" + r);
            if (::chown((server_.home + "/" + r).c_str(), ftpUid_, static_cast<gid_t>(-1)) != 0) Fail("chown");
        }
        // The stock lies beside the server's home, on its file system.
        stock_ = server_.home + "/../cycle-bench-stock";
        master_ = server_.home + "/../cycle-bench-master";
        fs::remove_all(master_);
        fs::remove_all(stock_);
        fs::create_directories(stock_);
    }
    ~Bench() {
        XDisplay::Instance().StopAll();
        fs::remove_all(stock_);
        fs::remove_all(master_);
        for (const std::string& r : {remoteIn_, remoteOut_}) fs::remove_all(server_.home + "/" + r);
    }

    // False when a case failed its rule.
    bool Run() {
        std::printf("server %s, %d runs each: median [fastest-slowest]; ratio = curl less its stalls / ours "
                    "(above 1: ours is faster), raw curl / ours beside it; shown cases: ratio = hidden / shown\n",
                    server_.name.c_str(), o_.runs);
        bool allClear = true;
        for (const std::string& c : o_.cases) {
            const bool shown = c.starts_with("shown");
            const bool send = c.ends_with("-send");
            const std::string content = shown ? "large" : c.substr(0, c.rfind('-'));
            const bool large = content != "small";
            PrepareProgram(send, shown);
            MakeStock(content);
            stamped_ = send && content == "edifact-lines";
            if (stamped_) KeepMaster();
            if (!(shown ? ShownCase(c, send) : CurlCase(c, send, large))) allClear = false;
            std::fflush(stdout);
            stamped_ = false;
            fs::remove_all(stock_);
            fs::remove_all(master_);
            fs::create_directories(stock_);
        }
        return allClear;
    }

private:
    // Both sides once a run, interleaved, the order changing every run;
    // `line` prints the run.
    void Interleave(const std::function<void()>& first, const std::function<void()>& second,
                    const std::function<void(int)>& line) {
        for (int run = 0; run < o_.runs; ++run) {
            if (run % 2) { second(); first(); } else { first(); second(); }
            line(run + 1);
        }
    }

    // Ours against curl; false when the spread is wider than the difference.
    bool CurlCase(const std::string& c, bool send, bool large) {
        const int count = large ? 1 : o_.files;
        Series ours, curl, curlLess;
        int stalls = 0;
        double secondLogin = 0;
        peakKb_ = 0;
        Interleave([&] {
                       FreshStock();
                       ours.values.push_back(send ? OursSend() : OursReceive());
                   },
                   [&] {
                       FreshStock();
                       const CurlFigure f = send ? CurlSend() : CurlReceive();
                       curl.values.push_back(f.seconds);
                       curlLess.values.push_back(f.seconds - f.stalls.seconds);
                       stalls += f.stalls.count;
                       secondLogin = f.secondLogin;
                   },
                   [&](int run) {
                       std::printf("  %s run %d: ours %.3f s, curl %.3f s (%.3f s less its stalls)", c.c_str(), run,
                                   ours.values.back(), curl.values.back(), curlLess.values.back());
                       if (!send) std::printf(", the second login's %.3f s taken out", secondLogin);
                       std::printf("\n");
                   });
        const double o = ours.Median(), k = curl.Median(), kl = curlLess.Median();
        std::printf("%-14s ours %s  %s %s, less its stalls (%d in %d runs) %s  ratio %.2f (raw %.2f)",
                    c.c_str(), ours.Text().c_str(), send ? (stamped_ ? "cp+sync+curl" : "curl") : "curl+fsync",
                    curl.Text().c_str(), stalls, o_.runs, curlLess.Text().c_str(), kl / o, k / o);
        if (large) std::printf("  peak memory ours %.1f MB", peakKb_ / 1024.0);
        if (!large) std::printf("  per file: ours %.2f ms, curl %.2f ms", 1000 * o / count, 1000 * kl / count);
        std::printf("\n");
        const double difference = std::abs(kl - o), spread = std::max(ours.Spread(), curlLess.Spread());
        if (spread > difference) {
            std::printf("%-14s FAILED: a spread of %.3f s is wider than the difference of %.3f s\n", c.c_str(),
                        spread, difference);
            return false;
        }
        return true;
    }

    // Ours hidden against ours shown; false when shown is over 10% slower.
    bool ShownCase(const std::string& c, bool send) {
        const std::string display = XDisplay::Instance().Name(work_);
        Series hidden, shown;
        auto run = [&](Series& side, const std::string& on) {
            side.values.push_back(send ? OursSend(on) : OursReceive(on));
        };
        Interleave([&] { run(hidden, ""); }, [&] { run(shown, display); },
                   [&](int n) {
                       std::printf("  %s run %d: hidden %.3f s, shown %.3f s\n", c.c_str(), n, hidden.values.back(),
                                   shown.values.back());
                   });
        const double h = hidden.Median(), s = shown.Median();
        std::printf("%-14s hidden %s  shown %s  ratio %.2f\n", c.c_str(), hidden.Text().c_str(),
                    shown.Text().c_str(), h / s);
        if (s > 1.10 * h) {
            std::printf("%-14s FAILED: shown is %.1f%% slower than hidden, more than 10%%\n", c.c_str(),
                        100 * (s / h - 1));
            return false;
        }
        return true;
    }

    void MakeStock(const std::string& content) {
        const std::size_t size = static_cast<std::size_t>(o_.largeMb) << 20;
        if (content == "large") return WriteNoise(stock_ + "/large.bin", size, 1);
        if (content == "nobreak") return WriteNoise(stock_ + "/nobreak.bin", size, 1, true);
        if (content == "edifact") return WriteEdifact(stock_ + "/single.edi", size, "");
        if (content == "edifact-lines") return WriteEdifact(stock_ + "/lines.edi", size, "\r\n");
        if (content != "small") Fail("unknown case content " + content);
        std::string body(static_cast<std::size_t>(o_.smallBytes), 'x');
        for (int i = 0; i < o_.files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "small%05d.txt", i);
            std::ofstream(stock_ + "/" + name, std::ios::binary) << body;
        }
    }
    std::size_t StockCount() const { return CountFiles(stock_); }

    // A case whose send rewrites its file keeps the file as made, and every
    // run of either side starts from a copy of it (untimed).
    void KeepMaster() {
        fs::remove_all(master_);
        fs::rename(stock_, master_);
        fs::create_directories(stock_);
    }
    void FreshStock() {
        if (!stamped_) return;
        fs::remove_all(stock_);
        fs::create_directories(stock_);
        for (const auto& entry : fs::directory_iterator(master_))
            fs::copy_file(entry.path(), stock_ + "/" + entry.path().filename().string());
    }

    std::string Local(const std::string& folder) const { return work_ + "/" + folder; }
    std::string Remote(const std::string& folder) const { return server_.home + "/" + folder; }

    // The case's settings, then one untimed start with nothing to move (one
    // each way for a shown case): the settings the program writes at its
    // first start, and the backup of them, are in place before the first
    // timed run, as they are for a client the watchdog has started before.
    void PrepareProgram(bool send, bool shown) {
        const std::string file = program_ + "Marvolt.ini";
        if (!fs::exists(file)) {
            std::ostringstream ini;
            ini << "[Options]\nHost=127.0.0.1\nPort=" << server_.port << "\nUserID=" << server_.user
                << "\nPassword=" << mv::EncryptToHex(server_.password, mv::PasswordKey())
                << "\nFileSender=CUSTOM\nTransferType=BIN\nPassive=1\nTimeInterval=60\nCNC102=0\n"
                << "LocalInPath=" << Local("inbox") << "\nRemoteOutPath=" << remoteOut_ << "\n"
                << "LocalOutPath=" << Local("outbox") << "\nRemoteInPath=" << remoteIn_ << "\n"
                << "LocalBackupPath=" << Local("backup") << "\nLocalErrPath=" << Local("error") << "\n"
                << "LanguageFile=mvEnglish.ini\n"
                << "[Proxy]\nProxyType=0\nAuthentication=0\nHost=\nPort=0\nUserID=\nPassword=\n"
                << "[System]\nLogStep=Month\nMessage=0\n[Default]\n"
                << "[View]\nStatusBar=1\nDebugView=0\n";
            std::ofstream(file) << ini.str();
        }
        mv::TIniFile settings(file);
        settings.WriteString("Options", "AllowReceive", send ? "0" : "1");
        settings.WriteString("Options", "AllowSend", send ? "1" : "0");
        RunOurs(send, "");
        if (shown) RunOurs(send, XDisplay::Instance().Name(work_));
    }

    // Starts the program, waits for the line of the cycle's end, asks it to
    // end and waits for its exit: the seconds from its start to its exit.
    // With a display the window is shown there; without, it is unseen.
    double RunOurs(bool send, const std::string& display) {
        const std::string log = program_ + "LOG/MVSYS" + DatedFolderName() + ".LOG";
        std::error_code ec;
        const auto logStart = fs::exists(log) ? fs::file_size(log, ec) : 0;
        // As the watchdog starts it without a desktop: no display, no Qt
        // platform named, so the program picks its unseen one.
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + program_,
                                        "MV_MESSAGE_LOG=" + program_ + "boxes.log", "PATH=/usr/bin:/bin",
                                        // a client of the same machine must not keep ours from starting
                                        "MV_TEST_INSTANCE_LOCK_NAME=cycle-bench-" + std::to_string(::getpid())};
        if (!display.empty()) env.push_back("DISPLAY=" + display);
        ::sync();
        const auto start = Clock::now();
        pid_t pid = Spawn({program_ + "marvolt", "SRV"}, env, work_ + "/marvolt.out");
        const std::string begin = send ? "INFO:Begin Send" : "INFO:Begin Receive";
        std::string text;  // the log from this run's start on
        // Each look searches only what the log gained since the one before
        // (and a line's worth before it, for a line read in halves): a
        // search of the whole log every millisecond grows with the files
        // the cycle moves, and takes a processor from the run it times.
        constexpr std::size_t kOverlap = 64;
        std::size_t at = std::string::npos;  // where the cycle began
        bool ended = false;
        for (const auto limit = start + 3600s; !ended && Clock::now() < limit;) {
            const std::size_t from = text.size() > kOverlap ? text.size() - kOverlap : 0;
            if (std::ifstream in{log, std::ios::binary}) {
                in.seekg(static_cast<std::streamoff>(logStart + text.size()));
                text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            if (at == std::string::npos) at = text.find(begin, from);
            const std::size_t news = at == std::string::npos ? at : std::max(at, from);
            if (at != std::string::npos && text.find("INFO:Disconnected.", news) != std::string::npos) {
                ended = true;
                break;
            }
            // A session the server broke never logs its disconnect: a
            // failed figure, not a wait for the next cycle an hour away.
            if (at != std::string::npos && text.find("Failed!!!", news) != std::string::npos) {
                ::kill(pid, SIGTERM);
                WaitFor(pid);
                Fail("our cycle failed; see " + log);
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) Fail("marvolt ended before its cycle did; see " + log);
            std::this_thread::sleep_for(1ms);
        }
        ::kill(pid, SIGTERM);
        long maxRssKb = 0;
        const int status = WaitFor(pid, &maxRssKb);
        const double seconds = Seconds(start);
        peakKb_ = std::max(peakKb_, maxRssKb);
        if (!ended) Fail("no cycle end in " + log);
        if (status != 0) Fail("marvolt ended with status " + std::to_string(status));
        return seconds;
    }

    double OursSend(const std::string& display = "") {
        MoveAll(stock_, Local("outbox"), 0);
        const std::size_t n = CountFiles(Local("outbox"));
        const double s = RunOurs(true, display);
        if (CountFiles(Remote(remoteIn_)) != n || CountFiles(Local("outbox")) != 0)
            Fail("our send cycle did not send every file");
        fs::remove_all(Remote(remoteIn_) + "/");
        fs::create_directories(Remote(remoteIn_));
        ::chown(Remote(remoteIn_).c_str(), ftpUid_, static_cast<gid_t>(-1));
        MoveAllFromTree(Local("backup"), stock_, 0);
        fs::remove_all(Local("backup"));
        return s;
    }

    double OursReceive(const std::string& display = "") {
        MoveAll(stock_, Remote(remoteOut_), ftpUid_);
        const std::size_t n = CountFiles(Remote(remoteOut_));
        const double s = RunOurs(false, display);
        if (CountFiles(Local("inbox")) != n || CountFiles(Remote(remoteOut_)) != 0)
            Fail("our receive cycle did not receive every file");
        MoveAll(Local("inbox"), stock_, 0);
        return s;
    }

    std::string Url(const std::string& path) const {
        return "ftp://127.0.0.1:" + std::to_string(server_.port) + "/" + path;
    }

    // "next" starts the options afresh, so every transfer carries them.
    std::string CurlGroup(const std::string& url) const {
        return "url = \"" + url + "\"\nuser = \"" + server_.user + ":" + server_.password +
               "\"\nfail\ndisable-epsv\nftp-method = nocwd\n";
    }

    struct CurlFigure {
        double seconds = 0;
        Stalls stalls;
        double secondLogin = 0;
    };

    // One curl run of the config; its trace gives the stalls.
    Stalls RunCurl(const std::string& config) {
        const std::string file = work_ + "/curl.conf", trace = work_ + "/curl.trace";
        std::ofstream(file) << config;
        fs::remove(trace);
        pid_t pid = Spawn({"curl", "-sS", "-v", "--trace-time", "-K", file}, {}, trace);
        if (WaitFor(pid) != 0) Fail("curl failed; see " + trace);
        return CountStalls(trace);
    }

    CurlFigure CurlSend() {
        MoveAll(stock_, Local("outbox"), 0);
        std::ostringstream config;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Local("outbox"))) names.push_back(entry.path().filename());
        // The local work of a rewrite: a copy made and flushed, then sent.
        const std::string from = stamped_ ? Local("copy/") : Local("outbox/");
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& n = names[i];
            if (i) config << "next\n";
            config << CurlGroup(Url("tmp/" + n)) << "upload-file = \"" << from + n << "\"\n"
                   << "quote = \"*SIZE tmp/" << n << "\"\nquote = \"*SIZE " << remoteIn_ << "/" << n << "\"\n"
                   << "quote = \"-SIZE tmp/" << n << "\"\nquote = \"-RNFR tmp/" << n << "\"\n"
                   << "quote = \"-RNTO " << remoteIn_ << "/" << n << "\"\n";
        }
        ::sync();
        const auto start = Clock::now();
        if (stamped_) {
            fs::create_directories(Local("copy"));
            for (const std::string& n : names)
                if (WaitFor(Spawn({"cp", Local("outbox/" + n), from + n}, {}, work_ + "/cp.out")) != 0)
                    Fail("cp " + n + " failed");
            ::sync();
        }
        CurlFigure figure;
        figure.stalls = RunCurl(config.str());
        const std::string dated = Local("backup/" + DatedFolderName());
        fs::create_directories(dated);
        for (const std::string& n : names) fs::rename(Local("outbox/" + n), dated + "/" + n);
        // Ours frees the file it replaced, so the copy goes inside the figure.
        fs::remove_all(Local("copy"));
        figure.seconds = Seconds(start);
        if (CountFiles(Remote(remoteIn_)) != names.size()) Fail("curl did not send every file");
        fs::remove_all(Remote(remoteIn_));
        fs::create_directories(Remote(remoteIn_));
        ::chown(Remote(remoteIn_).c_str(), ftpUid_, static_cast<gid_t>(-1));
        MoveAllFromTree(Local("backup"), stock_, 0);
        fs::remove_all(Local("backup"));
        return figure;
    }

    // Every file is on disk before the first DELE: the downloads, then the
    // flushes, then the deletions. curl cannot wait for the flushes inside
    // one run, so the deletions come in a second one; its connect and login
    // (half a second with vsftpd's PAM) are taken out of the figure, which
    // is then that of one connection, as ours.
    CurlFigure CurlReceive() {
        MoveAll(stock_, Remote(remoteOut_), ftpUid_);
        fs::create_directories(Local("inbox"));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Remote(remoteOut_))) names.push_back(entry.path().filename());
        std::ostringstream downloads, deletions;
        downloads << CurlGroup(Url(remoteOut_ + "/")) << "output = \"/dev/null\"\n";
        for (const std::string& n : names)
            downloads << "next\n" << CurlGroup(Url(remoteOut_ + "/" + n)) << "output = \"" << Local("inbox/" + n) << "\"\n";
        // No transfer of its own but the listing of the emptied folder.
        deletions << CurlGroup(Url(remoteOut_ + "/")) << "output = \"/dev/null\"\n";
        for (const std::string& n : names) deletions << "quote = \"DELE " << remoteOut_ << "/" << n << "\"\n";
        ::sync();
        const auto start = Clock::now();
        CurlFigure figure;
        figure.stalls = RunCurl(downloads.str());
        if (CountFiles(Local("inbox")) != names.size()) Fail("curl did not receive every file");
        for (const std::string& n : names) {
            int fd = ::open(Local("inbox/" + n).c_str(), O_RDONLY);
            if (fd < 0 || ::fsync(fd) != 0) Fail("fsync " + n);
            ::close(fd);
        }
        int dir = ::open(Local("inbox").c_str(), O_RDONLY | O_DIRECTORY);
        ::fsync(dir);
        ::close(dir);
        const Stalls more = RunCurl(deletions.str());
        figure.secondLogin = more.login;
        figure.seconds = Seconds(start) - more.login;
        figure.stalls.count += more.count;
        figure.stalls.seconds += more.seconds;
        if (CountFiles(Remote(remoteOut_)) != 0) Fail("curl did not delete every file");
        MoveAll(Local("inbox"), stock_, 0);
        return figure;
    }

    Options o_;
    Server server_;
    std::string work_, program_, stock_, master_, remoteIn_, remoteOut_;
    uid_t ftpUid_ = 0;
    bool stamped_ = false;  // the case's send rewrites its file
    long peakKb_ = 0;       // the highest peak resident memory of ours in the case's runs
};

Server NagleServer(const Options& o, const std::map<std::string, std::string>& env) {
    if (!env.count("PYFTPD_PASSIVE_PORTS")) Fail("services.env names no passive ports: start the test services again");
    Server s{"pyftpd-nagle", 0, o.servicesDir + "/cycle-bench-nagle/home", env.at("FTP_USER"), env.at("FTP_PASS")};
    fs::remove_all(o.servicesDir + "/cycle-bench-nagle");
    fs::create_directories(s.home);
    const std::string portFile = o.servicesDir + "/cycle-bench-nagle/port";
    s.ownPid = Spawn({"/usr/bin/python3", MV_SOURCE_DIR "/tests/servers/ftp-server.py", "--home", s.home, "--user",
                      s.user, "--password", s.password, "--port-file", portFile, "--threaded", "--nagle",
                      // the shared server's range: wide, outside the ephemeral ports
                      "--passive-ports", env.at("PYFTPD_PASSIVE_PORTS")},
                     {}, o.servicesDir + "/cycle-bench-nagle/server.out");
    for (int i = 0; i < 100 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(100ms);
    std::ifstream(portFile) >> s.port;
    if (s.port == 0) Fail("the Nagle-on server did not start");
    for (const char* sub : {"in", "out", "tmp"}) ::chown((s.home + "/" + sub).c_str(), 0, 0);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] {
            if (i + 1 >= argc) Fail(a + " needs a value");
            return std::string(argv[++i]);
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--server") o.server = value();
        else if (a == "--large-mb") o.largeMb = std::stoll(value());
        else if (a == "--files") o.files = std::stoi(value());
        else if (a == "--small-bytes") o.smallBytes = std::stoi(value());
        else if (a == "--runs") o.runs = std::stoi(value());
        else if (a == "--cases") {
            o.cases.clear();
            std::stringstream list(value());
            for (std::string c; std::getline(list, c, ',');) o.cases.push_back(c);
        } else if (!a.starts_with("--")) o.servicesDir = a;
        else Fail("unknown option " + a + " (--help lists them)");
    }
    const auto env = ReadEnv(o.servicesDir + "/services.env");
    Server server;
    if (o.server == "vsftpd")
        server = {"vsftpd", std::stoi(env.at("VSFTPD_PORT")), env.at("VSFTPD_HOME"), env.at("FTP_USER"), env.at("FTP_PASS")};
    else if (o.server == "pyftpd")
        server = {"pyftpd", std::stoi(env.at("PYFTPD_PORT")), env.at("PYFTPD_HOME"), env.at("FTP_USER"), env.at("FTP_PASS")};
    else if (o.server == "pyftpd-nagle")
        server = NagleServer(o, env);
    else
        Fail("unknown server " + o.server);
    bool allClear;
    {
        Bench bench(o, server);
        allClear = bench.Run();
    }
    if (server.ownPid > 0) {
        ::kill(server.ownPid, SIGTERM);
        WaitFor(server.ownPid);
    }
    return allClear ? 0 : 1;
}
