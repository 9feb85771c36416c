#pragma once

#include <string>

#include "config.h"
#include "ssh/ssh.h"

namespace QuillopTool {

// Finds the newest owner-executable file in the publish folder; ends the
// process with -32 when there is none.
std::string RunLookup(ssh::SftpClient& sftp, const std::string& publishFolder);

// The "Download" section.
void RunDownloadStage(const Config& config, ssh::SftpClient& sftp, const std::string& remoteFile);

// Where the remote file goes: the download folder ("." when blank, else with
// trailing '/' and '\' removed), '/', and FileName or the remote file's name.
std::string FormLocalPath(const Config& config, const std::string& remoteFile);

}  // namespace QuillopTool
