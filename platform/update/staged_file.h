#pragma once
// A file written beside its target under a hidden name, flushed to disk and
// then renamed over the target in one step, so the target is at every moment
// either the old file or the whole new one. A staged file that is never
// committed is removed. Until the whole install is through, the old target
// is kept, so a failed install can put every file back.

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
    // Renames over the target with `mode`; false when the rename failed,
    // with errno set and the target as it was. The old target stays linked
    // under a hidden name until Release or Revert.
    bool Commit(mode_t mode);
    // The install went through: the old target goes.
    void Release();
    // The install failed after this file was committed: the old target is
    // put back (or the new file removed, where there was none); false when
    // that failed, and the old file is then kept under OldPath().
    bool Revert();

    const std::string& StagePath() const { return stagePath_; }
    const std::string& TargetPath() const { return targetPath_; }
    const std::string& OldPath() const { return oldPath_; }

private:
    std::string stagePath_;
    std::string targetPath_;
    std::string oldPath_;
    int fd_ = -1;
    bool committed_ = false;
    bool holdsOld_ = false;  // the old target is linked under oldPath_
};

// Makes the renames of the folder's entries durable.
void SyncFolder(const std::string& folder);

// Removes the staged files an ended process left in `folder` (a download
// killed midway leaves its ".NAME.update~" for good). Only names that
// StagedFile gives an installable file name are touched; the old files
// kept after a failed roll-back (".NAME.update-old~") stay.
void RemoveStagedLeftovers(const std::string& folder);

} // namespace mv
