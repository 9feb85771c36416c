// Whole runs of the tool against the test server: the publish stage, the
// lookup and the download. Account qbuild runs the machine's real .NET SDK on
// the sample projects; qfake runs tests/server/fake-bin/dotnet, which acts on
// a keyword in the remote folder's name; qnodotnet has no dotnet at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "posix_file.h"
#include "support/exit_status.h"
#include "support/loopback.h"
#include "support/processes.h"
#include "support/run_tool.h"
#include "support/test_server.h"
#include "support/tool_run_test.h"

namespace QuillopTool::testkit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kFixtures = fs::path(QUILLOP_SOURCE_DIR) / "tests/fixtures";
const std::string kFakeApp = "#!/bin/sh\necho \"Hello from the fake build\"\n";

class PublishCycleTest : public ToolRunTest {
protected:
    PublishCycleTest() : ToolRunTest("cycle") { environment["NO_COLOR"] = "1"; }

    void TearDown() override {
        ToolRunTest::TearDown();
        std::error_code ignored;
        for (const fs::path& state : FakeRuns(server.fakeAccount)) fs::remove_all(state, ignored);
        if (!mounted.empty()) ::umount2(mounted.c_str(), MNT_DETACH);
    }

    // The fake dotnet's state folders of this test's runs: those whose
    // arguments name this test's remote folder. Tests running beside this one
    // remove their own folders at any moment, so a folder that vanishes while
    // it is looked at is simply not one of ours.
    std::vector<fs::path> FakeRuns(const std::string& account) const {
        std::vector<fs::path> runs;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(Home(account) / "fake-dotnet", error)) {
            std::ifstream args(entry.path() / "args", std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(args)), {});
            if (text.find(unique) != std::string::npos) runs.push_back(entry.path());
        }
        return runs;
    }

    // A fake run: the keyword picks what the fake dotnet does.
    nlohmann::json FakeConfig(const std::string& keyword) const {
        return Config(server.fakeAccount, kFixtures / "HelloApp", unique + "/fake-" + keyword);
    }

    // Whether the run's log file holds text by now.
    bool LogHolds(const std::string& text) const {
        std::vector<fs::path> logs = LogFilesIn(work.path());
        return logs.size() == 1 && ReadFile(logs[0]).find(text) != std::string::npos;
    }

    // Lets a fake run that waits for its word end, then removes its state,
    // so that the same configuration can run again.
    static void EndFakeRun(const fs::path& state) {
        WriteFile(state / "done", "");
        WriteFile(state / "go", "");
        const fs::path process = "/proc/" + ReadFile(state / "pid");
        for (int i = 0; i < 100 && fs::exists(process); ++i) std::this_thread::sleep_for(50ms);
        fs::remove_all(state);
    }

    // The state folder of this test's one fake run, once the fake dotnet is
    // running; empty when it did not start within a minute.
    fs::path WaitForFakeRun() const {
        for (int i = 0; i < 600; ++i) {
            std::vector<fs::path> states = FakeRuns(server.fakeAccount);
            if (states.size() == 1 && fs::exists(states[0] / "pid")) return states[0];
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    // A run whose fake build waits for the test's word, started in the
    // background; once the build runs, its state folder and the tool's
    // process, for a test to act on them at that moment.
    struct WaitingRun {
        std::unique_ptr<ToolRun> run;
        std::future<RunOutcome> outcome;
        fs::path state;  // empty when the build did not start
        std::optional<pid_t> tool;
    };
    WaitingRun StartWaitingRun(const std::string& keyword) {
        WaitingRun waiting;
        waiting.run = std::make_unique<ToolRun>(MakeRun(FakeConfig(keyword)));
        waiting.run->timeoutSeconds = 90;
        waiting.outcome =
            std::async(std::launch::async, [this, run = waiting.run.get()] { return Run(*run); });
        waiting.state = WaitForFakeRun();
        waiting.tool = FindProcess(waiting.run->args[0]);
        return waiting;
    }

    std::string mounted;
};

TEST_F(PublishCycleTest, RealSdkPublishesHelloAppAndTheDownloadRuns) {
    nlohmann::json config =
        Config(server.buildAccount, kFixtures / "HelloApp", unique + "/HelloApp");
    config["DownloadFolder"] = "out/";
    RunOutcome run = Run(config);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.log, run.output);

    const std::string publishFolder =
        (Home(server.buildAccount) / unique / "HelloApp/bin/Release/net10.0").string();
    std::vector<std::string> publish = Section(run.lines, "[Publish]", "ExitCode: ");
    ASSERT_FALSE(publish.empty()) << run.output;
    EXPECT_EQ(publish.back().substr(0, 12), "  HelloApp -") << run.output;
    EXPECT_TRUE(Contains(run.lines, "ExitCode: 0")) << run.output;

    std::vector<std::string> download = Section(run.lines, "[Download]");
    ASSERT_EQ(download.size(), 2u) << run.output;
    EXPECT_EQ(download[0].rfind("Download: from '" + publishFolder + "/", 0), 0u) << download[0];
    EXPECT_TRUE(download[0].ends_with("/publish/HelloApp' to 'out/HelloApp'")) << download[0];
    EXPECT_EQ(download[1], "Done.");

    // The executable stands alone: it needs only the machine's runtime.
    fs::path app = work.path() / "out/HelloApp";
    struct stat info {};
    ASSERT_EQ(::stat(app.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0u) << "a downloaded file gets no execute permission";
    fs::permissions(app, fs::perms::owner_exec, fs::perm_options::add);
    ToolRun hello;
    hello.binary = app.string();
    hello.workingDirectory = work.path();
    ToolResult ran = RunTool(hello);
    EXPECT_EQ(ran.exitStatus, 0) << ran.errorOutput;
    EXPECT_EQ(ran.output, "Hello from HelloApp\nArguments: 0\n");
}

// The whole road of a good run on a terminal: four headers in order, each
// later one after one empty line, and a green "Done." at the very end. The
// log holds the same words without a single control sequence.
TEST_F(PublishCycleTest, ASuccessfulRunShowsItsFourSectionsAndEndsInGreen) {
    ToolRun toolRun = MakeRun(FakeConfig("default"));
    toolRun.environment["NO_COLOR"] = std::nullopt;
    toolRun.environment["TERM"] = "xterm-256color";
    toolRun.pseudoTerminal = true;
    RunOutcome run = Run(toolRun);
    ASSERT_EQ(run.exitStatus, 0) << run.output;

    const std::string op = "\x1b[39;49m";
    EXPECT_TRUE(run.output.ends_with(op + "\x1b[92mDone.\r\n" + op)) << run.output;
    // The terminal turns each line feed into CR LF.
    std::string plain = run.output;
    for (const std::string& cut :
         {op, std::string("\x1b[97m"), std::string("\x1b[92m"), std::string("\r")}) {
        for (auto at = plain.find(cut); at != std::string::npos; at = plain.find(cut))
            plain.erase(at, cut.size());
    }
    EXPECT_EQ(run.log, plain);
    EXPECT_EQ(run.log.find('\x1b'), std::string::npos);

    std::vector<std::string> log = SplitLines(run.log);
    std::vector<std::string> headers;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (!log[i].starts_with("[")) continue;
        headers.push_back(log[i]);
        EXPECT_EQ(i == 0 ? "" : log[i - 1], "") << log[i];
        if (i >= 2) {
            EXPECT_NE(log[i - 2], "") << "two empty lines before " << log[i];
        }
    }
    EXPECT_EQ(headers,
              (std::vector<std::string>{"[Config]", "[Upload]", "[Publish]", "[Download]"}));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "Config: Loaded.");
    EXPECT_EQ(Section(log, "[Publish]", "[Download]").back(), "");
    EXPECT_TRUE(Contains(Section(log, "[Publish]", "[Download]"), "ExitCode: 0")) << run.log;
    EXPECT_EQ(log.back(), "Done.");
}

TEST_F(PublishCycleTest, RealSdkBuildErrorIsEchoedListedInColourAndFails) {
    ToolRun toolRun =
        MakeRun(Config(server.buildAccount, kFixtures / "BrokenApp", unique + "/BrokenApp"));
    toolRun.environment["NO_COLOR"] = std::nullopt;
    toolRun.environment["TERM"] = "xterm-256color";
    toolRun.pseudoTerminal = true;
    RunOutcome run = Run(toolRun);
    EXPECT_EQ(run.exitStatus, ExitStatus(ErrorCode::DotnetPublishFailed)) << run.output;

    const std::string project = (Home(server.buildAccount) / unique / "BrokenApp").string();
    const std::string error = project +
                              "/Program.cs(2,19): error CS0103: The name 'missingName' does not "
                              "exist in the current context [" +
                              project + "/BrokenApp.csproj]";
    const std::string warning = project +
                                "/Program.cs(1,5): warning CS0168: The variable 'unused' is "
                                "declared but never used [" +
                                project + "/BrokenApp.csproj]";
    // Echoed as the build printed them, uncoloured, before the exit code.
    std::vector<std::string> echoed =
        Section(run.lines, "\x1b[39;49m\x1b[97m[Publish]", "ExitCode");
    EXPECT_TRUE(Contains(echoed, error)) << run.output;
    EXPECT_TRUE(Contains(echoed, warning)) << run.output;
    EXPECT_TRUE(Contains(run.lines, "ExitCode: 1")) << run.output;
    // Then listed once more in short, magenta for errors and yellow for warnings.
    EXPECT_NE(run.output.find("\x1b[39;49m\x1b[95mBrokenApp.csproj: Error CS0103 on "
                              "Program.cs(2,19).\r\n\x1b[39;49m"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\x1b[39;49m\x1b[93mBrokenApp.csproj: Warning CS0168 on "
                              "Program.cs(1,5).\r\n\x1b[39;49m"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(run.output.ends_with("\x1b[91mError: Dotnet publish failed.\r\n\x1b[39;49m"))
        << run.output;
    // The log holds the same lines without any colour.
    std::vector<std::string> log = SplitLines(run.log);
    EXPECT_TRUE(Contains(log, "BrokenApp.csproj: Error CS0103 on Program.cs(2,19).")) << run.log;
    EXPECT_TRUE(Contains(log, "BrokenApp.csproj: Warning CS0168 on Program.cs(1,5).")) << run.log;
    EXPECT_EQ(log.back(), "Error: Dotnet publish failed.");
    EXPECT_EQ(run.log.find('\x1b'), std::string::npos);
}

TEST_F(PublishCycleTest, AnAccountWithoutDotnetEndsWithSdkNotInstalled) {
    RunOutcome run = Run(Config(server.noDotnetAccount, kFixtures / "HelloApp", unique));
    EXPECT_EQ(run.exitStatus, ExitStatus(ErrorCode::DotnetSdkNotInstalled)) << run.output;
    // The shell's complaint goes to the error stream, which is never shown.
    EXPECT_EQ(Section(run.lines, "[Publish]"),
              std::vector<std::string>{"Error: Dotnet SDK not installed."})
        << run.output;
}

TEST_F(PublishCycleTest, WhatTheFakeBuildPrintsAndHowItEnds) {
    struct Case {
        std::string keyword;
        int exitStatus;
        std::vector<std::string> publishLines;  // up to the publish folder's line
        std::string exitLine;
    };
    const std::string big(2 * 1024 * 1024, 'x');
    const std::vector<Case> cases = {
        {"default", 0, {"  Determining projects to restore..."}, "ExitCode: 0"},
        // Killed by a signal: no exit status, and the run goes on.
        {"nostatus", 0, {}, "ExitCode: "},
        {"status1", 0, {"a failure status, but the last line names the folder"}, "ExitCode: 1"},
        {"crlf", 0, {"first", "second", "third", ""}, "ExitCode: 0"},
        {"bom", 0, {"after the mark"}, "ExitCode: 0"},
        {"badutf8", 0, {"bad \uFFFD( and \uFFFD end"}, "ExitCode: 0"},
        {"stderr50", 0, {"before the noise", "after the noise"}, "ExitCode: 0"},
        {"noarrow",
         ExitStatus(ErrorCode::DotnetPublishFailed),
         {"  Determining projects to restore...", "  Build ended without a publish line"},
         "ExitCode: 0"},
        // Two megabytes with no line end are one line, read at the end.
        {"bigline", ExitStatus(ErrorCode::DotnetPublishFailed), {big}, "ExitCode: 0"},
    };
    for (const Case& c : cases) {
        RunOutcome run = Run(FakeConfig(c.keyword));
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.keyword << "\n" << run.output.substr(0, 4000);
        std::vector<std::string> publish = Section(run.lines, "[Publish]", "ExitCode: ");
        std::vector<fs::path> states = FakeRuns(server.fakeAccount);
        ASSERT_EQ(states.size(), 1u) << c.keyword;
        std::vector<std::string> expected = c.publishLines;
        if (c.exitStatus == 0)
            expected.push_back("  App -> " + (states[0] / "publish").string() + "/");
        EXPECT_EQ(publish, expected) << c.keyword;
        auto exitLine =
            std::find_if(run.lines.begin(), run.lines.end(),
                         [](const std::string& line) { return line.rfind("ExitCode: ", 0) == 0; });
        ASSERT_NE(exitLine, run.lines.end()) << c.keyword;
        EXPECT_EQ(*exitLine, c.exitLine) << c.keyword;
        EXPECT_EQ(run.log, run.output) << c.keyword;
        EXPECT_EQ(run.output.find('\r'), std::string::npos) << c.keyword;
        EXPECT_EQ(run.output.find("EEEE"), std::string::npos) << c.keyword;
        if (c.exitStatus == 0) {
            EXPECT_EQ(run.lines.back(), "Done.") << c.keyword;
            EXPECT_EQ(ReadFile(work.path() / "App"), kFakeApp) << c.keyword;
        } else {
            EXPECT_EQ(run.lines.back(), "Error: Dotnet publish failed.") << c.keyword;
            EXPECT_FALSE(Contains(run.lines, "[Download]")) << c.keyword;
        }
        for (const fs::path& state : states) fs::remove_all(state);
        fs::remove(work.path() / "App");
    }
}

TEST_F(PublishCycleTest, TheLookupTakesTheNewestExecutableOrEndsWithNoFile) {
    // A newer "App.DBG" and a newer file that only group and others may run lose.
    nlohmann::json config = FakeConfig("dbgnewer");
    config["FileName"] = "sub/dir/Got";
    RunOutcome run = Run(config);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    std::vector<fs::path> states = FakeRuns(server.fakeAccount);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(Section(run.lines, "[Download]"),
              (std::vector<std::string>{"Download: from '" + (states[0] / "publish/App").string() +
                                            "' to './sub/dir/Got'",
                                        "Done."}));
    EXPECT_EQ(ReadFile(work.path() / "sub/dir/Got"), kFakeApp);

    // Only a plain file and a folder: nothing to download, and no header.
    run = Run(FakeConfig("empty"));
    EXPECT_EQ(run.exitStatus, ExitStatus(ErrorCode::CannotFindPublishOutputFile)) << run.output;
    EXPECT_EQ(run.lines.back(), "Error: Cannot find publish output file.");
    EXPECT_FALSE(Contains(run.lines, "[Download]")) << run.output;
}

TEST_F(PublishCycleTest, AnExistingLongerFileIsCutToSizeAndKeepsItsMode) {
    WriteFile(work.path() / "App", std::string(100000, 'o'));
    fs::permissions(work.path() / "App", static_cast<fs::perms>(0750));
    nlohmann::json config = FakeConfig("default");
    config["DownloadFolder"] = work.path().string() + "//\\";
    RunOutcome run = Run(config);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(Contains(run.lines, "Download: from '" +
                                        (FakeRuns(server.fakeAccount)[0] / "publish/App").string() +
                                        "' to '" + work.path().string() + "/App'"))
        << run.output;
    EXPECT_EQ(ReadFile(work.path() / "App"), kFakeApp);
    EXPECT_EQ(fs::status(work.path() / "App").permissions(), static_cast<fs::perms>(0750));
}

TEST_F(PublishCycleTest, HostileValuesStayOneWordOnTheServer) {
    const fs::path marker = fs::path("/tmp") / (unique + "-marker");
    const std::string touch = "touch " + marker.string();
    struct Case {
        std::string remoteFolder;  // below the test's own folder
        std::optional<std::string> projectFile;
        std::optional<std::string> publish;
    };
    const std::vector<Case> cases = {
        {"it's'; " + touch + "; echo '", {}, {}},
        {"$(" + touch + ")", "`" + touch + "`.csproj", {}},
        {"a b", " ;" + touch + ";#", "x'\n" + touch + "\n'"},
        {"nl\n" + touch, "//p&&" + touch, "$(" + touch + ")|" + touch},
        // The upload reads '\\' in the remote folder as a separator: elsewhere only.
        {"q\"'\"", "\\'\\", "'\"'\"'; \\" + touch},
    };
    for (const Case& c : cases) {
        nlohmann::json config =
            Config(server.fakeAccount, kFixtures / "HelloApp", unique + "/" + c.remoteFolder);
        if (c.projectFile) config["ProjectFile"] = *c.projectFile;
        if (c.publish) config["Publish"] = *c.publish;
        RunOutcome run = Run(config);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_FALSE(fs::exists(marker)) << "a command ran on the server: " << c.remoteFolder;

        std::string target = unique + "/" + c.remoteFolder;
        if (c.projectFile)
            target += "/" + c.projectFile->substr(c.projectFile->find_first_not_of('/'));
        std::string expected =
            std::string("publish") + '\0' + "-v" + '\0' + "m" + '\0' + target + '\0';
        if (c.publish) expected += "-p:PublishProfile=" + *c.publish + '\0';
        std::vector<fs::path> states = FakeRuns(server.fakeAccount);
        ASSERT_EQ(states.size(), 1u) << c.remoteFolder;
        EXPECT_EQ(ReadFile(states[0] / "args"), expected) << c.remoteFolder;
        fs::remove_all(states[0]);
        fs::remove(marker);
    }
}

TEST_F(PublishCycleTest, ThePublishStagesOwnConnectFailures) {
    struct Case {
        Proxy::Rule later;
        ErrorCode code;
        std::string message;
    };
    const Case cases[] = {
        {Proxy::Silent(), ErrorCode::ConnectionTimeout, "Error: Connection timeout."},
        {Proxy::Closed(), ErrorCode::CannotConnectToServer, "Error: Cannot connect to server."},
    };
    for (const Case& c : cases) {
        Proxy proxy({Proxy::RelayTo(server.port), c.later});
        TempDir home;
        ToolRun toolRun = MakeRun(FakeConfig("default"), proxy.port(), home.path());
        RunOutcome run = Run(toolRun);

        EXPECT_EQ(run.exitStatus, ExitStatus(c.code)) << run.output;
        EXPECT_TRUE(Contains(run.lines, "[Upload]")) << run.output;
        std::vector<std::string> publish = Section(run.lines, "[Publish]");
        ASSERT_EQ(publish.size(), 2u) << run.output;
        EXPECT_EQ(publish[0].rfind("Exception: ", 0), 0u) << publish[0];
        EXPECT_EQ(publish[1], c.message);
        EXPECT_EQ(run.log, run.output);
        EXPECT_EQ(run.output.find(server.password), std::string::npos);
        EXPECT_LT(run.elapsed, std::chrono::seconds(8));
        EXPECT_TRUE(FakeRuns(server.fakeAccount).empty()) << "the command ran";
    }
}

TEST_F(PublishCycleTest, ThePasswordAppearsNowhere) {
    ToolRun toolRun = MakeRun(FakeConfig("sleep"));
    auto pending = std::async(std::launch::async, [&] { return Run(toolRun); });
    // While the fake build sleeps, the tool is running: look at its arguments.
    std::string cmdline;
    const std::string configPath = toolRun.args[0];
    for (int i = 0; i < 100 && cmdline.empty(); ++i) {
        if (auto pid = FindProcess(configPath)) {
            std::ifstream file("/proc/" + std::to_string(*pid) + "/cmdline");
            cmdline.assign(std::istreambuf_iterator<char>(file), {});
        }
        if (cmdline.empty()) std::this_thread::sleep_for(50ms);
    }
    RunOutcome run = pending.get();
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    ASSERT_FALSE(cmdline.empty()) << "the running tool was not found";
    EXPECT_NE(cmdline.find("app.json"), std::string::npos);
    EXPECT_EQ(cmdline.find(server.password), std::string::npos);
    EXPECT_EQ(run.output.find(server.password), std::string::npos);
    EXPECT_EQ(run.log.find(server.password), std::string::npos);
    std::vector<fs::path> states = FakeRuns(server.fakeAccount);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(ReadFile(states[0] / "args").find(server.password), std::string::npos);
}

TEST_F(PublishCycleTest, ASessionKilledMidDownloadLeavesThePartialFile) {
    ToolRun toolRun = MakeRun(FakeConfig("big256"));
    // The server closes the channel: that ends the download at once, long
    // before the SFTP request time-out.
    toolRun.timeoutSeconds = 30;
    auto pending = std::async(std::launch::async, [&] { return Run(toolRun); });
    const fs::path local = work.path() / "App";
    bool killed = false;
    for (int i = 0; i < 2000 && !killed; ++i) {
        std::error_code error;
        std::vector<fs::path> states = FakeRuns(server.fakeAccount);
        if (states.size() == 1 && fs::file_size(local, error) > 0 && !error) {
            if (auto pid = FindSftpServerReading(server.fakeAccount, states[0] / "publish/App")) {
                killed = ::kill(*pid, SIGKILL) == 0;
            }
        }
        if (!killed) std::this_thread::sleep_for(5ms);
    }
    RunOutcome run = pending.get();
    ASSERT_TRUE(killed) << "the download ended before the session could be killed\n" << run.output;
    EXPECT_EQ(run.exitStatus, ExitStatus(ErrorCode::DownloadFileFailed)) << run.output;
    EXPECT_EQ(run.lines.back(), "Error: Download file failed.");
    EXPECT_EQ(run.lines[run.lines.size() - 2].rfind("Exception: ", 0), 0u) << run.output;
    auto size = fs::file_size(local);
    EXPECT_GT(size, 0u);
    EXPECT_LT(size, 256u * 1024 * 1024);
}

TEST_F(PublishCycleTest, LocalFailuresOfTheDownload) {
    WriteFile(work.path() / "blocker", "a file, not a folder");
    fs::create_directories(work.path() / "out/App");

    struct Case {
        std::string what;
        nlohmann::json config;
        ErrorCode code;
    };
    nlohmann::json blocked = FakeConfig("default");
    blocked["DownloadFolder"] = "blocker/sub";
    nlohmann::json folder = FakeConfig("default");
    folder["DownloadFolder"] = "out";
    nlohmann::json nul = FakeConfig("default");
    nul["FileName"] = std::string("App\0x", 5);
    std::vector<Case> cases = {
        {"a file where a folder must be made", blocked, ErrorCode::IoError},
        {"the local path names a folder", folder, ErrorCode::DownloadFileFailed},
        {"a NUL in the local path", nul, ErrorCode::DownloadFileFailed},
    };
    // A disk that fills up: a small tmpfs, where mounting is allowed. The
    // download refuses a device, so /dev/full cannot stand in for it.
    fs::path small = work.path() / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") == 0) {
        mounted = small.string();
        nlohmann::json full = FakeConfig("big64");
        full["DownloadFolder"] = small.string();
        cases.insert(cases.begin(), {"full disk", full, ErrorCode::IoError});
    } else {
        std::cout << "note: no tmpfs may be mounted here, so no full disk is tried\n";
    }
    for (const Case& c : cases) {
        RunOutcome run = Run(c.config);
        EXPECT_EQ(run.exitStatus, ExitStatus(c.code)) << c.what << "\n" << run.output;
        std::vector<std::string> download = Section(run.lines, "[Download]");
        ASSERT_EQ(download.size(), 3u) << c.what << "\n" << run.output;
        EXPECT_EQ(download[0].rfind("Download: from '", 0), 0u) << c.what;
        EXPECT_EQ(download[1].rfind("Exception: ", 0), 0u) << c.what;
        EXPECT_EQ(download[2], c.code == ErrorCode::IoError ? "Error: I/O error."
                                                            : "Error: Download file failed.")
            << c.what;
        for (const fs::path& state : FakeRuns(server.fakeAccount)) fs::remove_all(state);
    }
    EXPECT_FALSE(fs::exists(work.path() / "App")) << "the NUL must not cut the path short";

    // A file past the process's size limit (here 64 KB) is a failed download.
    ToolRun toolRun = MakeRun(FakeConfig("big64"));
    toolRun.binary = "/bin/sh";
    toolRun.args = {"-c", "ulimit -f 128 && exec \"$0\" \"$1\"", QUILLOP_BINARY, toolRun.args[0]};
    RunOutcome run = Run(toolRun);
    EXPECT_EQ(run.exitStatus, ExitStatus(ErrorCode::DownloadFileFailed)) << run.output;
    EXPECT_EQ(run.lines.back(), "Error: Download file failed.");
    EXPECT_NE(run.lines[run.lines.size() - 2].find("File too large"), std::string::npos)
        << run.output;
    EXPECT_EQ(fs::file_size(work.path() / "App"), 64u * 1024);
}

// What stands under the download's name is refused as a failed download,
// before anything is written, unless it is a regular file. A named pipe
// without a reader used to hold the run after its "Download:" line for
// ever; one with a reader and the null device took the file away, and a
// socket ended as an I/O error. A symbolic link is followed, as sftp's get
// follows it, whether to a pipe or to a file. Each run is killed after
// thirty seconds, which fails the case.
TEST_F(PublishCycleTest, WhatIsNoRegularFileUnderTheDownloadNameIsRefused) {
    const fs::path app = work.path() / "App";
    const auto fifo = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); };
    std::optional<posix::FileDescriptor> reader;
    struct Case {
        std::string label;
        std::function<void()> plant;
        std::string localPath;
        std::string reason;
    };
    const Case cases[] = {
        {"named pipe without a reader", [&] { fifo(app); }, "./App",
         "a named pipe, not a regular file"},
        {"named pipe with a reader",
         [&] {
             fifo(app);
             reader.emplace(::open(app.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
         },
         "./App", "a named pipe, not a regular file"},
        {"link to a named pipe",
         [&] {
             fifo(work.path() / "pipe");
             fs::create_symlink(work.path() / "pipe", app);
         },
         "./App", "a named pipe, not a regular file"},
        {"socket", [&] { PlantSocketFile(app); }, "./App", "a socket, not a regular file"},
        {"null device", [] {}, "/dev/null", "a character device, not a regular file"},
    };
    const auto clear = [&] {
        reader.reset();
        std::error_code ignored;
        fs::remove(app, ignored);
        fs::remove(work.path() / "pipe", ignored);
        for (const fs::path& state : FakeRuns(server.fakeAccount)) fs::remove_all(state);
    };
    for (const Case& c : cases) {
        clear();
        c.plant();
        nlohmann::json config = FakeConfig("default");
        if (c.localPath == "/dev/null") {
            config["DownloadFolder"] = "/dev";
            config["FileName"] = "null";
        }
        ToolRun toolRun = MakeRun(config);
        toolRun.timeoutSeconds = 30;
        RunOutcome run = Run(toolRun);
        if (run.exitStatus == -1) {
            ADD_FAILURE() << c.label << ": the tool hung and was killed\n" << run.output;
            continue;
        }
        EXPECT_EQ(run.exitStatus, ExitStatus(ErrorCode::DownloadFileFailed)) << c.label << "\n"
                                                                             << run.output;
        std::vector<fs::path> states = FakeRuns(server.fakeAccount);
        ASSERT_EQ(states.size(), 1u) << c.label;
        EXPECT_EQ(
            Section(run.lines, "[Download]"),
            (std::vector<std::string>{"Download: from '" + (states[0] / "publish/App").string() +
                                          "' to '" + c.localPath + "'",
                                      "Exception: Cannot open '" + c.localPath + "': " + c.reason,
                                      "Error: Download file failed."}))
            << c.label;
        if (reader) {
            char byte;
            EXPECT_EQ(::read(reader->Get(), &byte, 1), 0) << c.label << ": the pipe got bytes";
        }
    }
    clear();

    // A link to a regular file: the file behind it gets the download.
    WriteFile(work.path() / "target", std::string(100, 'o'));
    fs::create_symlink(work.path() / "target", app);
    RunOutcome run = Run(FakeConfig("default"));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(ReadFile(work.path() / "target"), kFakeApp);
    EXPECT_TRUE(fs::is_symlink(app));
}

TEST_F(PublishCycleTest, AFolderWithoutWritePermissionAsAnUnprivilegedUser) {
    fs::create_directories(work.path() / "locked");
    fs::permissions(work.path() / "locked", static_cast<fs::perms>(0555));
    nlohmann::json config = FakeConfig("default");
    config["DownloadFolder"] = "locked";
    // The user must reach the sources, and the repository may lie below a
    // private home.
    fs::copy(kFixtures / "HelloApp", work.path() / "HelloApp", fs::copy_options::recursive);
    config["SolutionFolder"] = (work.path() / "HelloApp").string();
    ToolRun toolRun = MakeRun(config);
    RunAsUser(toolRun, "nobody", "nogroup");
    RunOutcome run = Run(toolRun);
    EXPECT_EQ(run.exitStatus, ExitStatus(ErrorCode::DownloadFileFailed)) << run.output;
    std::vector<std::string> download = Section(run.lines, "[Download]");
    ASSERT_EQ(download.size(), 3u) << run.output;
    EXPECT_EQ(download[0], "Download: from '" +
                               (FakeRuns(server.fakeAccount)[0] / "publish/App").string() +
                               "' to 'locked/App'");
    EXPECT_NE(download[1].find("Permission denied"), std::string::npos) << download[1];
    EXPECT_EQ(download[2], "Error: Download file failed.");
}

// The connection drops while the build is quiet after a whole line and an
// unfinished one. Both lines reach the console and the log, the unfinished
// one as a line of its own, and then the run ends as a failure without a
// code of its own: no exit code, no diagnostics, no download. With the tool
// stopped while the output and the drop arrive, both land in one read.
TEST_F(PublishCycleTest, ADroppedPublishConnectionShowsWhatArrivedThenFails) {
    for (bool toolStopped : {false, true}) {
        WaitingRun waiting = StartWaitingRun("hold");
        const fs::path& state = waiting.state;
        const std::optional<pid_t>& tool = waiting.tool;
        std::optional<pid_t> session;
        if (!state.empty()) session = SessionProcessOf(std::stoi(ReadFile(state / "pid")));
        bool dropped = false;
        if (tool && session) {
            if (toolStopped) ::kill(*tool, SIGSTOP);
            WriteFile(state / "go", "");
            for (int i = 0; i < 600 && !fs::exists(state / "printed"); ++i) {
                std::this_thread::sleep_for(100ms);
            }
            // Stopped, the tool finds the output waiting in its socket, with
            // the drop behind it; waiting, it has shown the lines before.
            auto arrived = [&] {
                if (!toolStopped) return LogHolds("a whole line\n");
                auto connections = TcpConnectionsOf(*tool);
                return std::any_of(connections.begin(), connections.end(),
                                   [](const TcpConnection& c) { return c.unreadBytes > 0; });
            };
            for (int i = 0; i < 600 && !arrived(); ++i) std::this_thread::sleep_for(100ms);
            dropped = ::kill(*session, SIGKILL) == 0;
            if (toolStopped) {
                auto closed = [&] {
                    auto connections = TcpConnectionsOf(*tool);
                    return std::any_of(
                        connections.begin(), connections.end(),
                        [](const TcpConnection& c) { return c.state == kTcpPeerClosed; });
                };
                for (int i = 0; i < 600 && !closed(); ++i) std::this_thread::sleep_for(100ms);
                ::kill(*tool, SIGCONT);
            }
        }
        RunOutcome run = waiting.outcome.get();
        if (!state.empty()) EndFakeRun(state);
        const std::string label = toolStopped ? "tool stopped" : "tool waiting";
        ASSERT_TRUE(dropped) << label << ": the session was not found\n" << run.output;
        EXPECT_EQ(run.exitStatus, kUnguardedFailureStatus) << label << "\n" << run.output;
        std::vector<std::string> publish = Section(run.lines, "[Publish]");
        ASSERT_EQ(publish.size(), 3u) << label << "\n" << run.output;
        EXPECT_EQ(publish[0], "a whole line") << label;
        EXPECT_EQ(publish[1], "an unfinished line") << label;
        EXPECT_EQ(publish[2].rfind("Exception: ", 0), 0u) << label << ": " << publish[2];
        EXPECT_EQ(run.log, run.output) << label;
    }
}

// The upload's SFTP process dies while the build runs: the lookup's first
// request fails at once, and the run ends without a code of its own, neither
// as "no file to download" nor as a failed download.
TEST_F(PublishCycleTest, AnSftpProcessDeadBeforeTheLookupEndsTheRunWithoutACode) {
    WaitingRun waiting = StartWaitingRun("wait");
    std::optional<pid_t> sftp;
    if (waiting.tool) sftp = FindSftpServerFor(server.fakeAccount, TcpConnectionsOf(*waiting.tool));
    const bool killed = sftp && ::kill(*sftp, SIGKILL) == 0;
    if (!waiting.state.empty()) WriteFile(waiting.state / "go", "");
    RunOutcome run = waiting.outcome.get();
    ASSERT_TRUE(killed) << "the run's sftp-server was not found\n" << run.output;
    EXPECT_EQ(run.exitStatus, kUnguardedFailureStatus) << run.output;
    EXPECT_TRUE(Contains(run.lines, "ExitCode: 0")) << run.output;
    EXPECT_EQ(run.lines.back().rfind("Exception: ", 0), 0u) << run.output;
    EXPECT_EQ(run.output.find("Error: "), std::string::npos) << run.output;
    EXPECT_FALSE(Contains(run.lines, "[Download]")) << run.output;
    EXPECT_EQ(run.log, run.output);
    // Not after the SFTP request time-out of a minute.
    EXPECT_LT(run.elapsed, std::chrono::seconds(40));
}

// The solution folder goes away between the check of the configuration
// stage and the upload's walk (here: while the SFTP connection is made). The
// walk is no guarded step: the run ends there without a code of its own.
TEST_F(PublishCycleTest, ASolutionFolderGoneBeforeTheWalkEndsTheRunWithoutACode) {
    const fs::path solution = work.path() / "App";
    fs::create_directories(solution);
    WriteFile(solution / "Program.cs", "class P {}");
    Proxy proxy({Proxy::RelayTo(server.port, [&] { fs::remove_all(solution); })});
    TempDir home;
    ToolRun toolRun = MakeRun(Config(server.fakeAccount, solution, unique + "/fake-default"),
                              proxy.port(), home.path());
    RunOutcome run = Run(toolRun);
    EXPECT_EQ(run.exitStatus, kUnguardedFailureStatus) << run.output;
    std::vector<std::string> upload = Section(run.lines, "[Upload]");
    ASSERT_EQ(upload.size(), 1u) << run.output;
    EXPECT_EQ(upload[0], "Exception: Cannot open folder '" + solution.string() +
                             "': No such file or directory");
    EXPECT_FALSE(Contains(run.lines, "[Publish]")) << run.output;
    EXPECT_EQ(run.log, run.output);
}

// A second sshd with the test server's host keys, configuration and
// accounts, on a port of its own, with some of its global settings changed;
// with limitProcesses, its sessions cannot start a process for an account.
class SecondServer {
public:
    SecondServer(const TestServer& server, std::map<std::string, std::string> settings,
                 bool limitProcesses) {
        port_ = RefusedPort();
        settings["Port"] = std::to_string(port_);
        settings["PidFile"] = (dir_.path() / "pid").string();
        // sshd takes the first value of a setting, so each one replaces its line.
        std::string config;
        std::istringstream lines(ReadFile(server.stateDir / "sshd_config"));
        for (std::string line; std::getline(lines, line);) {
            const std::string key = line.substr(0, line.find(' '));
            if (key == "Match") {
                for (const auto& [name, value] : settings) config += name + " " + value + "\n";
                settings.clear();
            }
            if (auto changed = settings.find(key); changed != settings.end()) {
                line = key + " " + changed->second;
                settings.erase(changed);
            }
            config += line + "\n";
        }
        WriteFile(dir_.path() / "sshd_config", config);
        // A limit of one process per user: a session process, which runs as
        // the account, can fork nothing. Root, which runs sshd, is exempt.
        const std::string command = std::string(limitProcesses ? "prlimit --nproc=1 " : "") +
                                    "/usr/sbin/sshd -f '" + (dir_.path() / "sshd_config").string() +
                                    "' -E '" + (dir_.path() / "sshd.log").string() + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot run " + command);
        for (int i = 0; i < 100 && pid_ <= 0; ++i) {
            std::ifstream file(dir_.path() / "pid");
            if (!(file >> pid_)) std::this_thread::sleep_for(50ms);
        }
        if (pid_ <= 0) throw std::runtime_error("the second sshd did not start");
    }
    ~SecondServer() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    SecondServer(const SecondServer&) = delete;
    SecondServer& operator=(const SecondServer&) = delete;

    uint16_t port() const { return port_; }

private:
    TempDir dir_;
    uint16_t port_ = 0;
    pid_t pid_ = 0;
};

// The publish stage's connection logs in, but the server refuses the session
// channel, or accepts it and refuses to run the command. The run ends at
// once, without a code of its own; the command never runs.
TEST_F(PublishCycleTest, AServerThatRefusesTheCommandEndsTheRunAtOnce) {
    struct Case {
        std::string what;
        std::map<std::string, std::string> settings;
        bool limitProcesses;
        std::string exception;  // how the line begins
    };
    const Case cases[] = {
        {"session channel refused",
         {{"MaxSessions", "0"}},
         false,
         "Exception: Cannot open a channel for the command: "},
        {"exec request refused", {}, true, "Exception: The server did not start the command: "},
    };
    for (const Case& c : cases) {
        SecondServer refusing(server, c.settings, c.limitProcesses);
        Proxy proxy({Proxy::RelayTo(server.port), Proxy::RelayTo(refusing.port())});
        TempDir home;
        ToolRun toolRun = MakeRun(FakeConfig("default"), proxy.port(), home.path());
        RunOutcome run = Run(toolRun);
        EXPECT_EQ(run.exitStatus, kUnguardedFailureStatus) << c.what << "\n" << run.output;
        std::vector<std::string> publish = Section(run.lines, "[Publish]");
        ASSERT_EQ(publish.size(), 1u) << c.what << "\n" << run.output;
        EXPECT_EQ(publish[0].rfind(c.exception, 0), 0u) << c.what << ": " << publish[0];
        EXPECT_EQ(run.log, run.output) << c.what;
        EXPECT_LT(run.elapsed, std::chrono::seconds(8)) << c.what;
        EXPECT_TRUE(FakeRuns(server.fakeAccount).empty()) << c.what << ": the command ran";
    }
}

}  // namespace
}  // namespace QuillopTool::testkit
