#pragma once

#include <string>

#include "config.h"
#include "connection_settings.h"

namespace QuillopTool {

// The "Publish" section; returns the publish folder that the output names.
std::string RunPublishStage(const Config& config, const ConnectionSettings& settings);

}  // namespace QuillopTool
