#include <libssh2.h>

#include <cerrno>
#include <exception>

#include "ssh.h"
#include "ssh_session.h"

namespace QuillopTool::ssh {

struct SshClient::Impl {
    explicit Impl(const ConnectionSettings& settings) : session(settings) {}
    Session session;
    bool connected = false;
};

namespace {

// Once the connection is lost the socket has nothing more to give, but what
// libssh2 had read from it before may still wait in its packet queue: a
// channel read that finds the socket failing reports that first and never
// hands the queue out. With socket reads that answer "nothing yet" and a
// non-blocking session, a channel read returns what is queued instead.
LIBSSH2_RECV_FUNC(NothingMoreArrives) {
    (void)socket;
    (void)buffer;
    (void)length;
    (void)flags;
    (void)abstract;
    return -EAGAIN;
}

}  // namespace

struct RemoteCommand::Impl {
    Impl(Session& owner, LIBSSH2_CHANNEL* open) : session(owner), channel(open) {}
    ~Impl() {
        if (channel == nullptr) return;
        // Freeing an open channel asks the server to close it; that wait
        // must not inherit the unlimited one of the output reads.
        session.SetTimeout(connectTimeout);
        libssh2_channel_free(channel);
    }

    Session& session;
    LIBSSH2_CHANNEL* channel;
    std::chrono::milliseconds connectTimeout{0};
    bool ended = false;
    std::exception_ptr lost;  // the connection's failure, thrown once the queue is empty
    std::optional<int> exitStatus;
};

SshClient::SshClient(const ConnectionSettings& settings)
    : impl_(std::make_unique<Impl>(settings)) {}

SshClient::~SshClient() = default;

void SshClient::Connect() {
    impl_->session.Connect();
    impl_->connected = true;
}

std::unique_ptr<RemoteCommand> SshClient::StartCommand(const std::string& commandLine) {
    if (!impl_->connected) throw Error("The SSH client is not connected");
    // The server's shell would read the line only up to a NUL, which can cut
    // a quoted word open: such a line is never sent.
    if (commandLine.find('\0') != std::string::npos) {
        throw Error("The command line holds a NUL character");
    }
    Session& session = impl_->session;
    const std::string opening = "Cannot open a channel for the command";
    LIBSSH2_CHANNEL* channel = nullptr;
    if (int rc = session.WithinBound(session.ConnectTimeout(), opening,
                                     [&] {
                                         channel = libssh2_channel_open_session(session.Handle());
                                         return channel != nullptr
                                                    ? 0
                                                    : libssh2_session_last_errno(session.Handle());
                                     });
        rc != 0) {
        session.Fail(opening, rc);
    }
    auto impl = std::make_unique<RemoteCommand::Impl>(session, channel);
    impl->connectTimeout = session.ConnectTimeout();

    // A command that writes much to stderr would otherwise fill the channel's
    // window with data nobody reads, and stall its stdout too.
    libssh2_channel_handle_extended_data2(channel, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
    const std::string starting = "The server did not start the command";
    if (int rc = session.WithinBound(session.ConnectTimeout(), starting,
                                     [&] {
                                         return libssh2_channel_process_startup(
                                             channel, "exec", 4, commandLine.data(),
                                             static_cast<unsigned>(commandLine.size()));
                                     });
        rc != 0) {
        session.Fail(starting, rc);
    }
    // A build may stay quiet for minutes: the output reads wait without limit.
    session.SetTimeout(std::chrono::milliseconds{0});
    return std::unique_ptr<RemoteCommand>(new RemoteCommand(std::move(impl)));
}

RemoteCommand::RemoteCommand(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RemoteCommand::~RemoteCommand() = default;

std::size_t RemoteCommand::ReadOutput(char* buffer, std::size_t size) {
    if (impl_->ended) return 0;
    if (!impl_->lost) {
        ssize_t got = libssh2_channel_read(impl_->channel, buffer, size);
        if (got == 0) impl_->ended = true;
        if (got >= 0) return static_cast<std::size_t>(got);
        // The failure's own words are taken now, before the reads below
        // change the session's last error.
        try {
            impl_->session.Fail("Lost the command's output", static_cast<int>(got));
        } catch (const Error&) {
            impl_->lost = std::current_exception();
        }
        LIBSSH2_SESSION* session = impl_->session.Handle();
        libssh2_session_callback_set(session, LIBSSH2_CALLBACK_RECV,
                                     reinterpret_cast<void*>(NothingMoreArrives));
        libssh2_session_set_blocking(session, 0);
    }
    ssize_t queued = libssh2_channel_read(impl_->channel, buffer, size);
    if (queued > 0) return static_cast<std::size_t>(queued);
    std::rethrow_exception(impl_->lost);
}

void RemoteCommand::WaitForEnd() {
    Session& session = impl_->session;
    // The output has ended, but the command may still run: like the reads,
    // waiting for its end has no limit.
    session.SetTimeout(std::chrono::milliseconds{0});
    if (libssh2_channel_close(impl_->channel) != 0)
        session.Fail("Cannot close the command's channel");
    if (libssh2_channel_wait_closed(impl_->channel) != 0) {
        session.Fail("The command's channel did not close");
    }
    char* signal = nullptr;
    std::size_t signalLength = 0;
    libssh2_channel_get_exit_signal(impl_->channel, &signal, &signalLength, nullptr, nullptr,
                                    nullptr, nullptr);
    if (signal != nullptr) {
        // Killed by a signal: the server reports no exit status.
        libssh2_free(session.Handle(), signal);
        impl_->exitStatus.reset();
    } else {
        impl_->exitStatus = libssh2_channel_get_exit_status(impl_->channel);
    }
    session.SetTimeout(impl_->connectTimeout);
}

std::optional<int> RemoteCommand::ExitStatus() const { return impl_->exitStatus; }

}  // namespace QuillopTool::ssh
