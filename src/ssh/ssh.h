#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "connection_settings.h"

// Thin RAII layer over libssh2. Everything above it sees two failure types:
// a time-out, and every other SSH or SFTP failure.
namespace QuillopTool::ssh {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Timeout : public Error {
public:
    using Error::Error;
};

struct DirectoryEntry {
    std::string Name;
    std::string FullPath;  // the folder as the server resolves it, '/', the name
    bool IsRegularFile = false;
    bool IsOwnerExecutable = false;
    std::optional<uint32_t> ModificationTime;  // seconds since the epoch, UTC
};

// Once connected, an SFTP request whose answer has not come in whole within
// this time fails with ssh::Timeout instead of hanging the run; in an upload
// or a download the time counts from one whole answer to the next, so a
// slow transfer goes on as long as answers keep coming.
inline constexpr std::chrono::milliseconds kRequestTimeout{60000};

class SftpClient {
public:
    explicit SftpClient(const ConnectionSettings& settings,
                        std::chrono::milliseconds requestTimeout = kRequestTimeout);
    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // Connects, checks the host key, logs in and starts the SFTP subsystem.
    void Connect();

    // LSTAT: true for any kind of entry, false for "no such file". A blank
    // path fails before anything is sent.
    bool Exists(const std::string& path);
    // MKDIR with mode 0777, which the server's umask trims, as it would
    // trim its own default.
    void CreateDirectory(const std::string& path);
    // Streams the open local file to a created or truncated remote file.
    void UploadFile(int localFd, const std::string& remotePath);
    // The whole listing in the server's order, "." and ".." included.
    std::vector<DirectoryEntry> ListDirectory(const std::string& path);
    // Streams the remote file into sink, in order; whatever sink throws
    // passes through unchanged.
    void DownloadFile(const std::string& remotePath,
                      const std::function<void(const char*, std::size_t)>& sink);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class RemoteCommand;

class SshClient {
public:
    explicit SshClient(const ConnectionSettings& settings);
    ~SshClient();
    SshClient(const SshClient&) = delete;
    SshClient& operator=(const SshClient&) = delete;

    void Connect();
    // Opens an exec channel and starts the command without waiting for it;
    // the channel opening and the exec request wait at most the connection
    // time-out each, and a refused request fails. The command must not
    // outlive this client.
    std::unique_ptr<RemoteCommand> StartCommand(const std::string& commandLine);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class RemoteCommand {
public:
    ~RemoteCommand();
    RemoteCommand(const RemoteCommand&) = delete;
    RemoteCommand& operator=(const RemoteCommand&) = delete;

    // Waits, without a time limit, until standard output has bytes or has
    // ended; returns 0 at its end. The error stream is discarded. When the
    // connection is lost, the output that had already arrived is still
    // handed out, and then ssh::Error is thrown.
    std::size_t ReadOutput(char* buffer, std::size_t size);
    // After the output has ended: closes the channel and waits, without a
    // time limit like the output reads (the command may still be running),
    // for the server's close; then reads the status. A lost connection
    // throws ssh::Error.
    void WaitForEnd();
    // Absent when the server reported none (a command killed by a signal).
    std::optional<int> ExitStatus() const;

private:
    friend class SshClient;
    struct Impl;
    explicit RemoteCommand(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace QuillopTool::ssh
