#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "connection_settings.h"

namespace QuillopTool::testkit {

// The throwaway OpenSSH server that tests/server/start runs for this build
// (tests/server.cmake). Its accounts share one password with non-ASCII
// characters in it.
struct TestServer {
    std::string host;
    uint16_t port = 0;
    // A second sshd, alike but for checking passwords through PAM, as stock
    // Debian servers do: a refusal comes only after PAM's failure delay.
    uint16_t pamPort = 0;
    std::filesystem::path home;  // a HOME whose .ssh/known_hosts knows the server
    std::filesystem::path stateDir;
    std::filesystem::path serverLog;  // sshd's own log
    std::filesystem::path sftpLog;    // every SFTP request of every session
    std::filesystem::path pidFile;
    std::string password;
    std::string buildAccount;     // runs the real dotnet
    std::string noDotnetAccount;  // PATH without dotnet
    std::string fakeAccount;      // PATH begins with fakeBin
    std::filesystem::path fakeBin;

    ConnectionSettings Settings(const std::string& account) const;
    // For RunTool: HOME pointing at the server's known_hosts.
    std::map<std::string, std::optional<std::string>> Environment() const;
};

// Reads the server's env file ($QUILLOP_TEST_SERVER_ENV, else this build's);
// throws, naming the file, when the server is not running. The first call
// also points HOME at the server's home, for in-process connections.
const TestServer& GetTestServer();

// A name no other test (of either build) uses, for remote folders.
std::string UniqueName(const std::string& prefix);

}  // namespace QuillopTool::testkit
