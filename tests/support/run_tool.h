#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace QuillopTool::testkit {

struct ToolRun {
    std::vector<std::string> args;           // after the program's name
    std::filesystem::path workingDirectory;  // empty: the test's own
    // Variables set (a value) or removed (nullopt) on top of the test's environment.
    EnvironmentChanges environment;
    bool pseudoTerminal = false;  // stdout (and stdin) on a pty instead of a pipe
    std::string binary;           // empty: build/Quillop
    int timeoutSeconds = 120;     // the child is killed after this
};

// Exit status 0..255, or -1 when it ended by a signal.
using ToolResult = ChildResult;

ToolResult RunTool(const ToolRun& run);

// Makes run start the tool as another user (through setpriv), from a copy
// that user can reach even when the build folder lies below a private home.
// Only root may switch: a test process that is not root is an unprivileged
// user already, meets the same denials, and runs the tool as it is.
void RunAsUser(ToolRun& run, const std::string& user, const std::string& group);

// A fresh folder below the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// Files in dir whose names end with ".log".
std::vector<std::filesystem::path> LogFilesIn(const std::filesystem::path& dir);

// yyMMdd_HHmmss of t in a zone offsetSeconds east of UTC, as a log's name
// begins.
std::string StampAt(std::time_t t, long offsetSeconds);

}  // namespace QuillopTool::testkit
