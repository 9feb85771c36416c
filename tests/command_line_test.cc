#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "config.h"

namespace QuillopTool {
namespace {

using Text = std::optional<std::string>;

TEST(CommandLineTest, QuotesEveryValueAsOneShellWord) {
    struct Case {
        std::string value;
        std::string word;
    };
    const Case cases[] = {
        {"", "''"},
        {"App", "'App'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"''", "''\\'''\\'''"},
        {"a b\tc", "'a b\tc'"},
        {"$(touch x); `id` && \\n", "'$(touch x); `id` && \\n'"},
        {"line\nfeed", "'line\nfeed'"},
        {"über", "'über'"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteShellWord(c.value), c.word) << c.value;
}

// What a real shell makes of the word: its one argument, read back.
std::string ShellReadsBack(const std::string& word) {
    std::string script = "printf '%s|' " + word;
    std::string command = "/bin/sh -c " + QuoteShellWord(script);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "<popen failed>";
    std::string out;
    char buffer[256];
    while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, count);
    ::pclose(pipe);
    return out;
}

TEST(CommandLineTest, TheShellReadsEachQuotedValueBackUnchanged) {
    const std::string values[] = {
        "",           "plain", "it's", "''",    "a b",
        "x;y",        "$(id)", "`id`", "$HOME", "a\\nb",
        "line\nfeed", "*",     "~",    "\"q\"", "'; echo injected #",
    };
    for (const auto& value : values) {
        EXPECT_EQ(ShellReadsBack(QuoteShellWord(value)), value + "|") << value;
    }
}

TEST(CommandLineTest, BuildsThePublishCommandFromTheConfig) {
    struct Case {
        Text remoteFolder;
        Text projectFile;
        Text publish;
        std::string commandLine;
    };
    const Case cases[] = {
        {"build/App", {}, {}, "dotnet publish -v m 'build/App'"},
        {"/srv/App", "App.csproj", {}, "dotnet publish -v m '/srv/App/App.csproj'"},
        // Leading '/' of the project file are dropped; one separator joins.
        {"/srv/App", "///App.csproj", {}, "dotnet publish -v m '/srv/App/App.csproj'"},
        {"/srv/App/", "App.csproj", {}, "dotnet publish -v m '/srv/App//App.csproj'"},
        // Blank project files and profiles count as absent.
        {"App", "", "", "dotnet publish -v m 'App'"},
        {"App", " \t", "\u3000", "dotnet publish -v m 'App'"},
        // Nothing of a set value is trimmed.
        {"App", " P.csproj ", " Prof ",
         "dotnet publish -v m 'App/ P.csproj ' -p:PublishProfile=' Prof '"},
        {"App", "src/P.csproj", "FolderProfile",
         "dotnet publish -v m 'App/src/P.csproj' -p:PublishProfile='FolderProfile'"},
        // No remote folder: the project file alone, below the login folder's root.
        {{}, "App.csproj", {}, "dotnet publish -v m '/App.csproj'"},
        {"", "/", {}, "dotnet publish -v m '/'"},
        // An empty target gives no word at all.
        {{}, {}, {}, "dotnet publish -v m "},
        {"", " ", {}, "dotnet publish -v m "},
        {{}, {}, "Prof", "dotnet publish -v m  -p:PublishProfile='Prof'"},
        // A blank remote folder is still a value.
        {" ", {}, {}, "dotnet publish -v m ' '"},
        // Hostile values stay one word each.
        {"it's; rm -rf ~", "$(id).csproj", "`id`'\n",
         "dotnet publish -v m 'it'\\''s; rm -rf ~/$(id).csproj' -p:PublishProfile='`id`'\\''\n'"},
    };
    for (const auto& c : cases) {
        Config config;
        config.RemoteFolder = c.remoteFolder;
        config.ProjectFile = c.projectFile;
        config.Publish = c.publish;
        EXPECT_EQ(BuildPublishCommandLine(config), c.commandLine)
            << c.remoteFolder.value_or("<absent>") << " | " << c.projectFile.value_or("<absent>")
            << " | " << c.publish.value_or("<absent>");
    }
}

}  // namespace
}  // namespace QuillopTool
