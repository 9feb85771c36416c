#include "posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace QuillopTool::posix {

namespace {

[[noreturn]] void Fail(std::string_view what) {
    throw std::system_error(errno, std::system_category(), std::string(what));
}

class NotRegularFile : public std::error_category {
public:
    const char* name() const noexcept override { return "not a regular file"; }
    std::string message(int type) const override {
        switch (type) {
            case S_IFIFO:
                return "a named pipe, not a regular file";
            case S_IFSOCK:
                return "a socket, not a regular file";
            case S_IFCHR:
                return "a character device, not a regular file";
            case S_IFBLK:
                return "a block device, not a regular file";
            case S_IFDIR:
                return "a directory, not a regular file";
            default:
                return "not a regular file";
        }
    }
};

[[noreturn]] void RefuseKind(mode_t mode, std::string_view what) {
    throw std::system_error(static_cast<int>(mode & S_IFMT), NotRegularFileCategory(),
                            std::string(what));
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FileDescriptor::Close(std::string_view what) {
    const int fd = std::exchange(fd_, -1);
    // Linux has released the descriptor even when close reports EINTR, so
    // it must not be closed again.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) Fail(what);
}

FileDescriptor Open(const std::string& path, int flags, std::string_view what, mode_t mode) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) Fail(what);
    return FileDescriptor(fd);
}

// Without O_NONBLOCK, opening a named pipe for writing waits until some
// process opens it for reading, for ever if none does; with it, that open
// fails with ENXIO, as it does for a socket. O_NOCTTY: a terminal under the
// name must not become the process's controlling terminal on its way to
// being refused.
FileDescriptor OpenRegularFile(const std::string& path, int flags, std::string_view what,
                               mode_t mode) {
    FileDescriptor file;
    try {
        file = Open(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY, what, mode);
    } catch (const std::system_error& failure) {
        struct stat found {};
        if (failure.code() == std::errc::no_such_device_or_address &&
            ::fstatat(AT_FDCWD, path.c_str(), &found,
                      (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
            !S_ISREG(found.st_mode)) {
            RefuseKind(found.st_mode, what);
        }
        throw;
    }
    const int fd = file.Get();
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) Fail(what);
    if (!S_ISREG(opened.st_mode)) RefuseKind(opened.st_mode, what);
    // O_NONBLOCK means nothing to a regular file on a local disk, but a FUSE
    // file system is handed it with the open and may act on it: the later
    // writes must wait rather than fail with EAGAIN.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) Fail(what);
    if ((flags & O_TRUNC) != 0) {
        while (::ftruncate(fd, 0) != 0) {
            if (errno != EINTR) Fail(what);
        }
    }
    return file;
}

const std::error_category& NotRegularFileCategory() {
    static const NotRegularFile category;
    return category;
}

std::size_t ReadSome(int fd, char* buffer, std::size_t size, std::string_view what) {
    while (true) {
        ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) Fail(what);
    }
}

std::string ReadAll(int fd, std::string_view what) {
    std::string bytes;
    char buffer[65536];
    while (std::size_t got = ReadSome(fd, buffer, sizeof buffer, what)) bytes.append(buffer, got);
    return bytes;
}

void WriteAll(int fd, std::string_view bytes, std::string_view what) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd writable{fd, POLLOUT, 0};
            Poll(writable, -1, what);
        } else if (errno != EINTR) {
            Fail(what);
        }
    }
}

int Poll(pollfd& watched, int timeoutMs, std::string_view what) {
    while (true) {
        int ready = ::poll(&watched, 1, timeoutMs);
        if (ready >= 0) return ready;
        if (errno != EINTR) Fail(what);
    }
}

}  // namespace QuillopTool::posix
