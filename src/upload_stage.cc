#include "upload_stage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "errors.h"
#include "file_walk.h"
#include "ignore_pattern.h"
#include "logger.h"
#include "remote_path.h"
#include "sftp_client_extension.h"

namespace QuillopTool {

namespace {

// The local file of one upload: open only while that file is handled, and
// closed before a failure is reported.
class LocalFile {
public:
    explicit LocalFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::system_error(errno, std::system_category(), path);
    }
    ~LocalFile() { Close(); }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    int Descriptor() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

void UploadFile(ssh::SftpClient& client, const std::string& localPath,
                const std::string& solutionFolder, const std::string& remoteFolder) {
    try {
        const std::string remotePath = RemotePathOf(localPath, solutionFolder, remoteFolder);
        Program::Log("Upload: from '" + localPath + "' to '" + remotePath + "'");
        LocalFile file(localPath);
        SftpClientExtension::EnsureDirectoryExist(client, remotePath);
        client.UploadFile(file.Descriptor(), remotePath);
    } catch (const std::exception& failure) {
        // The local file is closed by now: its scope has ended.
        Program::ShowError(ErrorCode::UploadFileFailed, &failure);
    }
}

}  // namespace

void ConnectSftpClient(ssh::SftpClient& client) {
    try {
        client.Connect();
    } catch (const ssh::Timeout& failure) {
        Program::ShowError(ErrorCode::ConnectionTimeout, &failure);
    } catch (const std::exception& failure) {
        Program::ShowError(ErrorCode::CannotConnectToServer, &failure);
    }
}

std::unique_ptr<ssh::SftpClient> RunUploadStage(const Config& config,
                                                const ConnectionSettings& settings) {
    Program::CurrentLogger->StartSection("Upload");
    auto client = std::make_unique<ssh::SftpClient>(settings);
    ConnectSftpClient(*client);

    const std::string& solutionFolder = config.SolutionFolder.value();
    const std::string remoteFolder = config.RemoteFolder.value_or("");
    FileWalk walk(solutionFolder, Program::FileEnumerationOptions);
    std::string localPath;
    while (walk.Next(localPath)) {
        if (Program::IgnoreFileRegex.IsMatch(localPath)) continue;
        UploadFile(*client, localPath, solutionFolder, remoteFolder);
    }
    return client;
}

}  // namespace QuillopTool
