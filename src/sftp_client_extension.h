#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "ssh/ssh.h"

namespace QuillopTool {

// Operations on the connected SFTP client.
class SftpClientExtension {
public:
    SftpClientExtension() = delete;

    // Every remote folder prefix found present or created in this run, as the
    // very text that was tested.
    static std::unordered_set<std::string> KnownDirectories;

    // Makes sure that every folder above the file at remotePath exists,
    // outermost first; each prefix costs at most one test and one creation.
    static void EnsureDirectoryExist(ssh::SftpClient& client, const std::string& remotePath);

    // The newest regular, owner-executable file in folder whose name does not
    // end in ".dbg"; none when the folder is missing or holds no such file.
    static std::optional<std::string> FindPossiblePublishFile(ssh::SftpClient& client,
                                                              const std::string& folder);
};

}  // namespace QuillopTool
