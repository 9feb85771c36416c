#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

// Opening files, reading and writing through descriptors and waiting on them
// go through here: the configuration file, the uploaded and downloaded
// files, the log, standard output, and the waits and local reads of the SFTP
// transfers. Every failure is a std::system_error that carries errno and the
// caller's words ("what"), so a guard above can tell a full disk from a
// denied access without reading text. Calls that a signal interrupts are
// repeated here and nowhere else. Other code still touches descriptors of
// its own: the SSH session opens, connects and closes its socket (libssh2
// reads and writes it), Main makes sure that the standard descriptors are
// taken before anything else is opened, and the file walk reads folders
// through directory streams.
namespace QuillopTool::posix {

// Owns one open descriptor and closes it when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd_; }

    // Closes now, and says so when the system reports a failure: for a
    // written file that can be the first word that data did not arrive.
    void Close(std::string_view what);

private:
    int fd_ = -1;
};

// open(2), never inherited by a child process.
FileDescriptor Open(const std::string& path, int flags, std::string_view what, mode_t mode = 0666);

// Open for a file that must be a regular one, its name foreseeable or
// chosen by the user: a named pipe, a socket or a device under it is
// refused with the category below (a named pipe without a reader included:
// the call never waits for another process), and O_TRUNC cuts the file only
// once it is known to be regular.
FileDescriptor OpenRegularFile(const std::string& path, int flags, std::string_view what,
                               mode_t mode = 0666);

// The refusals of OpenRegularFile: the value is the file type that was found
// (S_IFIFO, S_IFSOCK, ...). They are not the system's errors, so no guard
// takes one for an input/output failure.
const std::error_category& NotRegularFileCategory();

// One read: at least one byte, or 0 at the end.
std::size_t ReadSome(int fd, char* buffer, std::size_t size, std::string_view what);

// Everything up to the end.
std::string ReadAll(int fd, std::string_view what);

// Every byte, however the system splits the write; a descriptor that would
// block (a non-blocking stdout inherited from the caller) is waited for.
void WriteAll(int fd, std::string_view bytes, std::string_view what);

// poll(2) on one descriptor: the number of ready descriptors, 0 when the
// time ran out (a negative time waits for ever).
int Poll(pollfd& watched, int timeoutMs, std::string_view what);

}  // namespace QuillopTool::posix
