#pragma once

#include <libssh2.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "connection_settings.h"
#include "known_hosts.h"
#include "ssh.h"

// The one SSH transport under both clients: the TCP socket, the libssh2
// session, host-key verification and the password login. Internal to the SSH
// layer; everything here throws ssh::Timeout or ssh::Error.
namespace QuillopTool::ssh {

class Session {
public:
    using Clock = std::chrono::steady_clock;

    explicit Session(const ConnectionSettings& settings);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // TCP connect, then the version and key exchange, each bounded by the
    // settings' time-out (so the connect up to the end of the key exchange
    // takes at most twice that, whatever the server sends); the host-key
    // check; then the password login, whose answer gets the settings' longer
    // login time-out.
    void Connect();

    LIBSSH2_SESSION* Handle() const { return session_; }
    int Socket() const { return socket_; }
    // Zero means no limit.
    void SetTimeout(std::chrono::milliseconds timeout);
    // The bound of every step of a connect but the login, whatever the
    // session's time-out is at the moment.
    std::chrono::milliseconds ConnectTimeout() const { return settings_.Timeout; }

    // Runs one libssh2 call until it no longer answers LIBSSH2_ERROR_EAGAIN,
    // for at most `bound` in all, and returns its result; running out of time
    // throws ssh::Timeout. Unlike libssh2's own time-out, which counts whole
    // seconds from the start of the call, the bound is kept to the
    // millisecond, and it also holds for a peer that never stops sending.
    int WithinBound(std::chrono::milliseconds bound, std::string_view context,
                    const std::function<int()>& call);

    // Waits until the socket is ready in the direction that libssh2 blocked
    // on (and for alsoWaitFor), at the latest until deadline (max: no limit);
    // false when that has come.
    bool WaitForSocket(Clock::time_point deadline, std::string_view context, short alsoWaitFor = 0);

    // Throws for libssh2's last failure: ssh::Timeout when it was a time-out,
    // which also ends the connection for good.
    [[noreturn]] void Fail(std::string_view context) const;
    [[noreturn]] void Fail(std::string_view context, int code) const;
    // The same for a wait of `bound` that ran out: "no complete answer" when
    // bytes came but no whole answer, "no answer" when nothing came.
    [[noreturn]] void FailTimeout(std::string_view context, std::chrono::milliseconds bound,
                                  bool answered) const;

    // "[host]:port", or the bare host on port 22: the name OpenSSH files the
    // server's keys under.
    std::string KnownHostName() const;

private:
    void OpenSocket();
    // unreadable: why the known_hosts file could not be read, if it could not.
    void VerifyHostKey(const ServerKeys& knownKeys, const std::string& unreadable);
    static LIBSSH2_RECV_FUNC(ReceiveBeforeDeadline);

    ConnectionSettings settings_;
    int socket_ = -1;
    LIBSSH2_SESSION* session_ = nullptr;
    std::chrono::milliseconds timeout_{0};
    // While the connect's bounded calls run, socket reads go through
    // ReceiveBeforeDeadline, which fails them from this moment on.
    Clock::time_point readDeadline_ = Clock::time_point::max();
    bool readDeadlinePassed_ = false;
};

}  // namespace QuillopTool::ssh
