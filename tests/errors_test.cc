/*
 * Checks how the program reports failures: GetErrorMessage turns a code into fixed text, and
 * ShowError and ShowUsage write that text and end the process with a status tied to the code.
 * Because those calls end the process, each one runs inside RunInChild, in a fresh TempDir with
 * NeutralEnvironment, and the test then checks the exit status, both output streams and any log
 * files. Program::CurrentLogger, set inside the child, decides whether ShowError writes anything
 * at all and supplies the log file that mirrors stdout. kTable holds the only literal statuses;
 * the other tests take them from ExitStatus(code).
 */
#include "errors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

#include "logger.h"
#include "support/child_process.h"
#include "support/exit_status.h"
#include "support/run_tool.h"

namespace QuillopTool {
namespace {

using testkit::ChildStdout;
using testkit::ExitStatus;
using testkit::LogFilesIn;
using testkit::NeutralEnvironment;
using testkit::ReadFile;
using testkit::RunInChild;
using testkit::TempDir;

// One error code, the exact text GetErrorMessage returns for it, and the 0 to 255 status a shell
// reports when ShowError exits with that code.
struct TableRow {
    ErrorCode code;
    std::string message;
    int exitStatus;
};

// The statuses are written out here, as a shell sees them, and only here:
// every other test takes them from the codes.
const TableRow kTable[] = {
    {ErrorCode::MissingFileName, "Error: Missing file name.", 255},
    {ErrorCode::ConfigFileNotExist, "Error: Config file not exist.", 254},
    {ErrorCode::InvalidConfigFile, "Error: Invalid config file.", 253},
    {ErrorCode::LocalFolderNotExist, "Error: Local folder not exist.", 252},
    {ErrorCode::ConnectionTimeout, "Error: Connection timeout.", 245},
    {ErrorCode::CannotConnectToServer, "Error: Cannot connect to server.", 244},
    {ErrorCode::UploadFileFailed, "Error: Upload file failed.", 235},
    {ErrorCode::DotnetPublishFailed, "Error: Dotnet publish failed.", 225},
    {ErrorCode::CannotFindPublishOutputFile, "Error: Cannot find publish output file.", 224},
    {ErrorCode::DotnetSdkNotInstalled, "Error: Dotnet SDK not installed.", 223},
    {ErrorCode::DownloadFileFailed, "Error: Download file failed.", 215},
    {ErrorCode::IoError, "Error: I/O error.", 214},
};

// GetErrorMessage takes a plain int32_t, so each code is cast from the enum; the message check
// here is exact, including the trailing full stop.
TEST(ErrorsTest, EveryCodeHasItsMessage) {
    for (const auto& row : kTable) {
        EXPECT_EQ(Program::GetErrorMessage(static_cast<int32_t>(row.code)), row.message);
    }
    // Any value outside the table gives the fallback text, including both int32_t extremes and
    // 255, which is a shell status in kTable and not a code.
    for (int32_t code : {0, 1, -5, -10, -13, -43, 255, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(Program::GetErrorMessage(code), "Error: Unknown.") << code;
    }
}

// No CurrentLogger is set, so even with an exception passed, ShowError writes nothing to stdout or
// stderr and creates no file in the working directory; the exit status alone carries the failure.
TEST(ErrorsTest, ShowErrorWithoutLoggerWritesNothingAndExitsWithTheCode) {
    for (const auto& row : kTable) {
        TempDir dir;
        const std::runtime_error failure("refused");
        auto result = RunInChild({.body = [&] { Program::ShowError(row.code, &failure); },
                                  .workingDirectory = dir.path(),
                                  .environment = NeutralEnvironment()});
        EXPECT_EQ(result.exitStatus, row.exitStatus) << row.message;
        EXPECT_EQ(result.output, "") << row.message;
        EXPECT_EQ(result.errorOutput, "") << row.message;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << row.message;
    }
}

TEST(ErrorsTest, ShowErrorWritesTheExceptionThenTheMessage) {
    struct Case {
        ErrorCode code;
        std::optional<std::string> failure;
        std::string lines;
    };
    const Case cases[] = {
        {ErrorCode::ConfigFileNotExist, std::nullopt, "Error: Config file not exist.\n"},
        {ErrorCode::CannotConnectToServer, "Connection refused",
         "Exception: Connection refused\nError: Cannot connect to server.\n"},
        {ErrorCode::IoError, "line one\nline two\r\n",
         "Exception: line one\nline two\r\n\nError: I/O error.\n"},
        {ErrorCode::InvalidConfigFile, "", "Exception: \nError: Invalid config file.\n"},
        {ErrorCode::MissingFileName, std::nullopt, "Error: Missing file name.\n"},
        {static_cast<ErrorCode>(-5), "odd", "Exception: odd\nError: Unknown.\n"},
    };
    // Each case gets its own TempDir, so LogFilesIn finds only the log of that case.
    for (const auto& c : cases) {
        TempDir dir;
        auto result = RunInChild({.body =
                                      [&] {
                                          Program::CurrentLogger =
                                              std::make_unique<Logger>("report");
                                          Program::CurrentLogger->WriteLine("before");
                                          // ShowError ends the child, so when a failure is given
                                          // the plain call below is never reached; only cases
                                          // without a failure reach it.
                                          if (c.failure) {
                                              const std::runtime_error failure(*c.failure);
                                              Program::ShowError(c.code, &failure);
                                          }
                                          // With no exception, only the "Error: ..." line follows
                                          // "before", as in the first and fifth cases.
                                          Program::ShowError(c.code);
                                      },
                                  .workingDirectory = dir.path(),
                                  .environment = NeutralEnvironment()});
        // The cast value -5 has no message, yet the child still exits with the status derived from
        // that code, and the output shows "Error: Unknown.".
        EXPECT_EQ(result.exitStatus, ExitStatus(c.code)) << c.lines << result.errorOutput;
        // The exception text goes out verbatim after "Exception: " and then gets one line feed, so
        // embedded "\r\n" and an empty message are kept as they are.
        EXPECT_EQ(result.output, "before\n" + c.lines);
        auto logs = LogFilesIn(dir.path());
        ASSERT_EQ(logs.size(), 1u);
        // The log file holds exactly what stdout received, starting with the line written before
        // the failure.
        EXPECT_EQ(ReadFile(logs[0]), "before\n" + c.lines);
    }
}

TEST(ErrorsTest, ShowErrorLinesAreRedOnATerminal) {
    TempDir dir;
    auto environment = NeutralEnvironment();
    // The child's stdout is a pseudo-terminal and TERM names a colour terminal, so the lines are
    // coloured.
    environment["TERM"] = "xterm-256color";
    auto result = RunInChild({.body =
                                  [] {
                                      Program::CurrentLogger = std::make_unique<Logger>("red");
                                      const std::runtime_error failure("timed out");
                                      Program::ShowError(ErrorCode::ConnectionTimeout, &failure);
                                  },
                              .workingDirectory = dir.path(),
                              .environment = environment,
                              .output = ChildStdout::PseudoTerminal});
    EXPECT_EQ(result.exitStatus, ExitStatus(ErrorCode::ConnectionTimeout)) << result.errorOutput;
    // These are ANSI sequences: op resets foreground and background to their defaults, and red is
    // op followed by a bright red foreground.
    const std::string op = "\x1b[39;49m";
    const std::string red = op + "\x1b[91m";
    // Each line is wrapped on its own, and the reset follows the line feed rather than coming
    // before it.
    EXPECT_EQ(result.output,
              red + "Exception: timed out\n" + op + red + "Error: Connection timeout.\n" + op);
    auto logs = LogFilesIn(dir.path());
    ASSERT_EQ(logs.size(), 1u);
    // Colour sequences reach only the terminal; the log keeps plain text.
    EXPECT_EQ(ReadFile(logs[0]), "Exception: timed out\nError: Connection timeout.\n");
}

TEST(ErrorsTest, ShowErrorReachesTheLogWhenStdoutPipeIsClosed) {
    TempDir dir;
    auto result = RunInChild({.body =
                                  [] {
                                      // The child's stdout is a pipe whose reader is already
                                      // closed, so every write to stdout fails.
                                      Program::CurrentLogger = std::make_unique<Logger>("closed");
                                      Program::CurrentLogger->StartSection("Upload");
                                      const std::runtime_error failure("broken");
                                      Program::ShowError(ErrorCode::UploadFileFailed, &failure);
                                  },
                              .workingDirectory = dir.path(),
                              .environment = NeutralEnvironment(),
                              .output = ChildStdout::ClosedPipe});
    EXPECT_EQ(result.exitStatus, ExitStatus(ErrorCode::UploadFileFailed)) << result.errorOutput;
    auto logs = LogFilesIn(dir.path());
    ASSERT_EQ(logs.size(), 1u);
    // The failed stdout writes neither stop the log nor change the status; the section opened by
    // StartSection appears as a "[Upload]" line before the report.
    EXPECT_EQ(ReadFile(logs[0]), "[Upload]\nException: broken\nError: Upload file failed.\n");
}

TEST(ErrorsTest, ShowErrorThatCannotWriteItsReportEndsWithoutTheCode) {
    TempDir dir;
    auto result = RunInChild({.body =
                                  [] {
                                      Program::CurrentLogger = std::make_unique<Logger>("full");
                                      ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
                                      Program::ShowError(ErrorCode::IoError);
                                  },
                              .workingDirectory = dir.path(),
                              .environment = NeutralEnvironment()});
    // Here, unlike the closed pipe, the report cannot be written, and the child ends with
    // kUnguardedFailureStatus instead of the IoError status.
    EXPECT_EQ(result.exitStatus, kUnguardedFailureStatus) << result.errorOutput;
}

TEST(ErrorsTest, ShowErrorRunsNoExitHandlers) {
    TempDir dir;
    auto result =
        RunInChild({.body =
                        [] {
                            // The handler would put "atexit" on stdout; no logger is set, so any
                            // output at all could only come from this handler.
                            std::atexit([] { (void)!::write(STDOUT_FILENO, "atexit", 6); });
                            Program::ShowError(ErrorCode::ConfigFileNotExist);
                        },
                    .workingDirectory = dir.path(),
                    .environment = NeutralEnvironment()});
    EXPECT_EQ(result.exitStatus, ExitStatus(ErrorCode::ConfigFileNotExist));
    // Empty output shows that ShowError ended the process without running atexit handlers.
    EXPECT_EQ(result.output, "");
}

TEST(ErrorsTest, ShowUsageWritesTheUsageTextOnlyToStdout) {
    // The message line, a blank line, the usage line and a final blank line, with no colour codes.
    const std::string usage = "Error: Missing file name.\n\nUsage: Quillop <config_file>\n\n";
    struct Case {
        std::string label;
        ChildStdout output;
        std::string term;
    };
    const Case cases[] = {
        {"pipe", ChildStdout::Pipe, "xterm-256color"},
        {"terminal", ChildStdout::PseudoTerminal, "xterm-256color"},
        {"closed pipe", ChildStdout::ClosedPipe, "xterm-256color"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto environment = NeutralEnvironment();
        environment["TERM"] = c.term;
        // ShowUsage writes to stdout even without a CurrentLogger and never creates a log file.
        auto result = RunInChild({.body = [] { Program::ShowUsage(ErrorCode::MissingFileName); },
                                  .workingDirectory = dir.path(),
                                  .environment = environment,
                                  .output = c.output});
        EXPECT_EQ(result.exitStatus, ExitStatus(ErrorCode::MissingFileName)) << c.label;
        // Even on a pseudo-terminal with a colour TERM the text is plain; through a closed pipe
        // nothing arrives, yet the status is unchanged.
        EXPECT_EQ(result.output, c.output == ChildStdout::ClosedPipe ? "" : usage) << c.label;
        EXPECT_EQ(result.errorOutput, "") << c.label;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.label;
    }
}

}  // namespace
}  // namespace QuillopTool
