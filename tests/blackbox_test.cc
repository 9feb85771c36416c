#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/exit_status.h"
#include "support/run_tool.h"

namespace QuillopTool {
namespace {

using testkit::ExitStatus;
using testkit::LogFilesIn;
using testkit::RunTool;
using testkit::TempDir;
using testkit::ToolResult;
using testkit::ToolRun;

ToolResult RunQuillop(std::vector<std::string> args, const std::filesystem::path& workingDirectory,
                      std::map<std::string, std::optional<std::string>> environment,
                      bool pseudoTerminal = false) {
    ToolRun run;
    run.args = std::move(args);
    run.workingDirectory = workingDirectory;
    run.environment = std::move(environment);
    run.pseudoTerminal = pseudoTerminal;
    return RunTool(run);
}

TEST(BlackBoxTest, MissingOrBlankArgumentShowsUsage) {
    const std::vector<std::vector<std::string>> argumentLists = {
        {},
        {""},
        {"  \t"},
        {"\u3000"},
        {"", "app.json"},
        {"  \t", "app.json"},
        {"\u3000", "app.json"},
    };
    const std::string usage = "Error: Missing file name.\n\nUsage: Quillop <config_file>\n\n";
    for (const auto& args : argumentLists) {
        for (bool terminal : {false, true}) {
            TempDir dir;
            testkit::WriteFile(dir.path() / "app.json", "{\"Server\": \"127.0.0.1\"}");
            auto result = RunQuillop(
                args, dir.path(),
                {{"TERM", "xterm-256color"}, {"NO_COLOR", std::nullopt}, {"LC_ALL", "C.UTF-8"}},
                terminal);
            std::string label = std::to_string(args.size()) + " arguments, " +
                                (args.empty() ? "" : "first '" + args[0] + "'") +
                                (terminal ? " on a terminal" : " on a pipe");
            EXPECT_EQ(result.exitStatus, ExitStatus(ErrorCode::MissingFileName)) << label;
            // The terminal turns each line feed into CR LF.
            std::string expected = usage;
            if (terminal) {
                expected = "Error: Missing file name.\r\n\r\nUsage: Quillop <config_file>\r\n\r\n";
            }
            EXPECT_EQ(result.output, expected) << label;
            EXPECT_EQ(result.errorOutput, "") << label;
            EXPECT_TRUE(LogFilesIn(dir.path()).empty()) << label;
        }
    }
}

TEST(BlackBoxTest, LogFileIsNamedAfterTheConfigurationFile) {
    struct Case {
        std::string argument;
        std::string logName;
    };
    const Case cases[] = {
        {"conf/app.json", "app"},
        {"conf/app.prod.json", "app.prod"},
        {".json", ""},
        {"conf/", ""},
        {"conf\\app.json", "conf\\app"},
        {" app.json", " app"},
        {"app", "app"},
        {"a.b/app", "app"},  // a '.' in a folder is no extension
    };
    for (const auto& c : cases) {
        TempDir dir;
        RunQuillop({c.argument}, dir.path(), {{"LC_ALL", "C.UTF-8"}});
        auto logs = LogFilesIn(dir.path());
        ASSERT_EQ(logs.size(), 1u) << c.argument;
        std::string fileName = logs[0].filename().string();
        // yyMMdd_HHmmss_ then the name.
        ASSERT_EQ(fileName.size(), 14 + c.logName.size() + 4) << fileName;
        EXPECT_EQ(fileName.substr(14), c.logName + ".log") << c.argument;
        EXPECT_EQ(fileName[6], '_');
        EXPECT_EQ(fileName[13], '_');
    }
}

TEST(BlackBoxTest, ArgumentsAfterTheFirstAreIgnored) {
    const std::vector<std::vector<std::string>> argumentLists = {
        {"app.json"},
        {"app.json", "other.json"},
        {"app.json", ""},
        {"app.json", "other.json", "--help"},
    };
    for (const auto& args : argumentLists) {
        TempDir dir;
        // Only the first file's content ends the run this way.
        testkit::WriteFile(dir.path() / "app.json", "null");
        testkit::WriteFile(dir.path() / "other.json", "{}");
        auto result = RunQuillop(args, dir.path(), {{"LC_ALL", "C.UTF-8"}});
        EXPECT_EQ(result.exitStatus, ExitStatus(ErrorCode::InvalidConfigFile)) << args.size();
        EXPECT_EQ(result.output, "[Config]\nError: Invalid config file.\n") << args.size();
        auto logs = LogFilesIn(dir.path());
        ASSERT_EQ(logs.size(), 1u) << args.size();
        EXPECT_TRUE(logs[0].filename().string().ends_with("_app.log")) << logs[0];
    }
}

// A standard descriptor that the caller closed must not become the log
// file's: the console's lines would land in the log a second time.
TEST(BlackBoxTest, ClosedStandardDescriptorsLeaveTheLogWhole) {
    for (std::string closing : {">&-", "<&- >&- 2>&-", "2>&-", "<&-"}) {
        TempDir dir;
        testkit::WriteFile(dir.path() / "app.json", "null");
        ToolRun run;
        run.binary = "/bin/sh";
        run.args = {"-c", "exec \"$0\" \"$1\" " + closing, QUILLOP_BINARY, "app.json"};
        run.workingDirectory = dir.path();
        run.environment = {{"LC_ALL", "C.UTF-8"}};
        ToolResult result = RunTool(run);
        EXPECT_EQ(result.exitStatus, ExitStatus(ErrorCode::InvalidConfigFile)) << closing;
        EXPECT_EQ(result.errorOutput, "") << closing;
        auto logs = LogFilesIn(dir.path());
        ASSERT_EQ(logs.size(), 1u) << closing;
        EXPECT_EQ(testkit::ReadFile(logs[0]), "[Config]\nError: Invalid config file.\n") << closing;
    }
}

TEST(BlackBoxTest, LogFileThatCannotBeCreatedEndsTheRun) {
    TempDir dir;
    std::string name(300, 'a');
    auto result = RunQuillop({name + ".json"}, dir.path(), {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(result.exitStatus, kUnguardedFailureStatus);
    EXPECT_EQ(result.output.rfind("Exception: Cannot create the log file ", 0), 0u)
        << result.output;
    EXPECT_NE(result.output.find(name + ".log: File name too long\n"), std::string::npos)
        << result.output;
    EXPECT_TRUE(LogFilesIn(dir.path()).empty());
}

}  // namespace
}  // namespace QuillopTool
