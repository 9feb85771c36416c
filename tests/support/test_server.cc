/*
 * Loads the running test server's details once per process from a KEY=value env file, and turns
 * them into connection settings and a child environment. GetTestServer caches the parsed result
 * and also sets HOME, so in-process connections that start after the first call see the server's
 * known_hosts.
 */
#include "support/test_server.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "config.h"

namespace QuillopTool::testkit {

namespace {

std::string EnvFilePath() {
    // A variable that is set but empty counts as unset and falls back to this build's path.
    if (const char* path = std::getenv("QUILLOP_TEST_SERVER_ENV"); path != nullptr && *path) {
        return path;
    }
    return QUILLOP_TEST_SERVER_ENV;
}

TestServer LoadTestServer() {
    const std::string path = EnvFilePath();
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("The test server is not running: no " + path +
                                 " (run `ctest` so that server.start runs first, or "
                                 "tests/server/start on that folder)");
    }
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(file, line)) {
        auto equals = line.find('=');
        // Each line splits at its first '=', so a value may itself hold '='; lines without one are
        // skipped, and a repeated key keeps its last value.
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    auto get = [&](const std::string& key) {
        auto found = values.find(key);
        // An empty value counts as missing, so a half-written file fails with the name of the key
        // it lacks.
        if (found == values.end() || found->second.empty()) {
            throw std::runtime_error(path + " lacks " + key);
        }
        return found->second;
    };
    TestServer server;
    server.host = get("QUILLOP_SERVER_HOST");
    // stoi throws std::invalid_argument when the port is not a number.
    server.port = static_cast<uint16_t>(std::stoi(get("QUILLOP_SERVER_PORT")));
    server.pamPort = static_cast<uint16_t>(std::stoi(get("QUILLOP_SERVER_PAM_PORT")));
    server.home = get("QUILLOP_SERVER_HOME");
    server.stateDir = get("QUILLOP_SERVER_STATE");
    server.serverLog = get("QUILLOP_SERVER_LOG");
    server.sftpLog = get("QUILLOP_SERVER_SFTP_LOG");
    server.pidFile = get("QUILLOP_SERVER_PID_FILE");
    server.password = get("QUILLOP_SERVER_PASSWORD");
    server.buildAccount = get("QUILLOP_SERVER_BUILD_ACCOUNT");
    server.noDotnetAccount = get("QUILLOP_SERVER_NODOTNET_ACCOUNT");
    server.fakeAccount = get("QUILLOP_SERVER_FAKE_ACCOUNT");
    server.fakeBin = get("QUILLOP_SERVER_FAKE_BIN");
    return server;
}

}  // namespace

ConnectionSettings TestServer::Settings(const std::string& account) const {
    Config config;
    config.Server = host;
    config.Port = port;
    config.Account = account;
    config.Password = password;
    return BuildConnectionSettings(config);
}

std::map<std::string, std::optional<std::string>> TestServer::Environment() const {
    return {{"HOME", home.string()}};
}

const TestServer& GetTestServer() {
    // The lambda runs once; if it throws, the static stays uninitialised and a later call tries
    // again.
    static const TestServer server = [] {
        TestServer loaded = LoadTestServer();
        ::setenv("HOME", loaded.home.c_str(), 1);
        return loaded;
    }();
    return server;
}

std::string UniqueName(const std::string& prefix) {
    // The pid keeps concurrent test processes apart and the counter keeps calls within one process
    // apart; the third call of UniqueName("up") in pid 4242 gives up-4242-3-<n>, with n below
    // 100000.
    static std::atomic<int> counter{0};
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(std::rand() % 100000);
}

}  // namespace QuillopTool::testkit
