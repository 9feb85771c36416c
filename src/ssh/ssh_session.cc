#include "ssh_session.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "posix_file.h"
#include "text.h"

namespace QuillopTool::ssh {

namespace {

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (libssh2_init(0) != 0) throw Error("Cannot initialise the SSH library");
    });
}

// The host key types that libssh2 knows, in the order in which the tool asks
// for those that the known_hosts file holds.
constexpr std::string_view kHostKeyTypes[] = {
    "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521", "ssh-rsa",
    "ssh-dss",
};

// The known_hosts file's text; a file that cannot be read is a failure that
// the host-key check reports (see Session::Connect).
std::string ReadKnownHosts(const std::string& path) {
    const std::string what = "Cannot read " + path;
    posix::FileDescriptor file = posix::Open(path, O_RDONLY, what);
    return posix::ReadAll(file.Get(), what);
}

// This libssh2 asks for ECDSA first; a server whose ed25519 key alone is
// known would then fail the check. As ssh does, the types whose first key is
// not revoked go first; then, unlike libssh2's own order but like ssh's, the
// other types that the file holds, so that a server whose only known key is
// revoked shows that key and is refused for it; then the rest.
void PreferKnownKeyTypes(LIBSSH2_SESSION* session, const HostKeys& known) {
    const char** supportedNames = nullptr;
    const int count =
        libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &supportedNames);
    std::vector<std::string_view> supported;
    for (int i = 0; i < count; ++i) supported.emplace_back(supportedNames[i]);
    auto holds = [](const auto& list, std::string_view name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    std::vector<std::string_view> first;
    for (const std::vector<std::string>& group : {known.TypesToAskFor(), known.KeyTypes()}) {
        for (std::string_view type : kHostKeyTypes) {
            if (holds(group, type) && holds(supported, type) && !holds(first, type))
                first.push_back(type);
        }
    }
    std::string preference;
    auto add = [&preference](std::string_view name) {
        if (!preference.empty()) preference += ',';
        preference += name;
    };
    for (std::string_view type : first) add(type);
    for (std::string_view type : supported)
        if (!holds(first, type)) add(type);
    if (!first.empty())
        (void)libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, preference.c_str());
    if (supportedNames != nullptr) libssh2_free(session, supportedNames);
}

std::string JoinTypes(const std::vector<std::string>& types) {
    std::string text;
    for (const std::string& type : types) {
        if (!text.empty()) text += ", ";
        text += type;
    }
    return text;
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

Session::Session(const ConnectionSettings& settings) : settings_(settings) { InitLibrary(); }

Session::~Session() {
    // Nothing waits for the server here: with the socket shut down every
    // goodbye libssh2 tries fails at once.
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    if (session_ != nullptr) libssh2_session_free(session_);
    if (socket_ >= 0) ::close(socket_);
}

std::string Session::KnownHostName() const {
    return ssh::KnownHostName(settings_.Host, settings_.Port);
}

void Session::SetTimeout(std::chrono::milliseconds timeout) {
    timeout_ = timeout;
    if (session_ != nullptr)
        libssh2_session_set_timeout(session_, static_cast<long>(timeout.count()));
}

void Session::Fail(std::string_view context) const {
    Fail(context, session_ != nullptr ? libssh2_session_last_errno(session_) : 0);
}

void Session::Fail(std::string_view context, int code) const {
    if (code == LIBSSH2_ERROR_TIMEOUT) FailTimeout(context, timeout_, false);
    std::string message(context);
    char* text = nullptr;
    int length = 0;
    if (session_ != nullptr && libssh2_session_last_error(session_, &text, &length, 0) != 0 &&
        text != nullptr && length > 0) {
        message += ": ";
        message.append(text, static_cast<std::size_t>(length));
    }
    throw Error(message);
}

void Session::FailTimeout(std::string_view context, std::chrono::milliseconds bound,
                          bool answered) const {
    // A reply may still be on its way, so the protocol state is unknown:
    // nothing more goes over this connection, and the clean-up on the way out
    // (closing a remote file, say) fails at once instead of waiting out the
    // time-out a second time.
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    throw ssh::Timeout(std::string(context) +
                       (answered ? ": no complete answer from " : ": no answer from ") +
                       settings_.Host + ":" + std::to_string(settings_.Port) + " within " +
                       std::to_string(bound.count()) + " ms");
}

LIBSSH2_RECV_FUNC(Session::ReceiveBeforeDeadline) {
    auto* self = static_cast<Session*>(*abstract);
    if (Clock::now() >= self->readDeadline_) {
        self->readDeadlinePassed_ = true;
        return -ETIMEDOUT;
    }
    ssize_t got = ::recv(socket, buffer, length, flags);
    return got < 0 ? -errno : got;
}

bool Session::WaitForSocket(Clock::time_point deadline, std::string_view context,
                            short alsoWaitFor) {
    int timeoutMs = -1;
    if (deadline != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        timeoutMs = static_cast<int>(left.count());
    }
    const int directions = libssh2_session_block_directions(session_);
    pollfd watched{socket_, alsoWaitFor, 0};
    if ((directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0) watched.events |= POLLIN;
    if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) watched.events |= POLLOUT;
    // libssh2 names no direction at some points; whatever comes in next is
    // what it needs then.
    if (watched.events == 0) watched.events = POLLIN;
    try {
        return posix::Poll(watched, timeoutMs, context) > 0;
    } catch (const std::system_error& failure) {
        throw Error(failure.what());
    }
}

int Session::WithinBound(std::chrono::milliseconds bound, std::string_view context,
                         const std::function<int()>& call) {
    const auto deadline = Clock::now() + bound;
    struct Blocking {
        Session& session;
        ~Blocking() {
            session.readDeadline_ = Clock::time_point::max();
            libssh2_session_set_blocking(session.session_, 1);
        }
    } restore{*this};
    libssh2_session_set_blocking(session_, 0);
    readDeadline_ = deadline;
    readDeadlinePassed_ = false;
    while (true) {
        const int rc = call();
        // A peer that keeps sending keeps libssh2 reading without a pause in
        // which the bound below is looked at; the socket reads then fail.
        if (readDeadlinePassed_) FailTimeout(context, bound, true);
        if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
        if (!WaitForSocket(deadline, context)) FailTimeout(context, bound, false);
    }
}

void Session::OpenSocket() {
    const std::string endpoint = settings_.Host + ":" + std::to_string(settings_.Port);
    if (IsBlank(settings_.Host)) throw Error("Cannot connect: no server name given");
    // A NUL would cut the name short for the resolver and the known_hosts
    // check, which would then speak of a host that the file does not name.
    if (settings_.Host.find('\0') != std::string::npos) {
        throw Error("Cannot connect: the server name holds a NUL character");
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(settings_.Port);
    if (int rc = ::getaddrinfo(settings_.Host.c_str(), service.c_str(), &hints, &addresses);
        rc != 0) {
        throw Error("Cannot resolve '" + settings_.Host + "': " + ::gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(addresses, &::freeaddrinfo);

    const auto deadline = Clock::now() + settings_.Timeout;
    std::string lastFailure = "no address";
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address->ai_protocol);
        if (fd < 0) {
            lastFailure = ErrnoText(errno);
            continue;
        }
        int error = 0;
        if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                pollfd waiting{fd, POLLOUT, 0};
                int ready =
                    left.count() > 0 ? ::poll(&waiting, 1, static_cast<int>(left.count())) : 0;
                if (ready == 0) {
                    ::close(fd);
                    throw ssh::Timeout("Cannot connect to " + endpoint + ": no answer within " +
                                       std::to_string(settings_.Timeout.count()) + " ms");
                }
                socklen_t size = sizeof error;
                error = ready < 0 ? errno : 0;
                if (ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                    error = errno;
                }
            }
        }
        if (error != 0) {
            lastFailure = ErrnoText(error);
            ::close(fd);
            continue;
        }
        int on = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        socket_ = fd;
        return;
    }
    throw Error("Cannot connect to " + endpoint + ": " + lastFailure);
}

void Session::Connect() {
    OpenSocket();
    session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
    if (session_ == nullptr) throw Error("Cannot create an SSH session");
    // Until the login is over, every socket read looks at the bound of the
    // call that it serves; then libssh2's own reads take over again.
    void* libraryReceive = libssh2_session_callback_set(
        session_, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(&ReceiveBeforeDeadline));
    SetTimeout(settings_.Timeout);

    // A file that cannot be read is reported where its verdict would be, after
    // the handshake, so that the failures that come before keep their order.
    ServerKeys knownKeys;
    std::string unreadable;
    try {
        knownKeys = KnownHosts(ReadKnownHosts(settings_.KnownHostsPath))
                        .LookupServer(settings_.Host, settings_.Port);
    } catch (const std::system_error& failure) {
        unreadable = failure.code().message();
    }
    PreferKnownKeyTypes(session_, knownKeys.KeysToAskFor());

    const std::string handshake = "SSH handshake with " + KnownHostName() + " failed";
    if (int rc = WithinBound(settings_.Timeout, handshake,
                             [this] { return libssh2_session_handshake(session_, socket_); });
        rc != 0) {
        Fail(handshake, rc);
    }
    VerifyHostKey(knownKeys, unreadable);

    const std::string& user = settings_.UserName;
    const std::string& password = settings_.PasswordBytes;
    const std::string login = "Login as '" + user + "' failed";
    if (int rc = WithinBound(settings_.LoginTimeout, login,
                             [&] {
                                 return libssh2_userauth_password_ex(
                                     session_, user.data(), static_cast<unsigned>(user.size()),
                                     password.data(), static_cast<unsigned>(password.size()),
                                     nullptr);
                             });
        rc != 0) {
        if (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED) {
            throw Error("Login as '" + user + "' refused: wrong user name or password");
        }
        Fail(login, rc);
    }
    (void)libssh2_session_callback_set(session_, LIBSSH2_CALLBACK_RECV, libraryReceive);
}

void Session::VerifyHostKey(const ServerKeys& knownKeys, const std::string& unreadable) {
    std::size_t keyLength = 0;
    int keyType = 0;
    const char* key = libssh2_session_hostkey(session_, &keyLength, &keyType);
    if (key == nullptr) Fail("The server sent no host key");
    const std::string& path = settings_.KnownHostsPath;
    if (!unreadable.empty()) {
        throw Error("Host key verification failed: " + path + " cannot be read: " + unreadable);
    }
    std::string blob(key, keyLength);
    const PublicKey serverKey{KeyTypeOfBlob(blob), std::move(blob)};
    const std::string name = KnownHostName();
    switch (knownKeys.Check(serverKey)) {
        case HostKeyVerdict::Matches:
            return;
        case HostKeyVerdict::Revoked:
            throw Error("Host key verification failed: the key of " + name +
                        " is marked as revoked in " + path);
        case HostKeyVerdict::Differs:
            throw Error("Host key verification failed: the key of " + name +
                        " differs from the one in " + path);
        case HostKeyVerdict::OtherTypesOnly: {
            const std::vector<std::string> held = knownKeys.keys.KeyTypes();
            throw Error("Host key verification failed: " + name + " offered a key of type " +
                        (serverKey.type.empty() ? "unknown" : serverKey.type) + ", but " + path +
                        " holds only keys of type" + (held.size() > 1 ? "s " : " ") +
                        JoinTypes(held) + " for it");
        }
        case HostKeyVerdict::NothingHeld:
            break;
    }
    throw Error("Host key verification failed: " + name + " has no key in " + path);
}

}  // namespace QuillopTool::ssh
