// Our FTP client against curl on the same loopback server, in one run:
// a large file up and down (throughput) and many small files up and down
// (cost per file, also counted in NOOP round trips). Prints the ratios.
//
//   ftp_transfer_bench [SERVICES_DIR] [--server vsftpd|pyftpd] [--large-mb N] [--files N]
//
// SERVICES_DIR holds services.env as tests/servers/test-services.sh start
// writes it (default: test-services next to this program's bin folder).
// Needs curl on PATH.
#include "platform/ftp/ftp_client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string servicesDir;
    std::string server = "vsftpd";
    int largeMb = 200;
    int files = 300;
};

// Reads KEY=VALUE lines and splits each at its first '=', so a value may itself contain '='. Lines
// without '=' are skipped, and a repeated key keeps its last value. A missing file ends the
// process with exit code 2.
std::map<std::string, std::string> ReadEnv(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << path << " not found: run bash tests/servers/test-services.sh start DIR first\n";
        std::exit(2);
    }
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

// Seconds elapsed since start on the steady clock, as a fraction.
double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes size bytes from a 64-bit Mersenne Twister seeded with seed, so the same seed always gives
// the same bytes. Each pass refills a 131072-word block (1 MiB) and writes at most that much. A
// 1000-byte file is therefore one trimmed write.
void WriteNoise(const std::string& path, std::size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    std::size_t left = size;
    while (left > 0) {
        for (auto& x : block)
            x = random();
        std::size_t n = std::min(left, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// Times the whole curl process, including process start and connection setup. Any nonzero exit
// status ends the benchmark with code 1, so a failed phase never gets reported as a time.
double RunCurl(const std::string& args) {
    auto start = Clock::now();
    std::string command = "curl -sS --fail " + args;
    if (std::system(command.c_str()) != 0) {
        std::cerr << "curl failed: " << command << "\n";
        std::exit(1);
    }
    return Seconds(start);
}

struct Figures {
    double largeUp = 0, largeDown = 0;   // seconds
    double smallUp = 0, smallDown = 0;   // seconds for all small files
};

// Turns seconds into rates as scale / seconds. The ratio is our rate over curl's, so a value above
// 1 means we are faster. For example, with 200 MB, ours at 2 s and curl at 4 s gives 100 and 50
// MB/s and a ratio of 2.00.
void Print(const char* what, double ours, double curl, const std::string& unit, double scale) {
    std::printf("%-28s ours %10.2f %-6s curl %10.2f %-6s ratio ours/curl %.2f\n", what, scale / ours, unit.c_str(),
                scale / curl, unit.c_str(), (scale / ours) / (scale / curl));
}

} // namespace

int main(int argc, char** argv) {
    // Option defaults. main replaces servicesDir with a path worked out from the executable, and
    // any command-line argument can override these fields.
    Options o;
    // The default services folder is two levels above the resolved executable. For example,
    // /x/build/bin/ftp_transfer_bench gives /x/build/test-services.
    o.servicesDir = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "test-services").string();
    // A flag takes the next argument only if one exists. Any other argument, including a flag
    // given last with no value, becomes the services folder, and the last such argument wins. atoi
    // turns a non-numeric count into 0.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--server" && i + 1 < argc) o.server = argv[++i];
        else if (a == "--large-mb" && i + 1 < argc) o.largeMb = std::atoi(argv[++i]);
        else if (a == "--files" && i + 1 < argc) o.files = std::atoi(argv[++i]);
        else o.servicesDir = a;
    }
    auto env = ReadEnv(o.servicesDir + "/services.env");
    // Every server name other than "pyftpd" falls back to the vsftpd entries.
    const std::string key = o.server == "pyftpd" ? "PYFTPD" : "VSFTPD";
    // env[] inserts an empty value for a missing key, and std::stoi throws on an empty string, so
    // a missing port stops the run.
    const int port = std::stoi(env[key + "_PORT"]);
    const std::string home = env[key + "_HOME"];
    const std::string user = env["FTP_USER"], password = env["FTP_PASS"];
    const std::string base = "ftp://127.0.0.1:" + std::to_string(port) + "/";
    // The single quotes keep the user and password as one shell word in the curl command line.
    const std::string credentials = "-u '" + user + ":" + password + "' ";

    // The process id in the folder name keeps concurrent runs from sharing files.
    const fs::path work = fs::temp_directory_path() / ("mv-ftp-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "small");
    fs::create_directories(work / "down");
    // The size is in MiB: the default of 200 gives 209715200 bytes.
    const std::size_t largeSize = static_cast<std::size_t>(o.largeMb) << 20;
    WriteNoise(work / "large.bin", largeSize, 1);
    std::vector<std::string> names;
    for (int i = 0; i < o.files; ++i) {
        names.push_back("bench-small-" + std::to_string(i) + ".txt");
        // Seeds 100 + i give each small file its own content, and none of them repeats the large
        // file's seed of 1.
        WriteNoise(work / "small" / names.back(), 1000, 100 + i);
    }
    std::printf("server %s on port %d; large file %d MB, %d small files of 1000 bytes\n", o.server.c_str(), port,
                o.largeMb, o.files);

    // ---- our client ----
    Figures ours;
    mv::FtpClient client;
    client.Host = "127.0.0.1";
    client.Port = port;
    client.User = user;
    client.Password = password;
    client.Passive = true;
    client.Hook = [] {};
    client.Connect();
    // The NOOPs are timed after Connect, so the login is not counted. Averaging over 200 smooths
    // out a single slow reply.
    auto start = Clock::now();
    const int noops = 200;
    for (int i = 0; i < noops; ++i)
        client.Noop();
    const double roundTrip = Seconds(start) / noops;

    start = Clock::now();
    client.Put(work / "large.bin", "tmp/bench-large.bin");
    ours.largeUp = Seconds(start);
    start = Clock::now();
    client.Get("tmp/bench-large.bin", work / "down" / "large.bin", true);
    ours.largeDown = Seconds(start);
    // Only the large download is checked against its expected size before the small-file phases
    // run.
    if (fs::file_size(work / "down" / "large.bin") != largeSize) {
        std::cerr << "our download is incomplete\n";
        return 1;
    }
    start = Clock::now();
    for (const auto& n : names)
        client.Put(work / "small" / n, "tmp/" + n);
    ours.smallUp = Seconds(start);
    start = Clock::now();
    for (const auto& n : names)
        client.Get("tmp/" + n, work / "down" / n, true);
    ours.smallDown = Seconds(start);
    // The deletes run after the timers have stopped, so they do not count against our client.
    for (const auto& n : names)
        client.Delete("tmp/" + n);
    client.Delete("tmp/bench-large.bin");
    client.Disconnect();

    // ---- curl, one process per phase, one connection for all small files ----
    Figures curl;
    // Both curl transfers of the large file use the same server path and local file our client
    // used, which were removed or can be overwritten by then.
    curl.largeUp = RunCurl(credentials + "-T " + (work / "large.bin").string() + " " + base + "tmp/bench-large.bin");
    curl.largeDown = RunCurl(credentials + "-o " + (work / "down" / "large.bin").string() + " " + base +
                             "tmp/bench-large.bin");
    {
        // Each file gets its own user, upload-file or output, and url block. A "next" between
        // blocks lets one curl process walk every URL over one connection. The last block has no
        // "next", because a trailing one would start an empty transfer.
        std::ofstream up(work / "up.cfg"), down(work / "down.cfg");
        for (std::size_t i = 0; i < names.size(); ++i) {
            const char* next = i + 1 < names.size() ? "next\n" : "";
            up << "user = \"" << user << ":" << password << "\"\nupload-file = \"" << (work / "small" / names[i]).string()
               << "\"\nurl = \"" << base << "tmp/" << names[i] << "\"\n" << next;
            down << "user = \"" << user << ":" << password << "\"\noutput = \"" << (work / "down" / names[i]).string()
                 << "\"\nurl = \"" << base << "tmp/" << names[i] << "\"\n" << next;
        }
    }
    curl.smallUp = RunCurl("-K " + (work / "up.cfg").string());
    curl.smallDown = RunCurl("-K " + (work / "down.cfg").string());
    // curl leaves its uploads on the server, so they are removed directly from the server's home
    // folder on the local disk.
    for (const auto& n : names)
        fs::remove(fs::path(home) / "tmp" / n);
    fs::remove(fs::path(home) / "tmp" / "bench-large.bin");
    fs::remove_all(work);

    // The large size in MiB, used as the scale for the throughput rates.
    const double mb = static_cast<double>(largeSize) / (1 << 20);
    Print("large upload", ours.largeUp, curl.largeUp, "MB/s", mb);
    Print("large download", ours.largeDown, curl.largeDown, "MB/s", mb);
    Print("small uploads", ours.smallUp, curl.smallUp, "files/s", o.files);
    Print("small downloads", ours.smallDown, curl.smallDown, "files/s", o.files);
    // Per-file cost is given in milliseconds and as a multiple of the NOOP round trip. For
    // example, 300 uploads in 1.2 s with a 0.1 ms round trip give 4 ms, or 40 round trips, per
    // file.
    std::printf("NOOP round trip %.3f ms; per small file: upload ours %.3f ms (%.1f round trips), curl %.3f ms; "
                "download ours %.3f ms (%.1f round trips), curl %.3f ms\n",
                roundTrip * 1e3, ours.smallUp / o.files * 1e3, ours.smallUp / o.files / roundTrip,
                curl.smallUp / o.files * 1e3, ours.smallDown / o.files * 1e3, ours.smallDown / o.files / roundTrip,
                curl.smallDown / o.files * 1e3);
    return 0;
}
