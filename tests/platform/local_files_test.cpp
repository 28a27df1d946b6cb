// Whole-file copies: any name the file system takes can be copied to, and
// nothing but the target is left beside it.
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

} // namespace
} // namespace mv
