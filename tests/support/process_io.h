#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace QuillopTool::testing {

// Sets (a value) or removes (nullopt) each variable in this process.
void ApplyEnvironment(const std::map<std::string, std::optional<std::string>>& environment);

// Reads every descriptor into its string until each reports its end (EOF,
// or EIO for a pty whose last writer has gone); kills child when the time
// runs out first.
void DrainUntilClosed(const std::vector<std::pair<int, std::string*>>& sources, pid_t child,
                      int timeoutSeconds);

}  // namespace QuillopTool::testing
