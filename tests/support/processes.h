#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Finding the processes of a run as the system shows them in /proc, for
// tests that stop, kill or look at one of them at an exact moment.
namespace QuillopTool::testkit {

// A process other than this one whose command line holds text.
std::optional<pid_t> FindProcess(const std::string& text);

// The sftp-server of user `account` that has `path` open.
std::optional<pid_t> FindSftpServerReading(const std::string& account,
                                           const std::filesystem::path& path);

// One TCP connection of a process, as the kernel sees it now.
struct TcpConnection {
    uint16_t localPort = 0;
    int state = 0;                // 8: the peer has closed its side
    std::size_t unreadBytes = 0;  // received, not yet read by the process
};
inline constexpr int kTcpPeerClosed = 8;

std::vector<TcpConnection> TcpConnectionsOf(pid_t pid);

// The sftp-server of user `account` whose SSH connection comes from one of
// the connections of a client.
std::optional<pid_t> FindSftpServerFor(const std::string& account,
                                       const std::vector<TcpConnection>& client);

// The sshd process that serves the session in which pid runs: pid itself or
// its nearest ancestor named sshd.
std::optional<pid_t> SessionProcessOf(pid_t pid);

}  // namespace QuillopTool::testkit
