#pragma once
// Local file operations of the transfer cycles, in the one form every
// caller uses: the outbox listing of plain files (no hidden or read-only ones),
// copies that replace, and a copy that appears under its final name only
// once it is whole.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

struct ListedFile {
    std::string name;
    std::int64_t size = 0;
};

// Regular files only, in the order the file system returns them: no folders,
// links, devices or pipes, no hidden files (a name beginning with "."), no
// read-only files (without a write bit). A missing folder lists nothing.
std::vector<ListedFile> ListPlainFiles(const std::string& folder);

// True when anything stands under that name: a file, a folder, a link (a
// dangling one too), a device. A free-name search takes no name that is
// in use in any way, or its file would meet that entry instead of a free
// place.
bool NameTaken(const std::string& path);

// An existing file that this program must not rewrite: one without any
// write bit (refused even for root: the file was marked read-only) or
// one this user may not write. A missing file is not read-only.
bool IsReadOnlyFile(const std::string& path);
bool DirectoryExists(const std::string& path);

// Copies source over target (an existing target is replaced). The copy is
// written beside the target under a hidden temporary name, flushed to disk
// and renamed into place, so a reader never sees a partial file under the
// target's name and a crash leaves no partial target. False on any failure,
// with the target left as it was.
// With `durable` false the copy is not flushed (still whole under its name
// or absent): for a copy of something that is safe elsewhere already.
// beforeRename, when given, runs once the copy is whole, right before it
// takes the target's name (the receive cycle writes its transfer line
// there, so a file never stands in the inbox without its record, even when
// the client is killed); when it throws, the copy is removed and the
// exception goes on.
// betweenChunks, when given, runs after the first chunk and then at most
// every 50 ms while the bytes are copied: a copy to another file system
// takes seconds per GiB, and the caller's window must not freeze meanwhile.
bool CopyFileReplacing(const std::string& source, const std::string& target, bool durable = true,
                       const std::function<void()>& beforeRename = {},
                       const std::function<void()>& betweenChunks = {});

// Moves source to target by rename (an existing target is replaced): no
// byte is copied, and the file never exists under both names nor under
// neither. False when it cannot be renamed (other file systems above all),
// with both names as they were; the caller then copies.
bool MoveFileReplacing(const std::string& source, const std::string& target);

// True when source and the folder of target are on one file system, so a
// rename can move the one to the other.
bool CanRenameInto(const std::string& source, const std::string& target);

// Moves source to target as MoveFileReplacing does, and on disk under its
// new name when it returns true: the content is flushed before the rename
// and the folder's entry after it. beforeRename runs as for
// CopyFileReplacing, once the content is on disk and right before the
// rename; when it throws, nothing is moved and the exception goes on.
// False, with both names as they were, when the flush or the rename fails.
bool MoveFileDurably(const std::string& source, const std::string& target,
                     const std::function<void()>& beforeRename = {});

// True when a name of `size` bytes is within the limit of the folder's
// file system.
bool NameFitsFolder(const std::string& folder, std::size_t size);

// The bytes a program without root's reserve may still write on the file
// system that holds the path; -1 when it cannot be told.
std::int64_t FreeBytes(const std::string& path);

// 0 when this process may create and rename files in the folder, else
// the reason as an errno value (a read-only mount, no write access, no
// such folder).
int FolderWriteError(const std::string& folder);

bool DeleteFile(const std::string& path);

// Whether the file at convertedPath is the one at originalPath as a server
// sends it in ASCII (IsCrBeforeLfConversion), both read a buffer at a time
// however large they are. betweenChunks as for CopyFileReplacing. A file
// that cannot be opened or read raises std::runtime_error with its path
// and the reason.
bool IsCrBeforeLfCopy(const std::string& originalPath, const std::string& convertedPath,
                      const std::function<void()>& betweenChunks = {});

// The work file in which a whole-file write builds its content before one
// rename puts it in place as `target`: "." + name + ".~" + kind + "-" + our
// pid, in the work folder of the target's folder, which this makes when it
// is missing. The work folder is ".~work" (with "!" added while that name is
// taken by anything but a folder, or is the target's own name): no received
// or listed file is ever a folder, nor inside one, so nothing in a work
// folder can be a file that came from elsewhere. When the name would pass
// the file system's limit, its name part is cut short, so every name that
// fits has a work file that fits too. Create it with O_EXCL.
std::string HiddenWorkPath(const std::string& target, std::string_view kind);

// The work file is gone (renamed into place or removed): its work folder
// goes too when nothing else is in it, so a folder keeps no trace of the
// writes made in it.
void ReleaseWorkPath(const std::string& workPath);

// True for a work file's name ("copy" or "stamp" as the kind), with the
// pid it carries.
bool IsHiddenWorkName(const std::string& name, long* pid = nullptr);

// Removes the work files a killed run left in the folder's work folders:
// those whose pid is no live process, or is ours (our own writes run one at
// a time on one thread, and none is under way while a cycle cleans). A
// work file of a process that still runs is never touched, and nothing
// outside a work folder ever is. Returns the names removed.
std::vector<std::string> RemoveLeftoverWorkFiles(const std::string& folder);

} // namespace mv
