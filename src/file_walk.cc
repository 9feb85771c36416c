/*
 * Walks a folder tree breadth-first, one file per call to Next. The constructor queues the root.
 * Next reads entries from the one open folder, queues each subfolder at the back along with the
 * chain of folders above it, and returns files. When a folder runs out, OpenNextFolder takes the
 * next queued path, opens it, and checks its device and inode against that chain to detect link
 * cycles. Failures that are not passed over are thrown as std::system_error.
 */
#include "file_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "paths.h"

namespace QuillopTool {

namespace {

constexpr FileWalkOptions kFileEnumerationOptions{};

bool IsSpecial(mode_t mode) {
    return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

}  // namespace

const FileWalkOptions& Program::FileEnumerationOptions = kFileEnumerationOptions;

// One node per opened folder, shared by the queued entries of its subfolders. Each chain therefore
// reaches back to the root, and a node is freed once nothing queued refers to it.
struct FileWalk::Visited {
    dev_t device;
    ino_t inode;
    std::shared_ptr<const Visited> parent;
};

FileWalk::FileWalk(std::string root, const FileWalkOptions& options) : options_(options) {
    queue_.push_back({std::move(root), nullptr});
}

FileWalk::~FileWalk() {
    if (current_ != nullptr) ::closedir(current_);
}

bool FileWalk::OpenNextFolder() {
    while (!queue_.empty()) {
        Pending next = std::move(queue_.front());
        queue_.pop_front();
        DIR* folder = ::opendir(next.path.c_str());
        if (folder == nullptr) {
            int error = errno;
            // The root itself having gone is a failure, not an empty walk.
            bool gone = error == ENOENT || error == ENOTDIR;
            // Denied access is passed over even for the root, so an unreadable root gives an empty
            // walk when IgnoreInaccessible is set.
            bool passOver = options_.IgnoreInaccessible &&
                            (error == EACCES || error == EPERM || (gone && next.parent));
            if (passOver) continue;
            throw std::system_error(error, std::system_category(),
                                    "Cannot open folder '" + next.path + "'");
        }
        struct stat info {};
        if (::fstat(::dirfd(folder), &info) != 0) {
            int error = errno;
            ::closedir(folder);
            throw std::system_error(error, std::system_category(),
                                    "Cannot examine folder '" + next.path + "'");
        }
        bool isCycle = false;
        // The chain holds only folders above this one, so a match means this folder is its own
        // ancestor. With CutLinkCycles off, such a folder is walked anyway.
        for (const Visited* above = next.parent.get(); above; above = above->parent.get()) {
            isCycle = isCycle || (above->device == info.st_dev && above->inode == info.st_ino);
        }
        if (isCycle && options_.CutLinkCycles) {
            ::closedir(folder);
            continue;
        }
        current_ = folder;
        currentPath_ = std::move(next.path);
        // This node becomes the parent of every subfolder queued while the folder is read.
        currentVisited_ = std::make_shared<const Visited>(
            Visited{info.st_dev, info.st_ino, std::move(next.parent)});
        return true;
    }
    return false;
}

bool FileWalk::IsFolder(const dirent& entry, bool& isSpecial) const {
    isSpecial = false;
    switch (entry.d_type) {
        case DT_DIR:
            return true;
        case DT_REG:
            return false;
        case DT_FIFO:
        case DT_SOCK:
        case DT_CHR:
        case DT_BLK:
            isSpecial = true;
            return false;
        default:
            break;  // a link, or a file system that does not say: ask
    }
    struct stat info {};
    // A flag of 0 follows symbolic links, so a link to a folder is reported as a folder.
    if (::fstatat(::dirfd(current_), entry.d_name, &info, 0) != 0) {
        return false;  // a link whose target is missing is handed out as a file
    }
    isSpecial = IsSpecial(info.st_mode);
    return S_ISDIR(info.st_mode);
}

bool FileWalk::Next(std::string& path) {
    while (true) {
        if (current_ == nullptr && !OpenNextFolder()) return false;
        // readdir returns null both at the end and on failure; only errno tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(current_);
        if (entry == nullptr) {
            int error = errno;
            ::closedir(current_);
            // Cleared before throwing, so the destructor does not close the stream a second time.
            current_ = nullptr;
            if (error != 0) {
                throw std::system_error(error, std::system_category(),
                                        "Cannot read folder '" + currentPath_ + "'");
            }
            continue;
        }
        const char* name = entry->d_name;
        if (name[0] == '.') {
            // "." and ".." too.
            if (options_.SkipDotNames || name[1] == '\0' || (name[1] == '.' && name[2] == '\0')) {
                continue;
            }
        }
        bool isSpecial = false;
        if (IsFolder(*entry, isSpecial)) {
            if (options_.RecurseSubdirectories) {
                // Queued at the back: every folder of one level is read before any folder of the
                // next.
                queue_.push_back({JoinPath(currentPath_, name), currentVisited_});
            }
            continue;
        }
        if (isSpecial && options_.SkipSpecialFiles) continue;
        path = JoinPath(currentPath_, name);
        return true;
    }
}

}  // namespace QuillopTool
