/*
 * Runs test code or a binary in a forked child and collects what it writes. RunForked sets up
 * stderr on a pipe and stdout on a pipe, a pipe with no reader, or a pty. It forks, and the child
 * runs StartChild. The parent then runs DrainUntilClosed until the streams close or the timeout
 * kills the child, and reaps it. RunInChild wraps a body with RunBody, which turns a thrown
 * exception into kChildThrew. BecomeUnprivileged drops root to "nobody".
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace QuillopTool::testkit {

namespace {

[[noreturn]] void Fail(const char* what) {
    // errno is read only here, so call this straight after the failing call, before anything else
    // can change errno.
    throw std::system_error(errno, std::generic_category(), what);
}

void WriteError(const std::string& message) {
    (void)!::write(STDERR_FILENO, message.data(), message.size());
}

[[noreturn]] void StartChild(const ChildStart& start, int outWriter, int errWriter,
                             const std::function<void()>& inChild) {
    // On a pty outPipe[1] stays -1, so the pty remains stdin and stdout; only stderr is moved.
    if (outWriter >= 0) {
        ::dup2(::open("/dev/null", O_RDONLY | O_CLOEXEC), STDIN_FILENO);
        ::dup2(outWriter, STDOUT_FILENO);
    }
    ::dup2(errWriter, STDERR_FILENO);
    if (!start.workingDirectory.empty() && ::chdir(start.workingDirectory.c_str()) != 0) {
        // stderr is already the pipe here, so this message reaches the parent's errorOutput.
        WriteError(std::string("chdir: ") + ::strerror(errno));
        ::_exit(126);
    }
    for (const auto& [name, value] : start.environment) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    // inChild is expected to exec or exit; if it returns, the child exits with 127.
    inChild();
    ::_exit(127);
}

// Reads every descriptor into its string until each reports its end (EOF,
// or EIO for a pty whose last writer has gone); kills child when the time
// runs out first.
void DrainUntilClosed(const std::vector<std::pair<int, std::string*>>& sources, pid_t child,
                      int timeoutSeconds) {
    // The deadline is fixed once, and each poll waits only for the time left, so an EINTR retry
    // cannot extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    std::vector<pollfd> fds;
    for (const auto& source : sources) fds.push_back({source.first, POLLIN, 0});
    std::size_t open = fds.size();
    char buffer[65536];
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(child, SIGKILL);
            return;
        }
        int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) Fail("poll");
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // A source that has ended gets fd -1, which poll skips.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sources[i].second->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

[[noreturn]] void RunBody(const ChildRun& run) {
    try {
        if (run.output == ChildStdout::PseudoTerminal) {
            termios modes{};
            if (::tcgetattr(STDOUT_FILENO, &modes) != 0) Fail("tcgetattr");
            // Without this, the pty would turn "\n" into "\r\n" and the output would not match
            // byte for byte.
            modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            if (::tcsetattr(STDOUT_FILENO, TCSANOW, &modes) != 0) Fail("tcsetattr");
        }
        ::signal(SIGPIPE, SIG_IGN);
        run.body();
    } catch (const std::exception& failure) {
        WriteError(failure.what());
        ::_exit(kChildThrew);
    } catch (...) {
        ::_exit(kChildThrew);
    }
    ::_exit(0);
}

}  // namespace

ChildResult RunForked(const ChildStart& start, const std::function<void()>& inChild) {
    ChildResult result;
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) Fail("pipe2");
    int outPipe[2] = {-1, -1};
    pid_t child = -1;
    if (start.output == ChildStdout::PseudoTerminal) {
        // 24 rows, 200 columns.
        winsize size{24, 200, 0, 0};
        // The parent gets the pty master in outPipe[0]; outPipe[1] stays -1.
        child = ::forkpty(&outPipe[0], nullptr, nullptr, &size);
        if (child < 0) Fail("forkpty");
    } else {
        if (::pipe2(outPipe, O_CLOEXEC) != 0) Fail("pipe2");
        if (start.output == ChildStdout::ClosedPipe) {
            // Closed before the fork, so the child's first write already fails.
            ::close(outPipe[0]);
            outPipe[0] = -1;
        }
        child = ::fork();
        if (child < 0) Fail("fork");
    }
    if (child == 0) StartChild(start, outPipe[1], errPipe[1], inChild);
    // The parent must drop its write ends, or the reads would never see EOF and would wait for the
    // timeout.
    if (outPipe[1] >= 0) ::close(outPipe[1]);
    ::close(errPipe[1]);
    std::vector<std::pair<int, std::string*>> sources{{errPipe[0], &result.errorOutput}};
    if (outPipe[0] >= 0) sources.push_back({outPipe[0], &result.output});
    DrainUntilClosed(sources, child, start.timeoutSeconds);
    for (const auto& source : sources) ::close(source.first);
    int status = 0;
    // This also reaps a child killed at the timeout.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal, including the timeout's SIGKILL, gives -1.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ChildResult RunInChild(const ChildRun& run) {
    return RunForked({run.output, run.workingDirectory, run.environment, run.timeoutSeconds},
                     [&] { RunBody(run); });
}

void BecomeUnprivileged() {
    if (::geteuid() != 0) return;
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) throw std::runtime_error("no user named nobody");
    // The groups and gid change before setuid, because after setuid the process no longer has the
    // right to change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
        ::setuid(nobody->pw_uid) != 0) {
        Fail("becoming nobody");
    }
}

}  // namespace QuillopTool::testkit
