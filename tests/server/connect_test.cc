// The connect as users meet it, through whole runs of the tool: a stock
// server that checks passwords through PAM behind a slow link, a port that
// talks without end but not SSH, and known_hosts files that revoke keys.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/exit_status.h"
#include "support/loopback.h"
#include "support/run_tool.h"
#include "support/test_server.h"
#include "support/tool_run_test.h"

namespace QuillopTool::testkit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ConnectTest : public ToolRunTest {
protected:
    ConnectTest() : ToolRunTest("connect") { environment["NO_COLOR"] = "1"; }

    void SetUp() override {
        ToolRunTest::SetUp();
        fs::create_directories(work.path() / "src");
        WriteFile(work.path() / "src/a.cs", "class A {}\n");
    }

    // A run that, once both connects are through, uploads one file and ends
    // at the server's missing SDK: -33 shows that the run went on.
    nlohmann::json NoDotnetConfig() const {
        return Config(server.noDotnetAccount, (work.path() / "src").string(), unique);
    }

    // The server's own known_hosts lines, one per key type.
    std::vector<std::string> ServerKeyLines() const {
        const std::string name = "[127.0.0.1]:" + std::to_string(server.port) + " ";
        std::vector<std::string> lines;
        for (const std::string& line : SplitLines(ReadFile(server.home / ".ssh/known_hosts")))
            if (line.rfind(name, 0) == 0) lines.push_back(line);
        return lines;
    }
};

const std::string kRefused = "Error: Cannot connect to server.";
const std::string kTimedOut = "Error: Connection timeout.";

// PAM answers a wrong password only after its failure delay (about three
// seconds here), which together with a slow link's round trips overran the
// three seconds that every other wait gets. Behind a link that delays each
// direction by 0.3 s, the refusal must still be a refusal.
TEST_F(ConnectTest, APamServerBehindASlowLinkRefusesAWrongLogin) {
    struct Case {
        std::string name;
        std::string account;
        std::string password;
        ErrorCode code;
    };
    const std::vector<Case> cases = {
        {"wrong password", server.noDotnetAccount, "wrong", ErrorCode::CannotConnectToServer},
        {"unknown account", "qnosuchaccount", server.password, ErrorCode::CannotConnectToServer},
        {"right password", server.noDotnetAccount, server.password,
         ErrorCode::DotnetSdkNotInstalled},
    };
    for (const Case& c : cases) {
        Proxy slowLink({Proxy::SlowRelayTo(server.pamPort, 300ms)});
        TempDir home;
        nlohmann::json config = NoDotnetConfig();
        config["Account"] = c.account;
        config["Password"] = c.password;
        RunOutcome run = Run(MakeRun(config, slowLink.port(), home.path()));

        EXPECT_EQ(run.exitStatus, ExitStatus(c.code)) << c.name << "\n" << run.output;
        const std::vector<std::string> upload = Section(run.lines, "[Upload]");
        if (c.code == ErrorCode::CannotConnectToServer) {
            ASSERT_EQ(upload.size(), 2u) << c.name << "\n" << run.output;
            EXPECT_EQ(upload[0], "Exception: Login as '" + c.account +
                                     "' refused: wrong user name or password")
                << c.name;
            EXPECT_EQ(upload[1], kRefused) << c.name;
        } else {
            EXPECT_TRUE(Contains(run.lines, "Error: Dotnet SDK not installed.")) << run.output;
            EXPECT_EQ(Section(run.lines, "[Upload]", "[Publish]").size(), 2u) << run.output;
        }
        EXPECT_EQ(run.output.find(server.password), std::string::npos) << c.name;
    }
}

// Junk lines, without pause or one a second, never make a version line: the
// connect gives up within its bound (three seconds for the TCP connect, three
// for the version and key exchange) however busy the other side is.
TEST_F(ConnectTest, APortThatNeverStopsTalkingIsGivenUp) {
    for (auto pace : {TalkingListener::Pace::Flood, TalkingListener::Pace::Drip}) {
        const std::string name = pace == TalkingListener::Pace::Flood ? "flood" : "drip";
        TalkingListener listener(pace);
        nlohmann::json config = NoDotnetConfig();
        config["Port"] = listener.port();
        ToolRun toolRun = MakeRun(config);
        toolRun.timeoutSeconds = 30;
        RunOutcome run = Run(toolRun);

        EXPECT_EQ(run.exitStatus, ExitStatus(ErrorCode::ConnectionTimeout)) << name << "\n"
                                                                            << run.output;
        const std::vector<std::string> upload = Section(run.lines, "[Upload]");
        ASSERT_EQ(upload.size(), 2u) << name << "\n" << run.output;
        EXPECT_EQ(upload[0].rfind("Exception: SSH handshake with [127.0.0.1]:", 0), 0u)
            << upload[0];
        EXPECT_EQ(upload[1], kTimedOut) << name;
        EXPECT_LT(run.elapsed, 7s) << name;
    }
}

// A key that a @revoked line names is refused whatever else the file says;
// a @cert-authority line vouches for no host key of its own.
TEST_F(ConnectTest, RevokedAndCertificateAuthorityLines) {
    const std::vector<std::string> keys = ServerKeyLines();
    ASSERT_EQ(keys.size(), 2u);
    auto keyOfType = [&](const std::string& type) {
        for (const std::string& line : keys)
            if (line.find(" " + type) != std::string::npos) return line;
        ADD_FAILURE() << "no " << type << " key";
        return std::string();
    };
    auto marked = [&](const std::string& marker) {
        std::string text;
        for (const std::string& line : keys) text += marker + " " + line + "\n";
        return text;
    };
    std::string plainLines;
    for (const std::string& line : keys) plainLines += line + "\n";

    TempDir hashing;
    WriteFile(hashing.path() / "known_hosts", plainLines);
    ASSERT_EQ(std::system(("ssh-keygen -q -H -f " + (hashing.path() / "known_hosts").string() +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    std::string hashedRevoked;
    for (const std::string& line : SplitLines(ReadFile(hashing.path() / "known_hosts"))) {
        ASSERT_EQ(line.rfind("|1|", 0), 0u) << line;
        hashedRevoked += "@revoked " + line + "\n";
    }
    const std::string otherHost = "[127.0.0.1]:1";
    const std::string serverName = "[127.0.0.1]:" + std::to_string(server.port);
    std::string revokedForAnotherHost;
    for (const std::string& line : keys)
        revokedForAnotherHost += "@revoked " + otherHost + line.substr(serverName.size()) + "\n";
    // The form sshd(8) shows for revoking a key everywhere.
    std::string revokedEverywhere;
    for (const std::string& line : keys)
        revokedEverywhere += "@revoked *" + line.substr(serverName.size()) + "\n";

    struct Case {
        std::string name;
        std::string knownHosts;
        std::string exception;  // a part of the "Exception: " line; empty: the run goes on
    };
    const std::string revokedMessage = "is marked as revoked in";
    const std::vector<Case> cases = {
        {"revoked only", marked("@revoked"), revokedMessage},
        {"revoked beside the same key", plainLines + marked("@revoked"), revokedMessage},
        {"revoked first, then the same key", marked("@revoked") + plainLines, revokedMessage},
        {"revoked under a hashed name", plainLines + hashedRevoked, revokedMessage},
        {"revoked for every host", plainLines + revokedEverywhere, revokedMessage},
        {"revoked key of another type",
         "@revoked " + keyOfType("ecdsa-sha2") + "\n" + keyOfType("ssh-ed25519") + "\n", ""},
        {"revoked for another host", revokedForAnotherHost + plainLines, ""},
        {"certificate authority only", marked("@cert-authority"), "has no key in"},
        {"certificate authority beside the keys", marked("@cert-authority") + plainLines, ""},
    };
    for (const Case& c : cases) {
        TempDir home;
        WriteKnownHosts(home.path(), c.knownHosts);
        ToolRun toolRun = MakeRun(NoDotnetConfig());
        toolRun.environment["HOME"] = home.path().string();
        RunOutcome run = Run(toolRun);

        if (c.exception.empty()) {
            EXPECT_EQ(run.exitStatus, ExitStatus(ErrorCode::DotnetSdkNotInstalled))
                << c.name << "\n"
                << run.output;
            continue;
        }
        EXPECT_EQ(run.exitStatus, ExitStatus(ErrorCode::CannotConnectToServer)) << c.name << "\n"
                                                                                << run.output;
        const std::vector<std::string> upload = Section(run.lines, "[Upload]");
        ASSERT_EQ(upload.size(), 2u) << c.name << "\n" << run.output;
        EXPECT_EQ(upload[0].rfind("Exception: Host key verification failed", 0), 0u) << upload[0];
        EXPECT_NE(upload[0].find(c.exception), std::string::npos) << c.name << ": " << upload[0];
        EXPECT_EQ(upload[1], kRefused) << c.name;
    }
}

// A known_hosts that cannot be read is said to be so, with the system's
// reason, where the host key is checked; not taken for a file without the
// host's key.
TEST_F(ConnectTest, AKnownHostsFileThatCannotBeReadIsSaidSo) {
    TempDir home;
    const fs::path knownHosts = home.path() / ".ssh/known_hosts";
    fs::create_directories(knownHosts);
    ToolRun toolRun = MakeRun(NoDotnetConfig());
    toolRun.environment["HOME"] = home.path().string();
    RunOutcome run = Run(toolRun);

    EXPECT_EQ(run.exitStatus, ExitStatus(ErrorCode::CannotConnectToServer)) << run.output;
    const std::vector<std::string> upload = Section(run.lines, "[Upload]");
    ASSERT_EQ(upload.size(), 2u) << run.output;
    EXPECT_EQ(upload[0], "Exception: Host key verification failed: " + knownHosts.string() +
                             " cannot be read: Is a directory");
    EXPECT_EQ(upload[1], kRefused);
}

}  // namespace
}  // namespace QuillopTool::testkit
