/*
 * Looks processes up in /proc for tests. FindProcessOf walks the numeric entries, filters them by
 * owner when an account is given, skips this process and asks a predicate about each pid; the
 * public finders differ only in that predicate (command line, an open file, or the SSH client
 * port). TcpConnectionsOf joins a process's socket inodes with the kernel's TCP tables, and
 * SessionProcessOf climbs parent links up to the session's sshd. Every read is a snapshot, and a
 * process may exit between being listed and being read.
 */
#include "support/processes.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

namespace QuillopTool::testkit {

namespace fs = std::filesystem;

namespace {

std::string ReadProcFile(pid_t pid, const std::string& name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    // A file that cannot be opened, for instance that of a process that has already exited, yields
    // an empty string.
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

// Every process of the user (all when account is empty) for which found
// says yes; the first one.
std::optional<pid_t> FindProcessOf(const std::string& account,
                                   const std::function<bool(pid_t)>& found) {
    std::optional<uid_t> uid;
    if (!account.empty()) uid = ::getpwnam(account.c_str())->pw_uid;
    std::error_code error;
    // An unreadable /proc reports through error and leaves the loop empty, so the search returns
    // nullopt instead of throwing.
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names are processes; /proc also holds entries such as self and net.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat info {};
        // /proc/<pid> is owned by the process's user, so a failed stat or a different uid skips
        // the process.
        if (uid && (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != *uid)) continue;
        const pid_t pid = std::stoi(name);
        if (pid != ::getpid() && found(pid)) return pid;
    }
    return std::nullopt;
}

std::string CommandOf(pid_t pid) {
    std::string comm = ReadProcFile(pid, "comm");
    // comm ends with a newline, which is dropped so the name compares equal to a bare name such as
    // sshd.
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

}  // namespace

std::optional<pid_t> FindProcess(const std::string& text) {
    return FindProcessOf("", [&](pid_t pid) {
        // cmdline separates arguments with NUL bytes, so text that spans two arguments matches
        // only if it has a NUL between them.
        return ReadProcFile(pid, "cmdline").find(text) != std::string::npos;
    });
}

std::optional<pid_t> FindSftpServerReading(const std::string& account, const fs::path& path) {
    return FindProcessOf(account, [&](pid_t pid) {
        std::error_code error;
        for (const auto& fd :
             fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            // Each fd entry is a symlink to whatever is open, and whole paths are compared, so
            // path must be in the form the kernel reports.
            if (fs::read_symlink(fd.path(), error) == path) return true;
        }
        return false;
    });
}

std::optional<pid_t> FindSftpServerFor(const std::string& account,
                                       const std::vector<TcpConnection>& client) {
    return FindProcessOf(account, [&](pid_t pid) {
        if (CommandOf(pid) != "sftp-server") return false;
        // sshd tells each session's processes where the client connects from:
        // SSH_CLIENT=<address> <client port> <server port>.
        std::istringstream environment(ReadProcFile(pid, "environ"));
        std::string variable;
        // environ holds NAME=value entries separated by NUL bytes.
        while (std::getline(environment, variable, '\0')) {
            if (!variable.starts_with("SSH_CLIENT=")) continue;
            std::istringstream fields(variable.substr(11));
            std::string address;
            unsigned port = 0;
            fields >> address >> port;
            // Only the first SSH_CLIENT entry decides.
            return std::any_of(client.begin(), client.end(),
                               [&](const TcpConnection& c) { return c.localPort == port; });
        }
        return false;
    });
}

std::vector<TcpConnection> TcpConnectionsOf(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(fd.path(), error).string();
        // A socket link reads like socket:[12345]; substr(8, size - 9) keeps 12345 by dropping the
        // eight-character prefix and the closing bracket.
        if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::vector<TcpConnection> connections;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line);  // the column names
        while (std::getline(file, line)) {
            // slot, local address:port, remote, state, send:receive queues,
            // timer, retransmits, uid, timeout, inode; numbers in hex
            std::istringstream fields(line);
            std::vector<std::string> column(10);
            for (auto& value : column) fields >> value;
            // Column 9 is the inode in decimal, so it compares as text with the inode taken from
            // the fd link; rows that belong to other processes are skipped.
            if (!inodes.contains(column[9])) continue;
            const std::string& local = column[1];
            const std::string& queues = column[4];
            TcpConnection connection;
            connection.localPort =
                static_cast<uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
            connection.state = static_cast<int>(std::stoul(column[3], nullptr, 16));
            // The queues column is tx_queue:rx_queue, and its second half is what has arrived but
            // the process has not yet read.
            connection.unreadBytes = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
            connections.push_back(connection);
        }
    }
    return connections;
}

std::optional<pid_t> SessionProcessOf(pid_t pid) {
    // The walk stops at pid 1 or below, above which there is no parent left to search.
    while (pid > 1) {
        if (CommandOf(pid) == "sshd") return pid;
        // The parent follows the command name, which may hold blanks and ')'.
        const std::string stat = ReadProcFile(pid, "stat");
        // rfind finds the last ')', so a command name such as "a) b" cannot shift the fields that
        // follow.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) return std::nullopt;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        // After ')' come the state letter and then the parent pid; for example, ") S 1234 ..."
        // sets pid to 1234 for the next round.
        rest >> state >> pid;
        if (!rest) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace QuillopTool::testkit
