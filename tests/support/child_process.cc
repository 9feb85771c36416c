#include "support/child_process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <vector>

#include "support/process_io.h"

namespace QuillopTool::testing {

namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

[[noreturn]] void RunBody(const ChildRun& run) {
    try {
        if (run.output == ChildStdout::PseudoTerminal) {
            termios modes{};
            if (::tcgetattr(STDOUT_FILENO, &modes) != 0) Fail("tcgetattr");
            modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            if (::tcsetattr(STDOUT_FILENO, TCSANOW, &modes) != 0) Fail("tcsetattr");
        }
        if (!run.workingDirectory.empty() && ::chdir(run.workingDirectory.c_str()) != 0) {
            Fail("chdir");
        }
        ApplyEnvironment(run.environment);
        ::signal(SIGPIPE, SIG_IGN);
        run.body();
    } catch (const std::exception& failure) {
        std::string message = failure.what();
        (void)!::write(STDERR_FILENO, message.data(), message.size());
        ::_exit(kChildThrew);
    } catch (...) {
        ::_exit(kChildThrew);
    }
    ::_exit(0);
}

}  // namespace

ChildResult RunInChild(const ChildRun& run) {
    ChildResult result;
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) Fail("pipe2");
    std::vector<std::pair<int, std::string*>> sources{{errPipe[0], &result.errorOutput}};
    pid_t child = -1;
    if (run.output == ChildStdout::PseudoTerminal) {
        int master = -1;
        winsize size{24, 200, 0, 0};
        child = ::forkpty(&master, nullptr, nullptr, &size);
        if (child < 0) Fail("forkpty");
        if (child == 0) {
            ::dup2(errPipe[1], STDERR_FILENO);
            RunBody(run);
        }
        sources.push_back({master, &result.output});
    } else {
        int outPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0) Fail("pipe2");
        if (run.output == ChildStdout::ClosedPipe) {
            // Closed before the fork, so the child's first write already fails.
            ::close(outPipe[0]);
            outPipe[0] = -1;
        }
        child = ::fork();
        if (child < 0) Fail("fork");
        if (child == 0) {
            ::dup2(outPipe[1], STDOUT_FILENO);
            ::dup2(errPipe[1], STDERR_FILENO);
            RunBody(run);
        }
        ::close(outPipe[1]);
        if (outPipe[0] >= 0) sources.push_back({outPipe[0], &result.output});
    }
    ::close(errPipe[1]);
    DrainUntilClosed(sources, child, run.timeoutSeconds);
    for (const auto& source : sources) ::close(source.first);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace QuillopTool::testing
