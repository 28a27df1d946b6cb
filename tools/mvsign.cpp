// mvsign: makes and signs the update description of a Marvolt release.
//
//   mvsign keygen SECRET-FILE
//       A new key pair: the secret seed goes into SECRET-FILE (mode 0600,
//       never overwritten); the public key is printed for Upgrade.ini.
//   mvsign release SECRET-FILE VERSION FOLDER [-n NOTE]... NAME...
//       Writes FOLDER/mvupdate.txt for the files FOLDER/NAME (executable ones
//       as programs) and its signature FOLDER/mvupdate.txt.sig.
//   mvsign sign SECRET-FILE DESCRIPTION
//       Signs an existing description into DESCRIPTION.sig.
//   mvsign verify PUBLIC-KEY DESCRIPTION
//       Checks the signature and every file the description lists beside it.

#include "platform/update/release_signature.h"
#include "platform/update/update_description.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace mv;

// Every error path ends here: the message goes to stderr with the tool's prefix and the process
// exits with status 1, so a command function returns only when it succeeds, apart from Verify's
// mismatch result.
[[noreturn]] void Fail(const std::string& text) {
    std::cerr << "mvsign: " << text << "\n";
    std::exit(1);
}

// Reads the whole file in binary mode so the bytes are unchanged, which matters because the
// signature is computed over exactly this text.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates any existing file; a failed open leaves the stream bad, so the flush check also
// catches that case.
void Spit(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) Fail("cannot write " + path);
}

// Drops trailing whitespace such as the newline KeyGen writes after the seed.
std::string ReadSeed(const std::string& path) {
    std::string seed = Slurp(path);
    while (!seed.empty() && std::isspace(static_cast<unsigned char>(seed.back()))) seed.pop_back();
    return seed;
}

// Keeps the trailing slash so a name can be appended directly: "dist/mvupdate.txt" gives "dist/",
// and a bare "mvupdate.txt" gives "", the current directory.
std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int KeyGen(const std::vector<std::string>& a) {
    if (a.size() != 1) Fail("usage: mvsign keygen SECRET-FILE");
    const ReleaseKeyPair keys = GenerateReleaseKeyPair();
    // O_EXCL makes the open fail when the file already exists, so an existing seed is never
    // replaced.
    int fd = ::open(a[0].c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) Fail("cannot create " + a[0] + ": " + std::strerror(errno));
    const std::string text = keys.seedHex + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close runs even after a short write, because ok sits on the right of &&.
    ok = ::close(fd) == 0 && ok;
    if (!ok) Fail("cannot write " + a[0]);
    std::cout << "[Upgrade]\nPublicKey=" << keys.publicKeyHex << "\n";
    return 0;
}

// The signature is computed from the in-memory text, so it matches the bytes Release writes
// afterwards.
void SignInto(const std::string& seed, const std::string& descriptionPath, const std::string& text) {
    ParseUpdateDescription(text);  // refuse to sign what the pack would refuse to read
    Spit(descriptionPath + ".sig", SignRelease(seed, text) + "\n");
}

int Release(const std::vector<std::string>& a) {
    if (a.size() < 4) Fail("usage: mvsign release SECRET-FILE VERSION FOLDER [-n NOTE]... NAME...");
    const std::string seed = ReadSeed(a[0]);
    UpdateDescription d;
    d.version = a[1];
    std::string folder = a[2];
    if (folder.back() != '/') folder += '/';
    for (std::size_t i = 3; i < a.size(); ++i) {
        // Notes and names may be interleaved; a trailing "-n" with nothing after it is treated as
        // a file name.
        if (a[i] == "-n" && i + 1 < a.size()) {
            d.notes.push_back(a[++i]);
            continue;
        }
        struct stat st {};
        const std::string path = folder + a[i];
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) Fail(path + " is not a file");
        // A file counts as a program if any of the owner, group or other execute bits is set.
        d.files.push_back({a[i], Sha256OfFile(path), static_cast<std::uint64_t>(st.st_size), (st.st_mode & 0111) != 0});
    }
    const std::string text = FormatUpdateDescription(d);
    // Signing first means a description that fails to parse stops the run before mvupdate.txt is
    // written.
    SignInto(seed, folder + "mvupdate.txt", text);
    Spit(folder + "mvupdate.txt", text);
    std::cout << text;
    return 0;
}

int Sign(const std::vector<std::string>& a) {
    if (a.size() != 2) Fail("usage: mvsign sign SECRET-FILE DESCRIPTION");
    SignInto(ReadSeed(a[0]), a[1], Slurp(a[1]));
    return 0;
}

int Verify(const std::vector<std::string>& a) {
    if (a.size() != 2) Fail("usage: mvsign verify PUBLIC-KEY DESCRIPTION");
    const std::string text = Slurp(a[1]);
    std::string sig = Slurp(a[1] + ".sig");
    while (!sig.empty() && std::isspace(static_cast<unsigned char>(sig.back()))) sig.pop_back();
    if (!VerifyRelease(a[0], text, sig)) Fail("the signature does not match the key");
    int bad = 0;
    for (const auto& f : ParseUpdateDescription(text).files) {
        const std::string path = FolderOf(a[1]) + f.name;
        struct stat st {};
        // A missing file or a wrong size fails without hashing; the hash is computed only when the
        // size matches.
        const bool ok = ::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == f.size &&
                        Sha256OfFile(path) == f.sha256;
        std::cout << (ok ? "ok       " : "MISMATCH ") << f.name << "\n";
        bad += ok ? 0 : 1;
    }
    // The exit status is 1 if any listed file mismatched, even though the signature was good.
    return bad == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) Fail("usage: mvsign keygen|release|sign|verify ...");
    const std::string command = args.front();
    args.erase(args.begin());
    // Any std::exception thrown while a command runs is reported through Fail with status 1.
    try {
        if (command == "keygen") return KeyGen(args);
        if (command == "release") return Release(args);
        if (command == "sign") return Sign(args);
        if (command == "verify") return Verify(args);
    } catch (const std::exception& e) {
        Fail(e.what());
    }
    // Reached only when the command name matches none of the four.
    Fail("unknown command " + command);
}
