#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace QuillopTool {

struct Config;

namespace Program {

// Connection time-out for every wait while a connection is made.
inline constexpr std::chrono::milliseconds ConnectTimeout{3000};

}  // namespace Program

// One set of settings shared by the SFTP and the SSH connection of a run.
// Host keys are always checked against the known_hosts file named here;
// remote paths and the command line travel as UTF-8.
struct ConnectionSettings {
    std::string Host;
    uint16_t Port = 22;
    std::string UserName;
    std::string PasswordBytes;  // UTF-8; never written to any output
    std::chrono::milliseconds Timeout = Program::ConnectTimeout;
    std::string KnownHostsPath;
};

// Throws std::invalid_argument when the record cannot make settings: an absent
// password, an absent or blank account, an absent server (checked in that order).
ConnectionSettings BuildConnectionSettings(const Config& config);

// The user's own list: $HOME/.ssh/known_hosts, or below the account's home
// when HOME is unset or empty.
std::string UserKnownHostsPath();

}  // namespace QuillopTool
