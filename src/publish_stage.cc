// Placeholder until the publish stage lands.
#include "publish_stage.h"

#include <cstdlib>

#include "program.h"

namespace QuillopTool {

std::string RunPublishStage(const Config&, const ConnectionSettings&) {
    Program::Log("Publish: this stage is not built yet.");
    std::_Exit(1);
}

}  // namespace QuillopTool
