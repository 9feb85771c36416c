// The connect as users meet it, through whole runs of the tool: a stock
// server that checks passwords through PAM behind a slow link, and a port
// that talks without end but not SSH.
#include <gtest/gtest.h>

#include <chrono>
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

        EXPECT_EQ(run.exitStatus, ExitStatus(ErrorCode::ConnectionTimeout))
            << name << "\n" << run.output;
        const std::vector<std::string> upload = Section(run.lines, "[Upload]");
        ASSERT_EQ(upload.size(), 2u) << name << "\n" << run.output;
        EXPECT_EQ(upload[0].rfind("Exception: SSH handshake with [127.0.0.1]:", 0), 0u)
            << upload[0];
        EXPECT_EQ(upload[1], kTimedOut) << name;
        EXPECT_LT(run.elapsed, 7s) << name;
    }
}

}  // namespace
}  // namespace QuillopTool::testkit
