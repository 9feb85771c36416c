// Placeholder until the configuration reader lands.
#include "config_stage.h"

#include <cstdlib>

#include "program.h"

namespace QuillopTool {

ConfigStageResult RunConfigStage(const std::string&) {
    Program::Log("Config: this stage is not built yet.");
    std::_Exit(1);
}

}  // namespace QuillopTool
