// Placeholder until the upload stage lands.
#include "upload_stage.h"

#include <cstdlib>

#include "program.h"

namespace QuillopTool {

std::unique_ptr<ssh::SftpClient> RunUploadStage(const Config&, const ConnectionSettings&) {
    Program::Log("Upload: this stage is not built yet.");
    std::_Exit(1);
}

}  // namespace QuillopTool
