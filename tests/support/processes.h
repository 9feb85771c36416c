#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

// Finding the processes of a run as the system shows them in /proc, for
// tests that stop, kill or look at one of them at an exact moment.
namespace QuillopTool::testing {

// A process other than this one whose command line holds text.
std::optional<pid_t> FindProcess(const std::string& text);

// The sftp-server of user `account` that has `path` open.
std::optional<pid_t> FindSftpServerReading(const std::string& account,
                                           const std::filesystem::path& path);

// The sftp-server of user `account` whose SSH connection comes from one of
// the local ports: those of one client's connections (LocalTcpPortsOf).
std::optional<pid_t> FindSftpServerFor(const std::string& account,
                                       const std::set<uint16_t>& clientPorts);

// The local ports of the TCP connections that process pid holds.
std::set<uint16_t> LocalTcpPortsOf(pid_t pid);

// The sshd process that serves the session in which pid runs: pid itself or
// its nearest ancestor named sshd.
std::optional<pid_t> SessionProcessOf(pid_t pid);

}  // namespace QuillopTool::testing
