/*
 * Turns the publish command's collected output into short coloured diagnostic lines and the
 * publish folder name. ListPublishErrors runs FindErrorRegex over the whole output and writes each
 * match, its severity capitalised, through CurrentLogger; TryGetPublishFolder reads only the last
 * non-blank line and takes what follows its single " -> ".
 */
#include "publish_output.h"

#include <vector>

#include "diagnostic_pattern.h"
#include "logger.h"
#include "text.h"

namespace QuillopTool {

std::string ShortDiagnosticLine(const DiagnosticMatch& diagnostic, std::string_view severity) {
    std::string line;
    // With groups 5 "App", 3 "error", 4 "CS0103", 1 "a.cs" and 2 "3,5" this gives "App: Error
    // CS0103 on a.cs(3,5).".
    line.append(diagnostic.Group(5)).append(": ").append(severity).append(" ");
    line.append(diagnostic.Group(4)).append(" on ").append(diagnostic.Group(1));
    line.append("(").append(diagnostic.Group(2)).append(").");
    return line;
}

ConsoleColor DiagnosticColor(std::string_view severity) {
    return severity == "Error" ? ConsoleColor::Magenta : ConsoleColor::Yellow;
}

void Program::ListPublishErrors(std::string_view output) {
    for (const DiagnosticMatch& diagnostic : FindErrorRegex.Matches(output)) {
        const std::string severity = StringExtension::FirstCharToUpper(diagnostic.Group(3));
        if (!CurrentLogger) continue;
        CurrentLogger->WriteLineColored(ShortDiagnosticLine(diagnostic, severity),
                                        DiagnosticColor(severity));
    }
}

namespace {

// The last piece between line feeds that is not blank, trimmed of White_Space.
std::string_view LastNonBlankLine(std::string_view output) {
    std::size_t end = output.size();
    while (true) {
        // For "a -> b\n  \n" the passes give "", then "  " trimmed to empty, then "a -> b".
        const std::size_t feed = end == 0 ? std::string_view::npos : output.rfind('\n', end - 1);
        const std::size_t begin = feed == std::string_view::npos ? 0 : feed + 1;
        const std::string_view line = TrimWhiteSpace(output.substr(begin, end - begin));
        if (!line.empty()) return line;
        if (feed == std::string_view::npos) return {};
        end = feed;
    }
}

}  // namespace

bool Program::TryGetPublishFolder(std::string_view output, std::optional<std::string>& folder) {
    // Cleared first, so every false return leaves folder empty.
    folder.reset();
    const std::string_view line = LastNonBlankLine(output);
    if (line.empty()) return false;

    constexpr std::string_view kArrow = " -> ";
    const std::size_t arrow = line.find(kArrow);
    if (arrow == std::string_view::npos) return false;
    const std::size_t rest = arrow + kArrow.size();
    // Cut at every arrow, empty parts kept: exactly two parts means exactly one arrow.
    if (line.find(kArrow, rest) != std::string_view::npos) return false;
    folder = std::string(line.substr(rest));
    return true;
}

}  // namespace QuillopTool
