#include "sftp_client_extension.h"

#include "paths.h"

namespace QuillopTool {

std::unordered_set<std::string> SftpClientExtension::KnownDirectories;

void SftpClientExtension::EnsureDirectoryExist(ssh::SftpClient& client,
                                               const std::string& remotePath) {
    for (const std::string& prefix : RemoteFolderPrefixes(remotePath)) {
        if (KnownDirectories.contains(prefix)) continue;
        // A prefix found present is never created, whatever kind of entry it
        // is; a file there shows when the next folder or the upload fails.
        if (!client.Exists(prefix)) client.CreateDirectory(prefix);
        KnownDirectories.insert(prefix);
    }
}

}  // namespace QuillopTool
