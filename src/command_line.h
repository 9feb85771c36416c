#pragma once

#include <string>
#include <string_view>

namespace QuillopTool {

struct Config;

// The value as one POSIX shell word: enclosed in single quotes, each single
// quote inside written as '\''. The shell gives nothing inside any meaning.
std::string QuoteShellWord(std::string_view value);

// "dotnet publish -v m ", the target folder or project as one word (no word
// when it is empty), and " -p:PublishProfile=" with the profile as one word
// when a profile is set.
std::string BuildPublishCommandLine(const Config& config);

}  // namespace QuillopTool
