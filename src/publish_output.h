#pragma once

// The analysis of the publish command's collected output.

#include <optional>
#include <string>
#include <string_view>

#include "console.h"

namespace QuillopTool {

struct DiagnosticMatch;

namespace Program {

// Writes each diagnostic of the output again in short, in colour.
void ListPublishErrors(std::string_view output);

// The publish folder named by the output's last non-blank line, which must
// read "<project> -> <folder>" with exactly one arrow.
bool TryGetPublishFolder(std::string_view output, std::optional<std::string>& folder);

}  // namespace Program

// "<project>: <Severity> <code> on <file>(<position>)."
std::string ShortDiagnosticLine(const DiagnosticMatch& diagnostic, std::string_view severity);

// Magenta for exactly "Error", yellow for anything else.
ConsoleColor DiagnosticColor(std::string_view severity);

}  // namespace QuillopTool
