/*
 * Builds the publish command from the configuration, putting each value taken from the file into
 * single quotes as one POSIX shell word, so spaces, quotes and other shell characters in it stay
 * literal.
 */
#include "command_line.h"

#include "config.h"
#include "text.h"

namespace QuillopTool {

std::string QuoteShellWord(std::string_view value) {
    std::string word = "'";
    for (char c : value) {
        if (c == '\'') {
            // This closes the quote, adds an escaped quote and opens again, so it's becomes
            // 'it'\''s'.
            word += "'\\''";
        } else {
            word += c;
        }
    }
    word += '\'';
    return word;
}

std::string BuildPublishCommandLine(const Config& config) {
    std::string target = config.RemoteFolder.value_or("");
    if (!IsBlank(config.ProjectFile)) {
        std::string_view project = *config.ProjectFile;
        // Leading slashes are dropped so only one '/' joins folder and project: "/srv" with
        // "//App/App.csproj" gives "/srv/App/App.csproj".
        project.remove_prefix(std::min(project.find_first_not_of('/'), project.size()));
        target += '/';
        target += project;
    }
    std::string commandLine = "dotnet publish -v m ";
    if (!target.empty()) commandLine += QuoteShellWord(target);
    if (!IsBlank(config.Publish))
        commandLine += " -p:PublishProfile=" + QuoteShellWord(*config.Publish);
    return commandLine;
}

}  // namespace QuillopTool
