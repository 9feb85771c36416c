#include "posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace QuillopTool::posix {

namespace {

[[noreturn]] void Fail(std::string_view what) {
    throw std::system_error(errno, std::system_category(), std::string(what));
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
