#pragma once
// Every name that appears in a folder while the watch lasts (created there
// or renamed into it), in order, as the kernel reports it: what a program
// that watches the folder would see.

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

private:
    int fd_ = -1;
    std::vector<std::string> names_;
};

} // namespace mv::test
