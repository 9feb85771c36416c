#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <deque>
#include <memory>
#include <string>

namespace QuillopTool {

// How the solution folder is walked.
struct FileWalkOptions {
    bool RecurseSubdirectories = true;
    // Names beginning with '.' are passed over, and so is all below such a folder.
    bool SkipDotNames = true;
    // A folder that may not be opened, or that has gone, is passed over silently.
    bool IgnoreInaccessible = true;
    // A folder reached again through a symbolic link inside itself is not
    // walked again: the walk would otherwise descend under ever longer paths.
    bool CutLinkCycles = true;
    // Named pipes, sockets and devices: reading one may wait forever.
    bool SkipSpecialFiles = true;
};

// Walks a folder level by level in the order the file system lists entries,
// handing out one file at a time: a folder's entries are read only as far as
// the files handed out so far. Symbolic links to folders are walked as
// folders. Paths are the root as given, '/' unless the root ends with one,
// then the parts below it joined with '/'.
class FileWalk {
public:
    FileWalk(std::string root, const FileWalkOptions& options);
    ~FileWalk();
    FileWalk(const FileWalk&) = delete;
    FileWalk& operator=(const FileWalk&) = delete;

    // The next file's path; false when the walk is over. Throws
    // std::system_error when a folder cannot be read for another reason.
    bool Next(std::string& path);

private:
    struct Visited;
    struct Pending {
        std::string path;
        std::shared_ptr<const Visited> parent;  // the chain of folders above it
    };

    bool OpenNextFolder();
    bool IsFolder(const dirent& entry, bool& isSpecial) const;

    const FileWalkOptions& options_;
    std::deque<Pending> queue_;
    DIR* current_ = nullptr;
    std::string currentPath_;
    std::shared_ptr<const Visited> currentVisited_;
};

namespace Program {

// How the upload walks the solution folder: every option on.
extern const FileWalkOptions& FileEnumerationOptions;

}  // namespace Program

}  // namespace QuillopTool
