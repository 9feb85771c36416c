#include <libssh2.h>
#include <libssh2_sftp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "posix_file.h"
#include "ssh.h"
#include "ssh_session.h"
#include "text.h"

namespace QuillopTool::ssh {

namespace {

using Clock = Session::Clock;

// Large enough that libssh2 keeps many WRITE and READ requests in flight.
constexpr std::size_t kTransferBufferSize = 1024 * 1024;
constexpr std::size_t kLocalReadSize = 64 * 1024;

// OpenSSH's sftp-server sends these very texts with its status replies;
// libssh2 keeps only the code.
std::string StatusText(unsigned long status) {
    switch (status) {
        case LIBSSH2_FX_EOF:
            return "End of file";
        case LIBSSH2_FX_NO_SUCH_FILE:
            return "No such file";
        case LIBSSH2_FX_PERMISSION_DENIED:
            return "Permission denied";
        case LIBSSH2_FX_FAILURE:
            return "Failure";
        case LIBSSH2_FX_BAD_MESSAGE:
            return "Bad message";
        case LIBSSH2_FX_NO_CONNECTION:
            return "No connection";
        case LIBSSH2_FX_CONNECTION_LOST:
            return "Connection lost";
        case LIBSSH2_FX_OP_UNSUPPORTED:
            return "Operation unsupported";
        case LIBSSH2_FX_INVALID_HANDLE:
            return "Invalid handle";
        case LIBSSH2_FX_NO_SUCH_PATH:
            return "No such path";
        case LIBSSH2_FX_FILE_ALREADY_EXISTS:
            return "File already exists";
        case LIBSSH2_FX_WRITE_PROTECT:
            return "Write protected";
        case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
            return "No space on file system";
        case LIBSSH2_FX_QUOTA_EXCEEDED:
            return "Quota exceeded";
        case LIBSSH2_FX_NOT_A_DIRECTORY:
            return "Not a directory";
        default:
            return "SFTP status " + std::to_string(status);
    }
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// A server reads a path only up to a NUL, or gives up on the whole SFTP
// session: such a path would name another file, so it is never sent.
void RequireNoNul(const std::string& path, const std::string& request) {
    if (path.find('\0') != std::string::npos) {
        throw Error("Cannot " + request + ": the remote path holds a NUL character");
    }
}

// The connection and the SFTP channel on it.
struct SftpConnection {
    explicit SftpConnection(const ConnectionSettings& settings) : session(settings) {}
    ~SftpConnection() {
        // The session's destructor has shut the socket down first only if it
        // runs first; do it here so that closing SFTP never waits.
        if (sftp != nullptr) {
            if (session.Socket() >= 0) ::shutdown(session.Socket(), SHUT_RDWR);
            *libssh2_session_abstract(session.Handle()) = nullptr;  // the connection goes now
            libssh2_sftp_shutdown(sftp);
        }
    }

    // Throws for the last failure; a status reply becomes its text.
    [[noreturn]] void Fail(const std::string& action) const {
        int code = libssh2_session_last_errno(session.Handle());
        if (code == LIBSSH2_ERROR_SFTP_PROTOCOL) {
            throw Error(StatusText(libssh2_sftp_last_error(sftp)) + " (" + action + ")");
        }
        session.Fail(action, code);
    }

    void RequireConnected() const {
        if (sftp == nullptr) throw Error("The SFTP client is not connected");
    }

    Session session;
    LIBSSH2_SFTP* sftp = nullptr;
    std::chrono::milliseconds requestTimeout{0};
    // Bytes read from the socket since the SFTP channel opened, whole answers
    // or not.
    std::uint64_t received = 0;
};

// An open remote file or folder; closed on every way out.
class RemoteHandle {
public:
    RemoteHandle(SftpConnection& client, LIBSSH2_SFTP_HANDLE* handle)
        : client_(client), handle_(handle) {}
    ~RemoteHandle() {
        if (handle_ != nullptr) libssh2_sftp_close_handle(handle_);
    }
    RemoteHandle(const RemoteHandle&) = delete;
    RemoteHandle& operator=(const RemoteHandle&) = delete;

    LIBSSH2_SFTP_HANDLE* Get() const { return handle_; }

    // The server's answer to CLOSE counts: for a written file it is the last
    // word on whether the data arrived.
    void Close(const std::string& action) {
        LIBSSH2_SFTP_HANDLE* handle = handle_;
        handle_ = nullptr;
        if (libssh2_sftp_close_handle(handle) != 0) client_.Fail(action);
    }

private:
    SftpConnection& client_;
    LIBSSH2_SFTP_HANDLE* handle_;
};

RemoteHandle Open(SftpConnection& client, const std::string& path, unsigned long flags, long mode,
                  int type, const std::string& action) {
    LIBSSH2_SFTP_HANDLE* handle = libssh2_sftp_open_ex(
        client.sftp, path.data(), static_cast<unsigned>(path.size()), flags, mode, type);
    if (handle == nullptr) client.Fail(action);
    return RemoteHandle(client, handle);
}

// When the server closes the SFTP channel (its sftp-server died), libssh2
// 1.10 waits for the replies still due: in a blocking wait on a socket that
// stays silent, or spinning inside libssh2_sftp_read, a minute per
// outstanding request. So once the SFTP channel is up, the session's socket
// reads report the connection closed as soon as the channel has ended, which
// makes libssh2 give up at once wherever it stands; the session's abstract
// pointer holds the connection, which also counts what comes in. READs and
// WRITEs also run without blocking and wait on the socket below.
LIBSSH2_RECV_FUNC(ReceiveUntilChannelEnds) {
    auto* client = static_cast<SftpConnection*>(*abstract);
    if (client != nullptr && libssh2_channel_eof(libssh2_sftp_get_channel(client->sftp))) return 0;
    ssize_t got = ::recv(socket, buffer, length, flags);
    if (got < 0) return -errno;
    if (client != nullptr) client->received += static_cast<std::uint64_t>(got);
    return got;
}

// One libssh2_sftp_read or libssh2_sftp_write call, repeated while it would
// block, with the same arguments as libssh2 requires. Either returns as soon
// as whole answers have come in, so the request time-out bounds the wait for
// the next whole answer, not the transfer: a slow download goes on as long
// as answers keep arriving, and a server that stops sending ends it, also
// when it still trickles bytes that never make up an answer.
template <typename Transfer>
ssize_t UntilChannelEnds(SftpConnection& client, const std::string& action, Transfer transfer) {
    LIBSSH2_SESSION* session = client.session.Handle();
    struct Restore {
        LIBSSH2_SESSION* session;
        ~Restore() { libssh2_session_set_blocking(session, 1); }
    } restore{session};
    LIBSSH2_CHANNEL* channel = libssh2_sftp_get_channel(client.sftp);
    libssh2_session_set_blocking(session, 0);
    const std::chrono::milliseconds bound = client.requestTimeout;
    const auto deadline = bound.count() > 0 ? Clock::now() + bound : Clock::time_point::max();
    const std::uint64_t receivedBefore = client.received;
    while (true) {
        ssize_t got = transfer();
        if (got >= 0) return got;
        if (libssh2_channel_eof(channel)) {
            // Nothing more can come; closing the remote file must not wait.
            ::shutdown(client.session.Socket(), SHUT_RDWR);
            throw Error("Connection lost: the server closed the SFTP channel (" + action + ")");
        }
        // libssh2 1.10's READ gives up on an answer by itself after 60 s,
        // counted in whole seconds from a moment of its own, and goes on where
        // it stood when called again: the bound that holds is this one.
        if (got != LIBSSH2_ERROR_EAGAIN && got != LIBSSH2_ERROR_TIMEOUT) return got;
        if (Clock::now() >= deadline) {
            client.session.FailTimeout(action, bound, client.received != receivedBefore);
        }
        // Incoming data always counts: it may be the channel's end. When the
        // time runs out here, the call above has one more go first.
        client.session.WaitForSocket(deadline, action, POLLIN);
    }
}

}  // namespace

struct SftpClient::Impl : SftpConnection {
    using SftpConnection::SftpConnection;
};

SftpClient::SftpClient(const ConnectionSettings& settings, std::chrono::milliseconds requestTimeout)
    : impl_(std::make_unique<Impl>(settings)) {
    impl_->requestTimeout = requestTimeout;
}

SftpClient::~SftpClient() = default;

void SftpClient::Connect() {
    Session& connection = impl_->session;
    connection.Connect();
    const std::string starting = "Cannot start the SFTP subsystem";
    LIBSSH2_SESSION* session = connection.Handle();
    if (int rc = connection.WithinBound(connection.ConnectTimeout(), starting,
                                        [&] {
                                            impl_->sftp = libssh2_sftp_init(session);
                                            return impl_->sftp != nullptr
                                                       ? 0
                                                       : libssh2_session_last_errno(session);
                                        });
        rc != 0) {
        connection.Fail(starting, rc);
    }
    *libssh2_session_abstract(session) = static_cast<SftpConnection*>(impl_.get());
    libssh2_session_callback_set(session, LIBSSH2_CALLBACK_RECV,
                                 reinterpret_cast<void*>(ReceiveUntilChannelEnds));
    impl_->session.SetTimeout(impl_->requestTimeout);
}

bool SftpClient::Exists(const std::string& path) {
    if (IsBlank(path)) throw Error("Cannot test a blank remote path " + Quoted(path));
    RequireNoNul(path, "lstat");
    impl_->RequireConnected();
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    if (libssh2_sftp_stat_ex(impl_->sftp, path.data(), static_cast<unsigned>(path.size()),
                             LIBSSH2_SFTP_LSTAT, &attributes) == 0) {
        return true;
    }
    if (libssh2_session_last_errno(impl_->session.Handle()) == LIBSSH2_ERROR_SFTP_PROTOCOL &&
        libssh2_sftp_last_error(impl_->sftp) == LIBSSH2_FX_NO_SUCH_FILE) {
        return false;
    }
    impl_->Fail("lstat " + Quoted(path));
}

void SftpClient::CreateDirectory(const std::string& path) {
    if (IsBlank(path)) throw Error("Cannot create a blank remote path " + Quoted(path));
    RequireNoNul(path, "mkdir");
    impl_->RequireConnected();
    if (libssh2_sftp_mkdir_ex(impl_->sftp, path.data(), static_cast<unsigned>(path.size()), 0777) !=
        0) {
        impl_->Fail("mkdir " + Quoted(path));
    }
}

void SftpClient::UploadFile(int localFd, const std::string& remotePath) {
    RequireNoNul(remotePath, "upload");
    impl_->RequireConnected();
    const std::string action = "upload to " + Quoted(remotePath);
    RemoteHandle remote =
        Open(*impl_, remotePath, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0666,
             LIBSSH2_SFTP_OPENFILE, action);

    // libssh2 sends the whole buffer it is given as pipelined WRITE requests
    // and returns what the server has acknowledged so far; the rest must be
    // passed again unchanged, so the buffer is a window that slides forward
    // and is topped up from the local file as acknowledgements come in. It
    // is moved back to the front only once half of it is used up, so that
    // each byte is moved about once.
    std::vector<char> buffer(kTransferBufferSize);
    std::size_t begin = 0;
    std::size_t end = 0;
    bool localEnd = false;
    while (true) {
        if (!localEnd && begin >= buffer.size() / 2) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        while (!localEnd && buffer.size() - end >= kLocalReadSize) {
            std::size_t got = posix::ReadSome(localFd, buffer.data() + end, kLocalReadSize,
                                              "Cannot read the local file");
            localEnd = got == 0;
            end += got;
        }
        if (begin == end) break;
        ssize_t sent = UntilChannelEnds(*impl_, action, [&] {
            return libssh2_sftp_write(remote.Get(), buffer.data() + begin, end - begin);
        });
        if (sent < 0) impl_->Fail(action);
        begin += static_cast<std::size_t>(sent);
    }
    remote.Close(action);
}

std::vector<DirectoryEntry> SftpClient::ListDirectory(const std::string& path) {
    RequireNoNul(path, "list");
    impl_->RequireConnected();
    const std::string action = "list " + Quoted(path);
    std::vector<char> resolved(4096);
    int length = libssh2_sftp_symlink_ex(
        impl_->sftp, path.data(), static_cast<unsigned>(path.size()), resolved.data(),
        static_cast<unsigned>(resolved.size()), LIBSSH2_SFTP_REALPATH);
    if (length < 0) impl_->Fail(action);
    std::string folder(resolved.data(), static_cast<std::size_t>(length));
    if (folder.empty() || folder.back() != '/') folder += '/';

    RemoteHandle directory = Open(*impl_, path, 0, 0, LIBSSH2_SFTP_OPENDIR, action);
    std::vector<DirectoryEntry> entries;
    std::vector<char> name(4096);
    std::vector<char> longEntry(4096);
    while (true) {
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        int got = libssh2_sftp_readdir_ex(directory.Get(), name.data(), name.size(),
                                          longEntry.data(), longEntry.size(), &attributes);
        if (got == 0) break;
        if (got < 0) impl_->Fail(action);
        DirectoryEntry entry;
        entry.Name.assign(name.data(), static_cast<std::size_t>(got));
        entry.FullPath = folder + entry.Name;
        if (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
            entry.IsRegularFile =
                (attributes.permissions & LIBSSH2_SFTP_S_IFMT) == LIBSSH2_SFTP_S_IFREG;
            entry.IsOwnerExecutable = (attributes.permissions & 0100) != 0;
        }
        if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) {
            entry.ModificationTime = static_cast<uint32_t>(attributes.mtime);
        }
        entries.push_back(std::move(entry));
    }
    directory.Close(action);
    return entries;
}

void SftpClient::DownloadFile(const std::string& remotePath,
                              const std::function<void(const char*, std::size_t)>& sink) {
    RequireNoNul(remotePath, "download");
    impl_->RequireConnected();
    const std::string action = "download " + Quoted(remotePath);
    RemoteHandle remote =
        Open(*impl_, remotePath, LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE, action);
    std::vector<char> buffer(kTransferBufferSize);
    while (true) {
        ssize_t got = UntilChannelEnds(*impl_, action, [&] {
            return libssh2_sftp_read(remote.Get(), buffer.data(), buffer.size());
        });
        if (got == 0) break;
        if (got < 0) impl_->Fail(action);
        sink(buffer.data(), static_cast<std::size_t>(got));
    }
    remote.Close(action);
}

}  // namespace QuillopTool::ssh
