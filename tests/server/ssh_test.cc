// The SSH layer against the throwaway OpenSSH server of tests/server.
#include "ssh/ssh.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/loopback.h"
#include "support/run_tool.h"
#include "support/test_server.h"

namespace QuillopTool::testkit {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path HomeOf(const std::string& account) { return ::getpwnam(account.c_str())->pw_dir; }

void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class SshTest : public testing::Test {
protected:
    const TestServer& server = GetTestServer();
};

TEST_F(SshTest, ConnectsWithNonAsciiPasswordAndAnswersExistence) {
    ssh::SftpClient client(server.Settings(server.buildAccount));
    client.Connect();
    EXPECT_TRUE(client.Exists("."));
    EXPECT_TRUE(client.Exists(".bashrc"));  // a file counts as present too
    EXPECT_FALSE(client.Exists(UniqueName("absent")));
    EXPECT_FALSE(client.Exists(UniqueName("absent") + "/below"));
}

TEST_F(SshTest, BlankPathFailsBeforeAnythingIsSent) {
    ssh::SftpClient client(server.Settings(server.buildAccount));
    client.Connect();
    for (std::string path : {"", " ", "\t", "\u3000"}) {
        EXPECT_THROW(client.Exists(path), ssh::Error) << "'" << path << "'";
    }
}

// A server reads a path only up to a NUL (or gives up on the request), so
// such a path would name another file: it fails before anything is sent, and
// the connection goes on serving.
TEST_F(SshTest, PathWithANulFailsBeforeAnythingIsSent) {
    ssh::SftpClient client(server.Settings(server.buildAccount));
    client.Connect();
    TempDir scratch;
    testkit::WriteFile(scratch.path() / "f", "x");
    const std::string path = std::string("x\0y", 3);
    const std::vector<std::pair<std::string, std::function<void()>>> requests = {
        {"exists", [&] { client.Exists(path); }},
        {"mkdir", [&] { client.CreateDirectory(path); }},
        {"upload",
         [&] {
             int fd = ::open((scratch.path() / "f").c_str(), O_RDONLY | O_CLOEXEC);
             struct Closer {
                 int fd;
                 ~Closer() { ::close(fd); }
             } closer{fd};
             client.UploadFile(fd, path);
         }},
        {"list", [&] { client.ListDirectory(path); }},
        {"download", [&] { client.DownloadFile(path, [](const char*, std::size_t) {}); }},
    };
    for (const auto& [name, request] : requests) {
        try {
            request();
            ADD_FAILURE() << name << ": no failure";
        } catch (const ssh::Error& failure) {
            EXPECT_NE(std::string(failure.what()).find("NUL"), std::string::npos)
                << name << ": " << failure.what();
        }
        EXPECT_TRUE(client.Exists(".")) << name;
    }
}

// Every way a connect can fail other than a time-out is an ssh::Error that
// is not an ssh::Timeout, and no message ever carries the password.
TEST_F(SshTest, ConnectFailuresThatAreNotTimeouts) {
    struct Case {
        std::string name;
        std::string host;
        uint16_t port;
        std::string password;
        std::string knownHosts;  // empty: the server's own
    };
    TempDir dir;
    const std::string port = std::to_string(server.port);
    const std::string realKeys = ReadFile(server.home / ".ssh/known_hosts");
    Shell("ssh-keygen -q -t ed25519 -N '' -f " + (dir.path() / "other").string());
    std::string otherKey = ReadFile(dir.path() / "other.pub");
    otherKey = otherKey.substr(0, otherKey.rfind(' '));
    // The bare host with the right keys must not vouch for the port's wrong one.
    std::string bareHostRight;
    for (size_t at = 0; at < realKeys.size();) {
        size_t end = realKeys.find('\n', at);
        std::string line = realKeys.substr(at, end - at);
        bareHostRight += "127.0.0.1" + line.substr(line.find(' ')) + "\n";
        at = end == std::string::npos ? realKeys.size() : end + 1;
    }
    const std::string changed = bareHostRight + "[127.0.0.1]:" + port + " " + otherKey + "\n";

    const std::vector<Case> cases = {
        {"refused port", "127.0.0.1", RefusedPort(), server.password, ""},
        {"wrong password", "127.0.0.1", server.port, server.password + "x", ""},
        {"empty password", "127.0.0.1", server.port, "", ""},
        {"unknown host", "127.0.0.1", server.port, server.password, "\n"},
        {"changed host key", "127.0.0.1", server.port, server.password, changed},
        {"empty host", "", server.port, server.password, ""},
        {"blank host", " \t", server.port, server.password, ""},
        {"unresolvable host", "no-such-host.invalid", server.port, server.password, ""},
        {"host cut short by a NUL", std::string("127.0.0.1\0x", 11), server.port, server.password,
         ""},
    };
    for (const Case& c : cases) {
        TempDir home;
        fs::create_directories(home.path() / ".ssh");
        WriteFile(home.path() / ".ssh/known_hosts", c.knownHosts.empty() ? realKeys : c.knownHosts);
        ::setenv("HOME", home.path().c_str(), 1);
        ConnectionSettings settings = server.Settings(server.buildAccount);
        settings.Host = c.host;
        settings.Port = c.port;
        settings.PasswordBytes = c.password;
        ssh::SftpClient client(settings);
        try {
            client.Connect();
            ADD_FAILURE() << c.name << ": connected";
        } catch (const ssh::Timeout& failure) {
            ADD_FAILURE() << c.name << ": time-out: " << failure.what();
        } catch (const ssh::Error& failure) {
            EXPECT_EQ(std::string(failure.what()).find(server.password), std::string::npos)
                << c.name;
            EXPECT_EQ(std::string(failure.what()).find("Pässw"), std::string::npos) << c.name;
        }
    }
    ::setenv("HOME", server.home.c_str(), 1);
}

// known_hosts variants that must be accepted: only the ed25519 key (this
// libssh2 asks for ECDSA first unless told otherwise), only the ECDSA key,
// hashed names, a wrong key filed under the bare host only, and the keys
// filed under the bare host alone.
TEST_F(SshTest, AcceptsEveryFormOfAKnownKey) {
    const std::string realKeys = ReadFile(server.home / ".ssh/known_hosts");
    auto linesWith = [&](const std::string& type) {
        std::string out;
        size_t at = 0;
        while (at < realKeys.size()) {
            size_t end = realKeys.find('\n', at);
            std::string line = realKeys.substr(at, end - at);
            if (line.find(type) != std::string::npos) out += line + "\n";
            at = end == std::string::npos ? realKeys.size() : end + 1;
        }
        return out;
    };
    TempDir dir;
    Shell("ssh-keygen -q -t ed25519 -N '' -f " + (dir.path() / "other").string());
    std::string otherKey = ReadFile(dir.path() / "other.pub");
    otherKey = otherKey.substr(0, otherKey.rfind(' '));

    // As ssh, which falls back on the bare host when nothing is filed under
    // "[host]:port".
    std::string bareHostKeys;
    for (const std::string type : {"ssh-ed25519", "ecdsa-sha2"}) {
        const std::string lines = linesWith(type);
        bareHostKeys += "127.0.0.1" + lines.substr(lines.find(' '));
    }

    struct Case {
        std::string name;
        std::string knownHosts;
        bool hash;
    };
    const std::vector<Case> cases = {
        {"ed25519 only", linesWith("ssh-ed25519"), false},
        {"ecdsa only", linesWith("ecdsa-sha2"), false},
        {"hashed", realKeys, true},
        {"hashed ed25519 only", linesWith("ssh-ed25519"), true},
        {"wrong key for the bare host", "127.0.0.1 " + otherKey + "\n" + realKeys, false},
        {"the bare host's keys alone", bareHostKeys, false},
        {"unparsable line first", "@cert-authority * nonsense\n" + realKeys, false},
    };
    for (const Case& c : cases) {
        TempDir home;
        fs::create_directories(home.path() / ".ssh");
        const fs::path file = home.path() / ".ssh/known_hosts";
        WriteFile(file, c.knownHosts);
        if (c.hash) {
            Shell("ssh-keygen -q -H -f " + file.string() + " >/dev/null 2>&1");
            ASSERT_EQ(ReadFile(file).rfind("|1|", 0), 0u) << c.name;
        }
        ::setenv("HOME", home.path().c_str(), 1);
        ssh::SftpClient client(server.Settings(server.buildAccount));
        EXPECT_NO_THROW(client.Connect()) << c.name;
    }
    ::setenv("HOME", server.home.c_str(), 1);
}

TEST_F(SshTest, SilentServerTimesOutAfterTheConnectTimeout) {
    SilentListener listener;
    ConnectionSettings settings = server.Settings(server.buildAccount);
    settings.Port = listener.port();
    ssh::SftpClient client(settings);
    auto start = Clock::now();
    EXPECT_THROW(client.Connect(), ssh::Timeout);
    auto elapsed = Clock::now() - start;
    // A behaviour check, not a speed test: it must give up, near 3 s.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2500));
    EXPECT_LT(elapsed, std::chrono::seconds(6));
}

// The answer to the password waits longer than the other steps, but not
// for ever: a server that answers later than the login bound (here PAM,
// which answers a wrong password only after its failure delay, against a
// bound cut short for the test) is a time-out like every other wait.
TEST_F(SshTest, ALoginAnswerLaterThanTheLoginBoundIsATimeout) {
    ConnectionSettings settings = server.Settings(server.noDotnetAccount);
    settings.Port = server.pamPort;
    settings.PasswordBytes = "wrong";
    settings.LoginTimeout = std::chrono::milliseconds(500);
    ssh::SftpClient client(settings);
    try {
        client.Connect();
        ADD_FAILURE() << "connected";
    } catch (const ssh::Timeout& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "Login as '" + server.noDotnetAccount + "' failed: no answer from 127.0.0.1:" +
                      std::to_string(server.pamPort) + " within 500 ms");
    }
}

class SftpTest : public SshTest {
protected:
    void SetUp() override {
        folder = UniqueName("sftp");
        local = HomeOf(server.buildAccount) / folder;
        client.Connect();
        client.CreateDirectory(folder);
    }
    void TearDown() override { fs::remove_all(local); }

    // Uploads bytes through a local file, as the upload stage does.
    void Upload(const std::string& bytes, const std::string& remotePath) {
        const fs::path source = scratch.path() / "source";
        WriteFile(source, bytes);
        int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        try {
            client.UploadFile(fd, remotePath);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }

    std::string Download(const std::string& remotePath) {
        std::string bytes;
        client.DownloadFile(remotePath,
                            [&](const char* data, std::size_t size) { bytes.append(data, size); });
        return bytes;
    }

    ssh::SftpClient client{GetTestServer().Settings(GetTestServer().buildAccount)};
    std::string folder;
    fs::path local;
    TempDir scratch;
};

TEST_F(SftpTest, UploadsAndDownloadsWholeContent) {
    std::string big(5 * 1024 * 1024 + 12345, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    struct Case {
        std::string name;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"one byte", "x"},
        {"one packet and a bit", std::string(30001, 'a')},
        {"large", big},
        {"non-ascii name", "ünïcode €"},
    };
    for (const Case& c : cases) {
        const std::string remote = folder + "/" + c.name;
        Upload(c.content, remote);
        EXPECT_EQ(ReadFile(local / c.name), c.content) << c.name;
        EXPECT_EQ(Download(remote), c.content) << c.name;
    }
}

TEST_F(SftpTest, UploadTruncatesALongerRemoteFile) {
    Upload(std::string(100000, 'L'), folder + "/f");
    Upload("short", folder + "/f");
    EXPECT_EQ(ReadFile(local / "f"), "short");
    Upload("", folder + "/f");
    EXPECT_EQ(fs::file_size(local / "f"), 0u);
}

TEST_F(SftpTest, ServerRefusalsCarryTheStatusText) {
    Upload("x", folder + "/file");
    fs::create_directory(local / "locked");
    fs::permissions(local / "locked", fs::perms::none);  // owned by root: qbuild may not enter

    struct Case {
        std::string name;
        std::function<void()> action;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"mkdir of an existing folder", [&] { client.CreateDirectory(folder); }, "Failure"},
        {"lstat below a locked folder", [&] { client.Exists(folder + "/locked/x"); },
         "Permission denied"},
        {"mkdir below a file", [&] { client.CreateDirectory(folder + "/file/sub"); },
         "No such file"},
        {"upload onto a folder", [&] { Upload("x", folder); }, "Failure"},
        {"upload into a missing folder", [&] { Upload("x", folder + "/none/f"); }, "No such file"},
        {"download of a missing file", [&] { Download(folder + "/none"); }, "No such file"},
        {"listing of a file", [&] { client.ListDirectory(folder + "/file"); }, ""},
    };
    for (const Case& c : cases) {
        try {
            c.action();
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const ssh::Timeout& failure) {
            ADD_FAILURE() << c.name << ": time-out " << failure.what();
        } catch (const ssh::Error& failure) {
            EXPECT_NE(std::string(failure.what()).find(c.text), std::string::npos)
                << c.name << ": " << failure.what();
        }
    }
    fs::permissions(local / "locked", fs::perms::owner_all);
}

// Settings that reach the server through a proxy's port, with a known_hosts
// file in folder that files the server's keys under that port.
ConnectionSettings ThroughProxy(const TestServer& server, uint16_t proxyPort,
                                const fs::path& folder) {
    ConnectionSettings settings = server.Settings(server.buildAccount);
    std::string knownHosts = ReadFile(server.home / ".ssh/known_hosts");
    const std::string serverName = "[127.0.0.1]:" + std::to_string(server.port) + " ";
    const std::string proxyName = "[127.0.0.1]:" + std::to_string(proxyPort) + " ";
    for (auto at = knownHosts.find(serverName); at != std::string::npos;
         at = knownHosts.find(serverName, at + proxyName.size())) {
        knownHosts.replace(at, serverName.size(), proxyName);
    }
    settings.KnownHostsPath = (folder / "known_hosts").string();
    WriteFile(settings.KnownHostsPath, knownHosts);
    settings.Port = proxyPort;
    return settings;
}

// What bounds a download is whether whole answers keep coming, not how long
// it takes: a slow but steady one outlasts the request time-out, while one
// whose answer never completes (the server sends a byte now and then) ends
// after the time-out, as a time-out that says why. libssh2 gives up on an
// answer by itself after 60 s, counted in whole seconds; the tool's bound
// holds instead, shorter or longer.
TEST_F(SftpTest, ADownloadEndsOnceWholeAnswersStopComing) {
    std::string content(1024 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 >> 5);
    const std::string remote = folder + "/big";
    Upload(content, remote);
    using std::chrono::milliseconds;
    struct Case {
        std::string label;
        Proxy::Trickle trickle;
        milliseconds bound;
        bool completes;
    };
    // Two seconds at the least: opening and closing the remote file are
    // blocking libssh2 calls, whose own count of whole seconds can cut a
    // one-second bound to nothing.
    const Case cases[] = {
        {"steady, 200 KB a second", {0, 4096, milliseconds(20)}, milliseconds(2000), true},
        {"a byte every 100 ms", {1000, 1, milliseconds(100)}, milliseconds(2000), false},
        {"a byte a second, past libssh2's own 60 s",
         {1000, 1, milliseconds(1000)},
         milliseconds(61000),
         false},
    };
    for (const Case& c : cases) {
        Proxy proxy({Proxy::RelayTo(server.port)});
        ssh::SftpClient slow(ThroughProxy(server, proxy.port(), scratch.path()), c.bound);
        slow.Connect();
        proxy.TrickleFromServer(c.trickle);
        std::string bytes;
        const auto start = Clock::now();
        try {
            slow.DownloadFile(
                remote, [&](const char* data, std::size_t size) { bytes.append(data, size); });
            const auto elapsed = Clock::now() - start;
            EXPECT_TRUE(c.completes) << c.label << ": no time-out";
            EXPECT_EQ(bytes, content) << c.label;
            EXPECT_GT(elapsed, c.bound) << c.label << ": the download did not outlast the bound";
        } catch (const ssh::Timeout& failure) {
            const auto elapsed = Clock::now() - start;
            EXPECT_FALSE(c.completes) << c.label << ": " << failure.what();
            EXPECT_EQ(std::string(failure.what()),
                      "download '" + remote +
                          "': no complete answer from 127.0.0.1:" + std::to_string(proxy.port()) +
                          " within " + std::to_string(c.bound.count()) + " ms")
                << c.label;
            EXPECT_GE(elapsed, c.bound) << c.label;
            EXPECT_LT(elapsed, c.bound + std::chrono::seconds(3)) << c.label;
        } catch (const ssh::Error& failure) {
            ADD_FAILURE() << c.label << ": not a time-out after "
                          << std::chrono::duration_cast<milliseconds>(Clock::now() - start).count()
                          << " ms: " << failure.what();
        }
    }
}

TEST_F(SftpTest, ListsEntriesWithTypeExecuteBitAndTime) {
    Upload("a", folder + "/tool");
    Upload("b", folder + "/data");
    client.CreateDirectory(folder + "/sub");
    fs::permissions(local / "tool", fs::perms::owner_exec, fs::perm_options::add);
    fs::permissions(local / "data", fs::perms::owner_exec | fs::perms::group_exec,
                    fs::perm_options::remove);
    fs::permissions(local / "data", fs::perms::others_exec, fs::perm_options::add);
    Shell("touch -d @1600000000 " + (local / "tool").string());

    const std::string resolved = fs::canonical(local).string();
    std::map<std::string, ssh::DirectoryEntry> byName;
    std::vector<std::string> order;
    for (auto& entry : client.ListDirectory(folder)) {
        order.push_back(entry.Name);
        byName[entry.Name] = entry;
    }
    EXPECT_EQ((std::set<std::string>(order.begin(), order.end())),
              (std::set<std::string>{".", "..", "tool", "data", "sub"}));
    struct Expected {
        std::string name;
        bool regular;
        bool executable;
    };
    for (const Expected& e :
         std::vector<Expected>{{"tool", true, true}, {"data", true, false}, {"sub", false, true}}) {
        const auto& entry = byName.at(e.name);
        EXPECT_EQ(entry.FullPath, resolved + "/" + e.name);
        EXPECT_EQ(entry.IsRegularFile, e.regular) << e.name;
        EXPECT_EQ(entry.IsOwnerExecutable, e.executable) << e.name;
        EXPECT_TRUE(entry.ModificationTime.has_value()) << e.name;
    }
    EXPECT_EQ(byName.at("tool").ModificationTime, 1600000000u);
    EXPECT_EQ(client.ListDirectory("/").front().FullPath.substr(0, 2) == "//", false);
}

struct TcpSocket {
    uint16_t localPort;
    uint16_t remotePort;
    std::string inode;
};

std::vector<TcpSocket> TcpSockets() {
    std::vector<TcpSocket> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            auto port = [](const std::string& address) {
                return static_cast<uint16_t>(
                    std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
            };
            sockets.push_back({port(local), port(remote), inode});
        }
    }
    return sockets;
}

// The socket inodes that process pid holds.
std::set<std::string> SocketsOf(const fs::path& process) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& fd : fs::directory_iterator(process / "fd", error)) {
        std::string target = fs::read_symlink(fd.path(), error).string();
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

std::string StatField(const fs::path& process, int field) {
    std::string stat;
    try {
        stat = ReadFile(process / "stat");
    } catch (const std::exception&) {
        return "";
    }
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string value;
    for (int i = 3; i <= field; ++i) rest >> value;
    return value;
}

// The sftp-server serving this process's one connection to the server: the
// server's end of the connection is held by the session process, whose child
// it is.
pid_t OwnSftpServer(uint16_t serverPort) {
    const auto ownSockets = SocketsOf("/proc/self");
    const auto sockets = TcpSockets();
    std::set<std::string> serverEnds;
    for (const auto& own : sockets) {
        if (own.remotePort != serverPort || !ownSockets.count(own.inode)) continue;
        for (const auto& other : sockets) {
            if (other.localPort == serverPort && other.remotePort == own.localPort) {
                serverEnds.insert(other.inode);
            }
        }
    }
    std::set<std::string> sessionPids;
    std::vector<fs::path> processes;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        processes.push_back(entry.path());
        for (const auto& inode : SocketsOf(entry.path())) {
            if (serverEnds.count(inode)) sessionPids.insert(name);
        }
    }
    for (const auto& process : processes) {
        std::string command;
        try {
            command = ReadFile(process / "cmdline");
        } catch (const std::exception&) {
            continue;
        }
        if (command.find("sftp-server") != std::string::npos &&
            sessionPids.count(StatField(process, 4))) {
            return std::stoi(process.filename().string());
        }
    }
    return 0;
}

// A server that stops answering after the connect must not hang the run: the
// request fails with a time-out (shortened here from the tool's 60 s).
TEST_F(SshTest, StoppedServerEndsARequestWithATimeout) {
    ssh::SftpClient client(server.Settings(server.buildAccount), std::chrono::seconds(2));
    client.Connect();
    ASSERT_TRUE(client.Exists("."));
    pid_t pid = OwnSftpServer(server.port);
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGSTOP);
    auto start = Clock::now();
    EXPECT_THROW(client.Exists("."), ssh::Timeout);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    ::kill(pid, SIGCONT);
}

// Uploads a 1 GB sparse file into a new folder of the build account and
// sends signal to the connection's sftp-server once data flows; expects the
// upload to fail with Failure and returns how long that took.
template <typename Failure>
Clock::duration UploadInterruptedBy(ssh::SftpClient& client, const TestServer& server, int signal,
                                    const std::string& folder) {
    TempDir scratch;
    const fs::path source = scratch.path() / "big";
    WriteFile(source, "");
    fs::resize_file(source, 1024u * 1024 * 1024);
    client.Connect();
    client.CreateDirectory(folder);
    pid_t pid = OwnSftpServer(server.port);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return {};
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    auto start = Clock::now();
    std::thread signaller([pid, signal] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, signal);
    });
    EXPECT_THROW(client.UploadFile(fd, folder + "/big"), Failure);
    auto elapsed = Clock::now() - start;
    signaller.join();
    if (signal == SIGSTOP) ::kill(pid, SIGCONT);
    ::close(fd);
    return elapsed;
}

// The same in the middle of an upload: the write gives up after the request
// time-out, and closing the remote file on the way out does not wait again.
TEST_F(SshTest, StoppedServerEndsAnUploadAfterOneTimeout) {
    // Kept to the end of the process, as the tool keeps its client: libssh2
    // cannot free a remote file handle once the connection is gone.
    static auto* client =
        new ssh::SftpClient(server.Settings(server.buildAccount), std::chrono::seconds(4));
    const std::string folder = UniqueName("stopped");
    auto elapsed = UploadInterruptedBy<ssh::Timeout>(*client, server, SIGSTOP, folder);
    // One time-out (4 to 5 s, as libssh2 counts whole seconds), not two.
    EXPECT_GE(elapsed, std::chrono::milliseconds(3500));
    EXPECT_LT(elapsed, std::chrono::milliseconds(7500));
    ASSERT_TRUE(fs::exists(HomeOf(server.buildAccount) / folder / "big"));
    fs::remove_all(HomeOf(server.buildAccount) / folder);
}

// The server's SFTP process dies in the middle of an upload: the write fails
// at once, not after the request time-out.
TEST_F(SshTest, KilledSftpServerEndsAnUploadAtOnce) {
    // Kept to the end of the process, as the tool keeps its client.
    static auto* client = new ssh::SftpClient(server.Settings(server.buildAccount));
    const std::string folder = UniqueName("killed");
    auto elapsed = UploadInterruptedBy<ssh::Error>(*client, server, SIGKILL, folder);
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    fs::remove_all(HomeOf(server.buildAccount) / folder);
}

// The same between two requests: the next one fails at once.
TEST_F(SshTest, KilledSftpServerEndsTheNextRequestAtOnce) {
    ssh::SftpClient client(server.Settings(server.buildAccount));
    client.Connect();
    ASSERT_TRUE(client.Exists("."));
    pid_t pid = OwnSftpServer(server.port);
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    // Let the channel's end reach this side before the request goes out.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = Clock::now();
    EXPECT_THROW(client.Exists("."), ssh::Error);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(SshTest, CommandLineWithANulIsNeverSent) {
    ssh::SshClient client(server.Settings(server.buildAccount));
    client.Connect();
    try {
        client.StartCommand(std::string("echo 'a\0'; echo b", 17));
        ADD_FAILURE() << "the command was started";
    } catch (const ssh::Error& failure) {
        EXPECT_NE(std::string(failure.what()).find("NUL"), std::string::npos) << failure.what();
    }
}

class CommandTest : public SshTest {
protected:
    struct Result {
        std::string output;
        std::optional<int> status;
    };
    Result RunCommand(const std::string& account, const std::string& command) {
        ssh::SshClient client(server.Settings(account));
        client.Connect();
        auto running = client.StartCommand(command);
        Result result;
        char buffer[1000];
        while (std::size_t got = running->ReadOutput(buffer, sizeof buffer)) {
            result.output.append(buffer, got);
        }
        running->WaitForEnd();
        result.status = running->ExitStatus();
        return result;
    }
};

TEST_F(CommandTest, ReadsStdoutAndTheExitStatus) {
    struct Case {
        std::string name;
        std::string account;
        std::string command;
        std::string output;
        std::optional<int> status;
    };
    const std::vector<Case> cases = {
        {"plain", server.buildAccount, "echo hi; echo err >&2; exit 3", "hi\n", 3},
        {"utf-8 command line", server.buildAccount, "printf '%s' 'Ünï €'", "Ünï €", 0},
        // Ten megabytes of stderr must not stall stdout.
        {"loud stderr", server.buildAccount, "head -c 10000000 /dev/zero >&2; echo done", "done\n",
         0},
        {"much stdout", server.buildAccount, "seq 200000 | tail -n 1", "200000\n", 0},
        {"quiet longer than the time-out", server.buildAccount, "sleep 4; echo late", "late\n", 0},
        {"killed by a signal", server.buildAccount, "echo before; kill -9 $$", "before\n",
         std::nullopt},
        {"no dotnet", server.noDotnetAccount, "dotnet --version", "", 127},
        // The output ends a while before the command does: the status still counts.
        {"output closed early", server.buildAccount, "echo out; exec >&- 2>&-; sleep 1; exit 5",
         "out\n", 5},
    };
    for (const Case& c : cases) {
        Result result = RunCommand(c.account, c.command);
        EXPECT_EQ(result.output, c.output) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

// The session's server process ends while the command runs: the read fails
// instead of waiting for output that never comes.
TEST_F(CommandTest, LostConnectionFailsTheRead) {
    ssh::SshClient client(server.Settings(server.buildAccount));
    client.Connect();
    auto running = client.StartCommand("echo $PPID; exec sleep 60");
    std::string firstLine;
    char c;
    while (running->ReadOutput(&c, 1) == 1 && c != '\n') firstLine += c;
    ASSERT_FALSE(firstLine.empty());
    ::kill(std::stoi(firstLine), SIGKILL);
    char buffer[100];
    EXPECT_THROW(while (running->ReadOutput(buffer, sizeof buffer) > 0){}, ssh::Error);
}

}  // namespace
}  // namespace QuillopTool::testkit
