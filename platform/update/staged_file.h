#pragma once
// A file written beside its target under a hidden name, flushed to disk and
// then renamed over the target in one step, so the target is at every moment
// either the old file or the whole new one. A staged file that is never
// committed is removed.

#include <string>
#include <string_view>
#include <sys/types.h>

namespace mv {

class StagedFile {
public:
    // Stages `folder` + `name` (folder with a trailing "/"); throws
    // std::runtime_error when the hidden file cannot be created.
    StagedFile(std::string folder, std::string name);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // False when the system refused the bytes (a full disk).
    bool Write(std::string_view bytes);
    // Flushes and closes; false when the data did not reach the disk.
    bool Finish();
    // Renames over the target with `mode`; false when the rename failed.
    bool Commit(mode_t mode);

    const std::string& StagePath() const { return stagePath_; }
    const std::string& TargetPath() const { return targetPath_; }

private:
    std::string stagePath_;
    std::string targetPath_;
    int fd_ = -1;
    bool committed_ = false;
};

// Makes the renames of the folder's entries durable.
void SyncFolder(const std::string& folder);

} // namespace mv
