// Whole-file copies and moves: any name the file system takes can be copied
// to, nothing but the target is left beside it, and a move leaves each file
// under exactly one of its two names.
#include "platform/local_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

// Several files moved at once: each one that can be moved is whole under
// its new name, and one that cannot stays where it was without holding up
// the others.
TEST(MoveFilesDurably, EachFileIsMovedWholeOrLeftWhereItWas) {
    char pattern[] = "/tmp/mv-move-XXXXXX";
    const std::string folder = std::string(mkdtemp(pattern)) + "/";
    fs::create_directories(folder + "from");
    fs::create_directories(folder + "to");
    fs::create_directories(folder + "other");
    fs::create_directories(folder + "to/taken-by-a-folder");
    for (const char* name : {"a", "b", "c", "d"}) std::ofstream(folder + "from/" + name) << "content of " << name;

    const std::vector<bool> moved = MoveFilesDurably({{folder + "from/a", folder + "to/a"},
                                                      {folder + "from/missing", folder + "to/missing"},
                                                      {folder + "from/b", folder + "to/taken-by-a-folder"},
                                                      {folder + "from/c", folder + "other/c"},
                                                      {folder + "from/d", folder + "to/d"}});

    EXPECT_EQ(moved, (std::vector<bool>{true, false, false, true, true}));
    EXPECT_EQ(Read(folder + "to/a"), "content of a");
    EXPECT_EQ(Read(folder + "other/c"), "content of c");
    EXPECT_EQ(Read(folder + "to/d"), "content of d");
    EXPECT_EQ(Read(folder + "from/b"), "content of b");
    EXPECT_FALSE(fs::exists(folder + "from/a") || fs::exists(folder + "from/c") || fs::exists(folder + "from/d"));
    EXPECT_FALSE(fs::exists(folder + "to/missing"));
    fs::remove_all(folder);
}

} // namespace
} // namespace mv
