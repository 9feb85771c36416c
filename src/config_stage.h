#pragma once

#include <string>

#include "config.h"
#include "connection_settings.h"

namespace QuillopTool {

namespace Program {

// Reads the configuration file; ends the process with -2 when it does not
// exist, -3 when it cannot be read, breaks a file rule or holds only null.
Config LoadConfig(const std::string& path);

}  // namespace Program

struct ConfigStageResult {
    Config config;
    ConnectionSettings settings;
};

// The "Config" section: reads the file, builds the connection settings and
// checks the solution folder; ends the process with -2, -3 or -4.
ConfigStageResult RunConfigStage(const std::string& configPath);

}  // namespace QuillopTool
