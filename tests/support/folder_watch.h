#pragma once
// Every name that appears in a folder while the watch lasts (created there
// or renamed into it), in order, as the kernel reports it: what a program
// that watches the folder would see; and each open of a file in it.

#include <string>
#include <vector>

namespace mv::test {

class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The names that appeared so far.
    std::vector<std::string> Appeared();
    // The names of the files opened so far, once an open.
    std::vector<std::string> Opened();

private:
    void Read();

    int fd_ = -1;
    std::vector<std::string> appeared_;
    std::vector<std::string> opened_;
};

} // namespace mv::test
