/*
 * Starts the tool in a child through RunForked and gathers the small file helpers that the tool's
 * tests share. RunAsUser rewrites a ToolRun so that RunTool execs setpriv, which switches to the
 * given user and then runs a copy of the binary that others can reach. TempDir gives each test a
 * private folder that is removed along with the object, and StampAt formats times the way log
 * names begin.
 */
#include "support/run_tool.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace QuillopTool::testkit {

namespace {

// Returns only when the exec failed.
void ExecTool(const ToolRun& run) {
    // An empty binary means the built tool; a set one, such as the setpriv path that RunAsUser
    // writes, replaces it.
    std::string binary = run.binary.empty() ? std::string(QUILLOP_BINARY) : run.binary;
    std::vector<char*> argv;
    argv.push_back(binary.data());
    // execv takes mutable char*, so the arguments are copied into locals that stay alive through
    // the call.
    std::vector<std::string> args = run.args;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
}

}  // namespace

ToolResult RunTool(const ToolRun& run) {
    // pseudoTerminal picks the child's stdout kind, and the lambda is what the child runs;
    // ExecTool returns only when the exec fails.
    return RunForked({run.pseudoTerminal ? ChildStdout::PseudoTerminal : ChildStdout::Pipe,
                      run.workingDirectory, run.environment, run.timeoutSeconds},
                     [&] { ExecTool(run); });
}

void RunAsUser(ToolRun& run, const std::string& user, const std::string& group) {
    if (::geteuid() != 0) return;
    // Static, so one copy serves the whole test process: it is made on the first call as root and
    // shared by every later run.
    static const TempDir reachable;
    static const std::filesystem::path binary = [] {
        // rwxr-xr-x on the folder lets the other user enter it and reach the copy.
        std::filesystem::permissions(reachable.path(), std::filesystem::perms::owner_all |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::group_exec |
                                                           std::filesystem::perms::others_read |
                                                           std::filesystem::perms::others_exec);
        std::filesystem::path copy = reachable.path() / "Quillop";
        // copy_file carries over the source's permission bits, so the copy stays executable.
        std::filesystem::copy_file(QUILLOP_BINARY, copy);
        return copy;
    }();
    // setpriv switches uid and gid, drops supplementary groups and, after --, runs the copy with
    // the original arguments, as in setpriv --reuid=build --regid=build --clear-groups --
    // <tmp>/Quillop app.json.
    std::vector<std::string> args = {"--reuid=" + user, "--regid=" + group, "--clear-groups", "--",
                                     binary.string()};
    args.insert(args.end(), run.args.begin(), run.args.end());
    run.args = std::move(args);
    run.binary = "/usr/bin/setpriv";
}

TempDir::TempDir() {
    // mkdtemp replaces XXXXXX in place and creates the folder with mode 0700; it fails rather than
    // reuse a name that already exists.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillop-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors are ignored so the destructor never throws, even when a child has left files that the
    // test cannot delete.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failure to open and a failure to write both set the stream's state, so this one check
    // covers both.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::filesystem::path> LogFilesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> logs;
    // Not recursive, and the files come in whatever order the directory gives.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".log") logs.push_back(entry.path());
    }
    return logs;
}

std::string StampAt(std::time_t t, long offsetSeconds) {
    std::time_t shifted = t + offsetSeconds;
    std::tm tm{};
    // gmtime_r on the shifted time yields that zone's clock fields without touching TZ; for
    // example, t = 0 and an offset of 3600 give 700101_010000.
    gmtime_r(&shifted, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d_%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return stamp;
}

}  // namespace QuillopTool::testkit
