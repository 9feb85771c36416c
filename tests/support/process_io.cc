/*
 * Sets up a forked child's environment and collects a child's output: ApplyEnvironment edits this
 * process's own variables, and DrainUntilClosed polls several descriptors at once, appending each
 * one's bytes to its own string until every source has ended or one deadline has passed.
 */
#include "support/process_io.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace QuillopTool::testing {

void ApplyEnvironment(const std::map<std::string, std::optional<std::string>>& environment) {
    for (const auto& [name, value] : environment) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void DrainUntilClosed(const std::vector<std::pair<int, std::string*>>& sources, pid_t child,
                      int timeoutSeconds) {
    // One deadline covers the whole drain, not each read, so a child that keeps writing a little
    // at a time is still killed once the time is up.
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
        if (ready < 0) throw std::system_error(errno, std::generic_category(), "poll");
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // A source that has ended carries fd -1, which poll ignores and this check skips, so
            // it is never read again.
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

}  // namespace QuillopTool::testing
