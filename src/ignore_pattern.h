#pragma once

#include <string_view>

namespace QuillopTool {

// Decides which local files the upload leaves out: whatever lies in a
// Debug, Release, Publish or publish folder directly inside bin or obj, and
// files whose names end in ".user" or ".pdb". The pattern below is matched by
// hand-written code with a backtracking engine's answers; no pattern text is
// parsed at run time.
class IgnoreFilePattern {
public:
    static constexpr std::string_view kText =
        R"re(([\\/](bin|obj)[\\/](Debug|Release|[Pp]ublish)[\\/]|\.user$|\.pdb$))re";

    // The pattern's printable form.
    std::string_view Text() const { return kText; }

    // True when the pattern matches somewhere in path. "$" holds at the end
    // of the text and just before a line feed that ends it.
    bool IsMatch(std::string_view path) const;
};

namespace Program {

// The one upload ignore pattern of the process.
extern const IgnoreFilePattern& IgnoreFileRegex;
const IgnoreFilePattern& CreateIgnoreFileRegex();

}  // namespace Program

}  // namespace QuillopTool
