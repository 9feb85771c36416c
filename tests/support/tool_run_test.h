#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/run_tool.h"
#include "support/test_server.h"

namespace QuillopTool::testkit {

// Splits text at each `end`; a last line without one counts as well.
std::vector<std::string> SplitLines(const std::string& text, const std::string& end = "\n");

// The lines from the one after `from` up to, not including, the first line
// that starts with `to` (or the end).
std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& from,
                                 const std::string& to = "\x01");

bool Contains(const std::vector<std::string>& lines, const std::string& line);

// One whole run of the tool.
struct RunOutcome {
    int exitStatus = -1;
    std::string output;
    std::vector<std::string> lines;  // of stdout, ended by CR LF on a pty
    std::string log;                 // the log file, when the run left exactly one
    std::size_t logFiles = 0;        // how many it left in its working folder
    std::chrono::steady_clock::duration elapsed{};
};

// Tests that run the tool against the test server with a configuration
// file of their own, in a folder of their own, on remote folders whose names
// begin with a name of their own.
class ToolRunTest : public testing::Test {
protected:
    explicit ToolRunTest(const std::string& prefix) : unique(UniqueName(prefix)) {}

    // Anyone may work in the folder: some runs are made as "nobody".
    void SetUp() override;
    // Removes what the runs left below every account's home under this
    // test's name.
    void TearDown() override;

    static std::filesystem::path Home(const std::string& account);

    // A configuration for the test server; no remote folder when nullopt.
    nlohmann::json Config(const std::string& account, const std::string& solutionFolder,
                          const std::optional<std::string>& remoteFolder) const;

    // Writes config as app.json in the work folder, the run's working folder,
    // and runs with the server's environment and then `environment`.
    ToolRun MakeRun(const nlohmann::json& config) const;

    // A run that reaches the server through a proxy's port: home receives a
    // known_hosts that files the server's keys under that port.
    ToolRun MakeRun(nlohmann::json config, uint16_t proxyPort,
                    const std::filesystem::path& home) const;

    // Runs, then takes the log files out of the run's working folder.
    RunOutcome Run(const ToolRun& run) const;
    RunOutcome Run(const nlohmann::json& config) const { return Run(MakeRun(config)); }

    static void WriteKnownHosts(const std::filesystem::path& home, const std::string& lines);

    const TestServer& server = GetTestServer();
    const std::string unique;
    // Set on top of the server's environment for every run.
    EnvironmentChanges environment;
    TempDir work;
};

}  // namespace QuillopTool::testkit
