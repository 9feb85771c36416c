#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace QuillopTool {

// One match of the diagnostic pattern. Group 0 is the whole match; groups 1
// to 5 are the source file name, the position, the severity word, the
// diagnostic code and the project file name. Every group takes part in
// every match. The views point into the searched text.
struct DiagnosticMatch {
    static constexpr std::size_t kGroupCount = 6;

    struct Span {
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    std::string_view text;  // the whole searched text
    std::array<Span, kGroupCount> spans{};

    std::string_view Group(std::size_t index) const {
        return text.substr(spans[index].begin, spans[index].end - spans[index].begin);
    }
};

// Finds the error and warning lines of a .NET build's output. The pattern
// below is matched by hand-written code that gives a backtracking engine's
// matches and groups for it; no pattern text is parsed at run time.
//
// The text is UTF-8. "\d" is general category Nd and "\s" the White_Space
// property, decided per character as a UTF-16 engine would: a character
// above U+FFFF is neither, and an ill-formed byte sequence is an ordinary
// character that is neither.
class DiagnosticPattern {
public:
    static constexpr std::string_view kText =
        R"re(.*/(.*)\((\d*,\d*)\):\s(error|warning)\s([A-Z]{1,3}\d{3,5}):\s.*\[.*/(.*\..*)\])re";

    // "/(,): error A000: [/.]" has every character that a match needs.
    static constexpr std::size_t kShortestMatch = 22;

    std::string_view Text() const { return kText; }

    // The first match that starts at or after from.
    std::optional<DiagnosticMatch> Find(std::string_view text, std::size_t from = 0) const;

    // Every match in order of position; each search resumes where the
    // previous match ended, so matches never overlap.
    std::vector<DiagnosticMatch> Matches(std::string_view text) const;
};

namespace Program {

// The one diagnostic pattern of the process.
extern const DiagnosticPattern& FindErrorRegex;
const DiagnosticPattern& CreateFindErrorRegex();

}  // namespace Program

}  // namespace QuillopTool
