#pragma once

// The analysis of the publish command's collected output:
// Program::ListPublishErrors and Program::TryGetPublishFolder (program.h).

#include <string>
#include <string_view>

#include "logger.h"

namespace QuillopTool {

struct DiagnosticMatch;

// "<project>: <Severity> <code> on <file>(<position>)."
std::string ShortDiagnosticLine(const DiagnosticMatch& diagnostic, std::string_view severity);

// Magenta for exactly "Error", yellow for anything else.
ConsoleColor DiagnosticColor(std::string_view severity);

}  // namespace QuillopTool
