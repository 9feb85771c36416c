#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace QuillopTool::testing {

enum class ChildStdout {
    Pipe,            // captured through a pipe
    ClosedPipe,      // a pipe whose reading end is closed before the child starts
    PseudoTerminal,  // a pty with output processing off, so bytes arrive unchanged
};

// Runs body in a forked copy of the test process, for code that ends the
// process or that keeps process-wide state (the console's colour decision
// and character set). SIGPIPE is ignored there as the tool's entry does.
struct ChildRun {
    std::function<void()> body;
    std::filesystem::path workingDirectory;  // empty: the test's own
    // Variables set (a value) or removed (nullopt) before body runs.
    std::map<std::string, std::optional<std::string>> environment;
    ChildStdout output = ChildStdout::Pipe;
    int timeoutSeconds = 30;
};

// Exit status 0..255; kChildThrew when body threw (its what() is in
// errorOutput); -1 when a signal ended the child.
inline constexpr int kChildThrew = 100;

struct ChildResult {
    int exitStatus = -1;
    std::string output;       // every byte the child wrote to stdout
    std::string errorOutput;  // every byte the child wrote to stderr
};

ChildResult RunInChild(const ChildRun& run);

// A UTF-8 locale in UTC with no colour switch and no terminal type, so that a
// child that does not care about those writes the same bytes on every machine.
inline std::map<std::string, std::optional<std::string>> NeutralEnvironment() {
    return {
        {"LC_ALL", "C.UTF-8"}, {"NO_COLOR", std::nullopt}, {"TERM", std::nullopt}, {"TZ", "UTC0"}};
}

}  // namespace QuillopTool::testing
