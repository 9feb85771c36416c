#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "posix_file.h"
#include "support/exit_status.h"
#include "support/loopback.h"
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

// The log's name can be foreseen; a symbolic link planted under it must not
// lead the run to truncate and overwrite the link's target, nor to create a
// missing target.
TEST(BlackBoxTest, SymbolicLinkUnderTheLogNameEndsTheRun) {
    namespace fs = std::filesystem;
    for (bool targetExists : {true, false}) {
        TempDir dir;
        testkit::WriteFile(dir.path() / "app.json", "null");
        const fs::path target = dir.path() / "target";
        if (targetExists) testkit::WriteFile(target, "keep me\n");
        // A link for every second the run might start in.
        const std::time_t now = std::time(nullptr);
        for (std::time_t t = now; t < now + 10; ++t) {
            fs::create_symlink(target, dir.path() / (testkit::StampAt(t, 0) + "_app.log"));
        }
        auto result = RunQuillop({"app.json"}, dir.path(), {{"LC_ALL", "C.UTF-8"}, {"TZ", "UTC0"}});
        const std::string label = targetExists ? "existing target" : "missing target";
        EXPECT_EQ(result.exitStatus, kUnguardedFailureStatus) << label;
        EXPECT_EQ(result.output.rfind("Exception: Cannot create the log file ", 0), 0u)
            << label << ": " << result.output;
        EXPECT_TRUE(result.output.ends_with("_app.log: Too many levels of symbolic links\n"))
            << label << ": " << result.output;
        if (targetExists) {
            EXPECT_EQ(testkit::ReadFile(target), "keep me\n") << label;
        } else {
            EXPECT_FALSE(fs::exists(target)) << label;
        }
    }
}

// The same for what is not a file at all. A named pipe without a reader
// used to hold the run in its open for ever, before a line was written; one
// with a reader, a socket and a device would have taken the log's lines.
// Each run is killed after twenty seconds, which fails the case.
TEST(BlackBoxTest, WhatIsNoRegularFileUnderTheLogNameEndsTheRun) {
    namespace fs = std::filesystem;
    struct Case {
        std::string label;
        std::function<void(const fs::path&)> plant;
        std::string reason;
    };
    std::vector<posix::FileDescriptor> readers;
    const auto fifo = [](const fs::path& path) {
        if (::mkfifo(path.c_str(), 0666) != 0) {
            throw std::system_error(errno, std::generic_category(), "mkfifo");
        }
    };
    const Case cases[] = {
        {"named pipe without a reader", fifo, "a named pipe, not a regular file"},
        {"named pipe with a reader",
         [&](const fs::path& path) {
             fifo(path);
             readers.emplace_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
         },
         "a named pipe, not a regular file"},
        {"socket", testkit::PlantSocketFile, "a socket, not a regular file"},
        {"character device",
         [](const fs::path& path) {
             // The null device's numbers, on a path that is no link.
             if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
                 throw std::system_error(errno, std::generic_category(), "mknod");
             }
         },
         "a character device, not a regular file"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        testkit::WriteFile(dir.path() / "app.json", "null");
        readers.clear();
        std::vector<fs::path> planted;
        const std::time_t now = std::time(nullptr);
        try {
            for (std::time_t t = now; t < now + 10; ++t) {
                planted.push_back(dir.path() / (testkit::StampAt(t, 0) + "_app.log"));
                c.plant(planted.back());
            }
        } catch (const std::system_error& failure) {
            // Only a privileged process may make a device node.
            if (failure.code().value() == EPERM && ::geteuid() != 0) continue;
            throw;
        }
        ToolRun run;
        run.args = {"app.json"};
        run.workingDirectory = dir.path();
        run.environment = {{"LC_ALL", "C.UTF-8"}, {"TZ", "UTC0"}};
        run.timeoutSeconds = 20;
        ToolResult result = RunTool(run);
        if (result.exitStatus == -1) {
            ADD_FAILURE() << c.label << ": the tool hung and was killed";
            continue;
        }
        EXPECT_EQ(result.exitStatus, kUnguardedFailureStatus) << c.label << ": " << result.output;
        EXPECT_EQ(result.output.rfind("Exception: Cannot create the log file ", 0), 0u)
            << c.label << ": " << result.output;
        EXPECT_TRUE(result.output.ends_with("_app.log: " + c.reason + "\n"))
            << c.label << ": " << result.output;
        for (const fs::path& path : planted) {
            EXPECT_FALSE(fs::is_regular_file(path)) << c.label << ": " << path;
        }
        for (const posix::FileDescriptor& reader : readers) {
            char byte;
            EXPECT_EQ(::read(reader.Get(), &byte, 1), 0) << c.label << ": a line reached the pipe";
        }
    }
}

// Two runs of configurations of the same name that start in the same second
// share one log file. The later run truncates it, as a rerun must; the
// earlier run's lines that come after that still land whole, at the end,
// not over the later run's lines at the earlier run's own offset.
TEST(BlackBoxTest, RunsSharingALogFileWriteWholeLines) {
    namespace fs = std::filesystem;
    testkit::SilentListener silent;
    for (int attempt = 0;; ++attempt) {
        TempDir dir;
        fs::create_directories(dir.path() / "waits");
        fs::create_directories(dir.path() / "fails");
        // The first run waits for the silent server's greeting until its
        // connect gives up; the second ends at once on a bad Port.
        const nlohmann::json waits = {{"Server", "127.0.0.1"},
                                      {"Port", silent.port()},
                                      {"Account", "a"},
                                      {"Password", "p"},
                                      {"SolutionFolder", "."}};
        testkit::WriteFile(dir.path() / "waits/app.json", waits.dump());
        testkit::WriteFile(dir.path() / "fails/app.json", R"({"Port":"22"})");
        const testkit::EnvironmentChanges environment = {
            {"LC_ALL", "C.UTF-8"}, {"TZ", "UTC0"}, {"HOME", dir.path().string()}};

        // Early in a second, so that both runs are likely to start within it.
        const auto now = std::chrono::system_clock::now();
        std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) +
                                      std::chrono::milliseconds(20));
        auto waiting = std::async(std::launch::async, [&] {
            return RunQuillop({"waits/app.json"}, dir.path(), environment);
        });
        // The first run is in its connect once its "[Upload]" header is logged.
        bool connecting = false;
        for (int i = 0; i < 500 && !connecting; ++i) {
            auto logs = LogFilesIn(dir.path());
            connecting = logs.size() == 1 && testkit::ReadFile(logs[0]).ends_with("[Upload]\n");
            if (!connecting) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(connecting);
        ToolResult failing = RunQuillop({"fails/app.json"}, dir.path(), environment);
        ToolResult waited = waiting.get();
        ASSERT_EQ(failing.exitStatus, ExitStatus(ErrorCode::InvalidConfigFile)) << failing.output;
        ASSERT_EQ(waited.exitStatus, ExitStatus(ErrorCode::ConnectionTimeout)) << waited.output;

        auto logs = LogFilesIn(dir.path());
        if (logs.size() == 2 && attempt < 5) continue;  // the second run began a second later
        ASSERT_EQ(logs.size(), 1u);
        // The second run's lines, then what the first wrote after them: its
        // failure, each line whole.
        const std::size_t lastLines = waited.output.find("Exception: ");
        ASSERT_NE(lastLines, std::string::npos) << waited.output;
        EXPECT_EQ(testkit::ReadFile(logs[0]), failing.output + waited.output.substr(lastLines));
        break;
    }
}

}  // namespace
}  // namespace QuillopTool
