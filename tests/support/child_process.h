#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace QuillopTool::testkit {

// Variables set (a value) or removed (nullopt) in a child before it starts.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

enum class ChildStdout {
    Pipe,            // captured through a pipe
    ClosedPipe,      // a pipe whose reading end is closed before the child starts
    PseudoTerminal,  // a pty (stdin too), 24 rows of 200 columns
};

// Exit status 0..255; kChildThrew when body threw (its what() is in
// errorOutput); -1 when a signal ended the child.
inline constexpr int kChildThrew = 100;

struct ChildResult {
    int exitStatus = -1;
    std::string output;       // every byte the child wrote to stdout
    std::string errorOutput;  // every byte the child wrote to stderr
};

// How every child of a test starts, a copy of the test process or a binary.
struct ChildStart {
    ChildStdout output = ChildStdout::Pipe;
    std::filesystem::path workingDirectory;  // empty: the test's own
    EnvironmentChanges environment;
    int timeoutSeconds = 30;  // the child is killed after this
};

// Forks a child with stdout as start.output says, stderr on a pipe and,
// unless on a pty, stdin on /dev/null. The child enters its working folder
// (126 when it cannot), changes its environment and calls inChild, which
// must exec or end the process (127 when it returns). The caller collects
// both streams until they close and reaps the child.
ChildResult RunForked(const ChildStart& start, const std::function<void()>& inChild);

// Runs body in a forked copy of the test process, for code that ends the
// process or that keeps process-wide state (the console's colour decision
// and character set). SIGPIPE is ignored there as the tool's entry does, and
// a pty's output processing is off, so bytes arrive unchanged.
struct ChildRun {
    std::function<void()> body;
    std::filesystem::path workingDirectory;  // empty: the test's own
    EnvironmentChanges environment;
    ChildStdout output = ChildStdout::Pipe;
    int timeoutSeconds = 30;
};

ChildResult RunInChild(const ChildRun& run);

// Root passes every permission check, so a child that must meet a denial
// becomes "nobody" first; a test process that is not root is unprivileged
// already and stays as it is. Throws when root cannot give up its rights.
void BecomeUnprivileged();

// A UTF-8 locale in UTC with no colour switch and no terminal type, so that a
// child that does not care about those writes the same bytes on every machine.
inline EnvironmentChanges NeutralEnvironment() {
    return {
        {"LC_ALL", "C.UTF-8"}, {"NO_COLOR", std::nullopt}, {"TERM", std::nullopt}, {"TZ", "UTC0"}};
}

}  // namespace QuillopTool::testkit
