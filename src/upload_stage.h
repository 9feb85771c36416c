#pragma once

#include <memory>

#include "config.h"
#include "connection_settings.h"
#include "ssh/ssh.h"

namespace QuillopTool {

// The "Upload" section. The returned client stays connected for the download.
std::unique_ptr<ssh::SftpClient> RunUploadStage(const Config& config,
                                                const ConnectionSettings& settings);

}  // namespace QuillopTool
