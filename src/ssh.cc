// Placeholder until the SSH layer lands.
#include "ssh.h"

namespace QuillopTool::ssh {

struct SftpClient::Impl {};
SftpClient::~SftpClient() = default;

}  // namespace QuillopTool::ssh
