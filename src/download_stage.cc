// Placeholder until the lookup and download land.
#include "download_stage.h"

#include <cstdlib>

#include "program.h"

namespace QuillopTool {

std::string RunLookup(ssh::SftpClient&, const std::string&) {
    Program::Log("Download: this stage is not built yet.");
    std::_Exit(1);
}

void RunDownloadStage(const Config&, ssh::SftpClient&, const std::string&) { std::_Exit(1); }

}  // namespace QuillopTool
