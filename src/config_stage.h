#pragma once

#include <string>

#include "config.h"
#include "connection_settings.h"

namespace QuillopTool {

struct ConfigStageResult {
    Config config;
    ConnectionSettings settings;
};

// The "Config" section: reads the file, builds the connection settings and
// checks the solution folder; ends the process with -2, -3 or -4.
ConfigStageResult RunConfigStage(const std::string& configPath);

}  // namespace QuillopTool
