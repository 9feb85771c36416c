#pragma once

#include <string>

#include "config.h"
#include "ssh.h"

namespace QuillopTool {

// Finds the newest owner-executable file in the publish folder; ends the
// process with -32 when there is none.
std::string RunLookup(ssh::SftpClient& sftp, const std::string& publishFolder);

// The "Download" section.
void RunDownloadStage(const Config& config, ssh::SftpClient& sftp, const std::string& remoteFile);

}  // namespace QuillopTool
