#include "support/run_tool.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/process_io.h"

namespace QuillopTool::testing {

namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

[[noreturn]] void ExecChild(const ToolRun& run) {
    if (!run.workingDirectory.empty() && ::chdir(run.workingDirectory.c_str()) != 0) ::_exit(126);
    ApplyEnvironment(run.environment);
    std::string binary = run.binary.empty() ? std::string(QUILLOP_BINARY) : run.binary;
    std::vector<char*> argv;
    argv.push_back(binary.data());
    std::vector<std::string> args = run.args;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
}

}  // namespace

ToolResult RunTool(const ToolRun& run) {
    ToolResult result;
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) Fail("pipe2");
    int outFd = -1;
    pid_t child;
    if (run.pseudoTerminal) {
        int master;
        winsize size{24, 200, 0, 0};
        child = ::forkpty(&master, nullptr, nullptr, &size);
        if (child < 0) Fail("forkpty");
        if (child == 0) {
            ::dup2(errPipe[1], 2);
            ExecChild(run);
        }
        outFd = master;
    } else {
        int outPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0) Fail("pipe2");
        child = ::fork();
        if (child < 0) Fail("fork");
        if (child == 0) {
            int devNull = ::open("/dev/null", O_RDONLY);
            ::dup2(devNull, 0);
            ::dup2(outPipe[1], 1);
            ::dup2(errPipe[1], 2);
            ExecChild(run);
        }
        ::close(outPipe[1]);
        outFd = outPipe[0];
    }
    ::close(errPipe[1]);
    DrainUntilClosed({{outFd, &result.output}, {errPipe[0], &result.errorOutput}}, child,
                     run.timeoutSeconds);
    ::close(outFd);
    ::close(errPipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void RunAsUser(ToolRun& run, const std::string& user, const std::string& group) {
    static const TempDir reachable;
    static const std::filesystem::path binary = [] {
        std::filesystem::permissions(reachable.path(), std::filesystem::perms::owner_all |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::group_exec |
                                                           std::filesystem::perms::others_read |
                                                           std::filesystem::perms::others_exec);
        std::filesystem::path copy = reachable.path() / "Quillop";
        std::filesystem::copy_file(QUILLOP_BINARY, copy);
        return copy;
    }();
    std::vector<std::string> args = {"--reuid=" + user, "--regid=" + group, "--clear-groups", "--",
                                     binary.string()};
    args.insert(args.end(), run.args.begin(), run.args.end());
    run.args = std::move(args);
    run.binary = "/usr/bin/setpriv";
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillop-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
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
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::filesystem::path> LogFilesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".log") logs.push_back(entry.path());
    }
    return logs;
}

}  // namespace QuillopTool::testing
