#pragma once

#include <libssh2.h>

#include <chrono>
#include <string>
#include <string_view>

#include "connection_settings.h"
#include "ssh.h"

// The one SSH transport under both clients: the TCP socket, the libssh2
// session, host-key verification and the password login. Internal to the SSH
// layer; everything here throws ssh::Timeout or ssh::Error.
namespace QuillopTool::ssh {

class Session {
public:
    explicit Session(const ConnectionSettings& settings);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // TCP connect, handshake, host-key check and login, each wait bounded by
    // the settings' time-out.
    void Connect();

    LIBSSH2_SESSION* Handle() const { return session_; }
    int Socket() const { return socket_; }
    // Zero means no limit.
    void SetTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds Timeout() const { return timeout_; }

    // Throws for libssh2's last failure: ssh::Timeout when it was a time-out,
    // which also ends the connection for good.
    [[noreturn]] void Fail(std::string_view context) const;
    [[noreturn]] void Fail(std::string_view context, int code) const;

    // "[host]:port", or the bare host on port 22: the name OpenSSH files the
    // server's keys under.
    std::string KnownHostName() const;

private:
    void OpenSocket();
    void VerifyHostKey(LIBSSH2_KNOWNHOSTS* knownHosts);

    ConnectionSettings settings_;
    int socket_ = -1;
    LIBSSH2_SESSION* session_ = nullptr;
    std::chrono::milliseconds timeout_{0};
};

}  // namespace QuillopTool::ssh
