#include "download_stage.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "errors.h"
#include "logger.h"
#include "paths.h"
#include "posix_file.h"
#include "sftp_client_extension.h"
#include "text.h"

namespace QuillopTool {

namespace {

// The download target: written through a 4096-byte buffer, and closed on
// every way out so that each byte received so far reaches the file. A
// symbolic link under its name is followed, as sftp's get does; what it
// leads to must be a regular file, so that a named pipe without a reader
// cannot hold the run for ever and a device does not swallow the download.
class LocalFile {
public:
    explicit LocalFile(const std::string& path)
        : writeFailure_("Cannot write '" + path + "'"),
          closeFailure_("Cannot close '" + path + "'"),
          file_(posix::OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC,
                                       "Cannot open '" + path + "'", 0666)) {}
    ~LocalFile() {
        if (file_.Get() < 0) return;
        try {
            Flush();
        } catch (const std::system_error&) {
            // The failure already under way is the one that gets reported.
        }
    }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    void Write(const char* data, std::size_t size) {
        // A chunk that would fill the buffer anyway goes straight to the file
        // after what is buffered: the same bytes in the same order, without
        // a system call for every 4096 of them.
        if (size >= buffer_.size()) {
            Flush();
            posix::WriteAll(file_.Get(), {data, size}, writeFailure_);
            return;
        }
        while (size > 0) {
            std::size_t room = buffer_.size() - used_;
            std::size_t count = std::min(room, size);
            std::copy_n(data, count, buffer_.data() + used_);
            used_ += count;
            data += count;
            size -= count;
            if (used_ == buffer_.size()) Flush();
        }
    }

    void Close() {
        Flush();
        file_.Close(closeFailure_);
    }

private:
    void Flush() {
        // What could not be written stays out of any later flush.
        std::size_t used = std::exchange(used_, 0);
        posix::WriteAll(file_.Get(), {buffer_.data(), used}, writeFailure_);
    }

    std::string writeFailure_;
    std::string closeFailure_;
    posix::FileDescriptor file_;
    std::array<char, 4096> buffer_;
    std::size_t used_ = 0;
};

void MakeDirectories(const std::string& directory) {
    if (directory.empty()) return;
    std::filesystem::create_directories(directory);
}

void Download(ssh::SftpClient& sftp, const std::string& remoteFile, const Config& config) {
    std::string localPath = FormLocalPath(config, remoteFile);
    Program::Log("Download: from '" + remoteFile + "' to '" + localPath + "'");
    // The OS would read such a path only up to the NUL: a different file.
    if (localPath.find('\0') != std::string::npos) {
        throw std::invalid_argument("The local path holds a NUL character.");
    }
    MakeDirectories(LocalDirectoryPart(localPath));
    LocalFile file(localPath);
    sftp.DownloadFile(remoteFile,
                      [&](const char* data, std::size_t size) { file.Write(data, size); });
    file.Close();
}

// Denied access, a file past the size limit and a local name that holds no
// regular file are the user's to fix, not the disk's: they count as a failed
// download, not as an I/O error. The last has a category of its own, so that
// a named pipe without a reader does not pass as the system's ENXIO.
bool IsInputOutputFailure(const std::system_error& failure) {
    const std::error_code& code = failure.code();
    if (code.category() != std::system_category() && code.category() != std::generic_category()) {
        return false;
    }
    switch (code.value()) {
        case EACCES:
        case EPERM:
        case EISDIR:
        case EFBIG:
            return false;
        default:
            return true;
    }
}

}  // namespace

std::string FormLocalPath(const Config& config, const std::string& remoteFile) {
    // A folder made only of separators becomes the root.
    const std::string_view folder =
        IsBlank(config.DownloadFolder) ? "." : WithoutTrailingSeparators(*config.DownloadFolder);
    const std::string_view name =
        IsBlank(config.FileName) ? LastComponent(remoteFile) : std::string_view(*config.FileName);
    return JoinPath(folder, name);
}

std::string RunLookup(ssh::SftpClient& sftp, const std::string& publishFolder) {
    auto remoteFile = SftpClientExtension::FindPossiblePublishFile(sftp, publishFolder);
    if (!remoteFile) Program::ShowError(ErrorCode::CannotFindPublishOutputFile);
    return *remoteFile;
}

void RunDownloadStage(const Config& config, ssh::SftpClient& sftp, const std::string& remoteFile) {
    if (Program::CurrentLogger) Program::CurrentLogger->StartSection("Download");
    try {
        Download(sftp, remoteFile, config);
    } catch (const ssh::Error& failure) {
        Program::ShowError(ErrorCode::DownloadFileFailed, &failure);
    } catch (const std::system_error& failure) {
        Program::ShowError(
            IsInputOutputFailure(failure) ? ErrorCode::IoError : ErrorCode::DownloadFileFailed,
            &failure);
    } catch (const std::exception& failure) {
        Program::ShowError(ErrorCode::DownloadFileFailed, &failure);
    }
}

}  // namespace QuillopTool
