#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace QuillopTool {

struct Config;

namespace Program {

// Connection time-out for every wait while a connection is made.
inline constexpr std::chrono::milliseconds ConnectTimeout{3000};

// The one wait that gets longer: the answer to the password. A server that
// checks passwords through PAM answers a wrong one only after PAM's failure
// delay, about three seconds, on top of the round trip; ten times that still
// ends well before OpenSSH's own LoginGraceTime (two minutes) and leaves room
// for a PAM stack that asks a directory service.
inline constexpr std::chrono::milliseconds LoginAnswerTimeout{30000};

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
    std::chrono::milliseconds LoginTimeout = Program::LoginAnswerTimeout;
    std::string KnownHostsPath;
};

// Throws std::invalid_argument when the record cannot make settings: an absent
// password, an absent or blank account, an absent server (checked in that order).
ConnectionSettings BuildConnectionSettings(const Config& config);

// The user's own list: $HOME/.ssh/known_hosts, or below the account's home
// when HOME is unset or empty.
std::string UserKnownHostsPath();

}  // namespace QuillopTool
