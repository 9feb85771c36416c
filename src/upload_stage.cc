#include "upload_stage.h"

#include <fcntl.h>

#include <stdexcept>

#include "connect_guard.h"
#include "errors.h"
#include "file_walk.h"
#include "ignore_pattern.h"
#include "logger.h"
#include "paths.h"
#include "posix_file.h"
#include "sftp_client_extension.h"

namespace QuillopTool {

namespace {

// On the server every '\' of a local name separates folders; a "." or ".."
// made that way would put the file somewhere other than where it lies below
// the solution folder, even outside the remote folder (x\..\..\.profile).
void RefuseDotPieces(const std::string& localPath, const std::string& solutionFolder) {
    const std::string_view piece = DotPieceOf(localPath, solutionFolder);
    if (piece.empty()) return;
    throw std::runtime_error(localPath + ": its name holds the folder '" + std::string(piece) +
                             "' once '\\' reads as '/'");
}

void UploadFile(ssh::SftpClient& client, const std::string& localPath,
                const std::string& solutionFolder, const std::string& remoteFolder) {
    try {
        const std::string remotePath = RemotePathOf(localPath, solutionFolder, remoteFolder);
        Program::Log("Upload: from '" + localPath + "' to '" + remotePath + "'");
        RefuseDotPieces(localPath, solutionFolder);
        // Open only while this file is handled; closed, with its scope, before
        // a failure is reported.
        posix::FileDescriptor file = posix::Open(localPath, O_RDONLY, localPath);
        SftpClientExtension::EnsureDirectoryExist(client, remotePath);
        client.UploadFile(file.Get(), remotePath);
    } catch (const std::exception& failure) {
        Program::ShowError(ErrorCode::UploadFileFailed, &failure);
    }
}

}  // namespace

std::unique_ptr<ssh::SftpClient> RunUploadStage(const Config& config,
                                                const ConnectionSettings& settings) {
    Program::CurrentLogger->StartSection("Upload");
    auto client = std::make_unique<ssh::SftpClient>(settings);
    ConnectGuarded(*client);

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
