// Whole-file copies and moves: any name the file system takes can be copied
// to, nothing but the target is left beside it, and a move leaves each file
// under exactly one of its two names.
#include "platform/local_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace mv {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CopyFileReplacing, NamesUpToTheLimitAreCopiedAndReplaced) {
    char pattern[] = "/tmp/mv-copy-XXXXXX";
    const std::string folder = std::string(mkdtemp(pattern)) + "/";
    std::string threeByteChars;
    for (int i = 0; i < 85; ++i) threeByteChars += "\xE4\xB8\xAD";  // 255 bytes of UTF-8
    const std::vector<std::string> names = {std::string(255, 'a'), threeByteChars, std::string(200, 'b')};
    std::ofstream(folder + "source", std::ios::binary) << "new content";
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        std::ofstream(folder + name, std::ios::binary) << "old";
        EXPECT_TRUE(CopyFileReplacing(folder + "source", folder + name));
        EXPECT_EQ(Read(folder + name), "new content");
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
    EXPECT_EQ(left.size(), names.size() + 1);  // no hidden work file stays
    fs::remove_all(folder);
}

// Each file that can be moved is whole under its new name; one that
// cannot stays where it was, and a record that cannot be written before
// the rename leaves the file where it was too.
// The caller's callback runs while the bytes go, not after the rename,
// and at most once per 50 ms however many chunks there are.
TEST(CopyFileReplacing, TheCallbackRunsBetweenChunksAtMostEvery50Ms) {
    char pattern[] = "/tmp/mv-copy-XXXXXX";
    const std::string folder = std::string(mkdtemp(pattern)) + "/";
    const std::string content(32 << 20, 'x');  // 512 chunks
    std::ofstream(folder + "source", std::ios::binary) << content;
    int calls = 0;
    bool afterRename = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(CopyFileReplacing(folder + "source", folder + "target", false, {}, [&] {
        ++calls;
        afterRename = afterRename || fs::exists(folder + "target");
    }));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(calls, 1);
    EXPECT_LE(calls, 1 + elapsed / std::chrono::milliseconds(50));
    EXPECT_FALSE(afterRename);
    EXPECT_EQ(Read(folder + "target"), content);
    fs::remove_all(folder);
}

// Two files of many buffers: the ASCII copy of the server's bytes is one,
// the same cut short by a byte is none, the window is serviced while they
// are read, and a file that is missing says so.
TEST(IsCrBeforeLfCopy, ComparesFilesOfManyBuffersAndNamesAMissingOne) {
    char pattern[] = "/tmp/mv-crlf-XXXXXX";
    const std::string folder = std::string(mkdtemp(pattern)) + "/";
    std::string original, converted;
    for (int i = 0; original.size() < (3 << 20); ++i) {
        const std::string line = "10:line " + std::to_string(i);
        original += line + (i % 3 ? "\n" : "\r\n");
        converted += line + "\r\n";
    }
    std::ofstream(folder + "binary", std::ios::binary) << original;
    std::ofstream(folder + "ascii", std::ios::binary) << converted;
    std::ofstream(folder + "cut", std::ios::binary) << converted.substr(0, converted.size() - 1);
    int calls = 0;
    EXPECT_TRUE(IsCrBeforeLfCopy(folder + "binary", folder + "ascii", [&] { ++calls; }));
    EXPECT_GE(calls, 1);
    EXPECT_FALSE(IsCrBeforeLfCopy(folder + "binary", folder + "cut"));
    try {
        IsCrBeforeLfCopy(folder + "binary", folder + "missing");
        ADD_FAILURE() << "no failure for a missing file";
    } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::string(failure.what()), "Cannot open file " + folder + "missing: No such file or directory");
    }
    fs::remove_all(folder);
}

TEST(MoveFileDurably, EachFileIsMovedWholeOrLeftWhereItWas) {
    char pattern[] = "/tmp/mv-move-XXXXXX";
    const std::string folder = std::string(mkdtemp(pattern)) + "/";
    fs::create_directories(folder + "from");
    fs::create_directories(folder + "to");
    fs::create_directories(folder + "other");
    fs::create_directories(folder + "to/taken-by-a-folder");
    for (const char* name : {"a", "b", "c", "d", "e"}) std::ofstream(folder + "from/" + name) << "content of " << name;

    struct Case {
        const char* from;
        const char* to;
        bool moved;
    } cases[] = {
        {"from/a", "to/a", true},
        {"from/missing", "to/missing", false},
        {"from/b", "to/taken-by-a-folder", false},
        {"from/c", "other/c", true},
        {"from/d", "to/d", true},
    };
    for (const Case& c : cases) EXPECT_EQ(MoveFileDurably(folder + c.from, folder + c.to), c.moved) << c.from;
    EXPECT_THROW(MoveFileDurably(folder + "from/e", folder + "to/e", [] { throw std::runtime_error("no record"); }),
                 std::runtime_error);

    EXPECT_EQ(Read(folder + "to/a"), "content of a");
    EXPECT_EQ(Read(folder + "other/c"), "content of c");
    EXPECT_EQ(Read(folder + "to/d"), "content of d");
    EXPECT_EQ(Read(folder + "from/b"), "content of b");
    EXPECT_EQ(Read(folder + "from/e"), "content of e");
    EXPECT_FALSE(fs::exists(folder + "from/a") || fs::exists(folder + "from/c") || fs::exists(folder + "from/d"));
    EXPECT_FALSE(fs::exists(folder + "to/missing") || fs::exists(folder + "to/e"));
    fs::remove_all(folder);
}

} // namespace
} // namespace mv
