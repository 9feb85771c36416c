/*
 * Builds, runs and inspects runs of the tool for ToolRunTest cases. A config is written as
 * app.json into the work folder, MakeRun turns it into a ToolRun that carries the server's
 * environment plus the test's own changes, and Run executes it, splits its output into lines, and
 * reads and removes the log files it left. The proxy overload of MakeRun rewrites known_hosts so
 * that the server's key is accepted under the proxy's address. TearDown removes the folders in the
 * test accounts' homes whose names start with unique.
 */
#include "support/tool_run_test.h"

#include <pwd.h>

#include <algorithm>

namespace QuillopTool::testkit {

namespace fs = std::filesystem;

std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // A trailing separator adds no empty last line, so "a\nb\n" gives a and b, while "a\n\nb"
    // keeps the empty middle line.
    while (at < text.size()) {
        std::size_t next = text.find(end, at);
        if (next == std::string::npos) next = text.size();
        lines.push_back(text.substr(at, next - at));
        at = next + end.size();
    }
    return lines;
}

std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& from,
                                 const std::string& to) {
    std::vector<std::string> section;
    bool inside = false;
    for (const auto& line : lines) {
        // The end check comes before the push, so the line that starts with to is left out, and
        // from is left out because inside turns on only after the push; with no to line, the
        // section runs to the end.
        if (inside && line.rfind(to, 0) == 0) break;
        if (inside) section.push_back(line);
        if (line == from) inside = true;
    }
    return section;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The work folder is opened to everyone so that a tool run as another user can read and write
// there.
void ToolRunTest::SetUp() { fs::permissions(work.path(), fs::perms::all); }

void ToolRunTest::TearDown() {
    for (const std::string& account :
         {server.buildAccount, server.noDotnetAccount, server.fakeAccount}) {
        std::error_code ignored;
        // A missing home or an unreadable folder ends the loop quietly through ignored.
        for (const auto& entry : fs::directory_iterator(Home(account), ignored)) {
            if (entry.path().filename().string().starts_with(unique)) {
                fs::remove_all(entry, ignored);
            }
        }
    }
}

fs::path ToolRunTest::Home(const std::string& account) {
    return ::getpwnam(account.c_str())->pw_dir;
}

nlohmann::json ToolRunTest::Config(const std::string& account, const std::string& solutionFolder,
                                   const std::optional<std::string>& remoteFolder) const {
    nlohmann::json config = {{"Server", server.host},
                             {"Port", server.port},
                             {"Account", account},
                             {"Password", server.password},
                             {"SolutionFolder", solutionFolder}};
    if (remoteFolder) config["RemoteFolder"] = *remoteFolder;
    return config;
}

ToolRun ToolRunTest::MakeRun(const nlohmann::json& config) const {
    WriteFile(work.path() / "app.json", config.dump());
    fs::permissions(work.path() / "app.json", fs::perms::all);
    ToolRun run;
    run.workingDirectory = work.path();
    run.args = {(work.path() / "app.json").string()};
    run.environment = server.Environment();
    // The test's own changes are applied last, so they override the server's HOME.
    for (const auto& [name, value] : environment) run.environment[name] = value;
    return run;
}

ToolRun ToolRunTest::MakeRun(nlohmann::json config, uint16_t proxyPort,
                             const fs::path& home) const {
    std::string knownHosts = ReadFile(server.home / ".ssh/known_hosts");
    const std::string serverName = "[127.0.0.1]:" + std::to_string(server.port);
    const std::string proxyName = "[127.0.0.1]:" + std::to_string(proxyPort);
    for (auto at = knownHosts.find(serverName); at != std::string::npos;
         at = knownHosts.find(serverName, at + proxyName.size())) {
        knownHosts.replace(at, serverName.size(), proxyName);
    }
    WriteKnownHosts(home, knownHosts);
    // The tool connects to the proxy under the same name that known_hosts now lists.
    config["Server"] = "127.0.0.1";
    config["Port"] = proxyPort;
    ToolRun run = MakeRun(config);
    run.environment["HOME"] = home.string();
    return run;
}

RunOutcome ToolRunTest::Run(const ToolRun& run) const {
    auto start = std::chrono::steady_clock::now();
    ToolResult result = RunTool(run);
    RunOutcome outcome;
    outcome.elapsed = std::chrono::steady_clock::now() - start;
    outcome.exitStatus = result.exitStatus;
    outcome.output = result.output;
    // A pty turns each \n into \r\n, so pty output is split on that pair.
    outcome.lines = SplitLines(result.output, run.pseudoTerminal ? "\r\n" : "\n");
    std::vector<fs::path> logs = LogFilesIn(run.workingDirectory);
    outcome.logFiles = logs.size();
    // log is filled only when exactly one log exists, and logFiles lets a test check that count.
    if (logs.size() == 1) outcome.log = ReadFile(logs[0]);
    // Logs are removed so that the next run in the same folder starts with none.
    for (const auto& log : logs) fs::remove(log);
    return outcome;
}

void ToolRunTest::WriteKnownHosts(const fs::path& home, const std::string& lines) {
    fs::create_directories(home / ".ssh");
    WriteFile(home / ".ssh/known_hosts", lines);
}

}  // namespace QuillopTool::testkit
