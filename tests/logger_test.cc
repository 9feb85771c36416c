/*
 * Each Logger scenario runs in a child process through RunInChild, with a fresh TempDir as working
 * directory and a NeutralEnvironment adjusted per case. The parent then checks the child's exit
 * status, its stdout and error output, and the single log file left in the directory. OnlyLog
 * reads that file, and WriteEveryKindOfLine is paired with kEveryKindOfLine so the console and the
 * log can be compared against one expected text. ReportSystemError turns a thrown
 * std::system_error into exit status 1 with the error number on the error output. Colour tests
 * attach a pseudo terminal, because a pipe never receives colour sequences.
 */
#include "logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "support/child_process.h"
#include "support/run_tool.h"

namespace QuillopTool {
namespace {

using namespace std::string_literals;
using testkit::ChildRun;
using testkit::ChildStdout;
using testkit::LogFilesIn;
using testkit::NeutralEnvironment;
using testkit::ReadFile;
using testkit::RunInChild;
using testkit::StampAt;
using testkit::TempDir;

// The one log file a child left in dir.
std::string OnlyLog(const TempDir& dir) {
    // A missing log and several logs are both failures; ADD_FAILURE is used here because ASSERT
    // macros need a void function, and the empty return also makes the caller's comparison fail.
    auto logs = LogFilesIn(dir.path());
    if (logs.size() != 1) {
        ADD_FAILURE() << logs.size() << " log files in " << dir.path();
        return {};
    }
    return ReadFile(logs[0]);
}

// Everything the Logger writes in one run: both headers, plain lines and
// each colour.
void WriteEveryKindOfLine() {
    // The order matters for kEveryKindOfLine: the first StartSection gets no empty line before it,
    // and the second one does, giving the "\n\n[Upload]" at its end.
    Logger logger("every");
    logger.StartSection("Config");
    logger.WriteLine("plain caf\u00E9 \u20AC");
    logger.WriteLineColored("white", ConsoleColor::White);
    logger.WriteLineColored("red", ConsoleColor::Red);
    logger.WriteLineColored("green", ConsoleColor::Green);
    logger.WriteLineColored("magenta", ConsoleColor::Magenta);
    logger.WriteLineColored("yellow", ConsoleColor::Yellow);
    logger.StartSection("Upload");
}

// Without colour every coloured call prints its text unchanged, so this is both the piped console
// output and the log content.
const std::string kEveryKindOfLine =
    "[Config]\nplain caf\u00E9 \u20AC\nwhite\nred\ngreen\nmagenta\nyellow\n\n[Upload]\n";

TEST(LoggerTest, OnlyLaterSectionsArePrecededByOneEmptyLine) {
    TempDir dir;
    auto result = RunInChild({.body =
                                  [] {
                                      Logger logger("sections");
                                      logger.StartSection("Config");
                                      logger.WriteLine("a");
                                      logger.StartSection("Upload");
                                      logger.StartSection("Publish");
                                  },
                              .workingDirectory = dir.path(),
                              .environment = NeutralEnvironment()});
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
    // Every section after the first is preceded by exactly one empty line, even when it follows
    // another header directly with no text between.
    const std::string expected = "[Config]\na\n\n[Upload]\n\n[Publish]\n";
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(OnlyLog(dir), expected);
}

TEST(LoggerTest, TextIsWrittenUnchangedWithOneLineFeed) {
    // Embedded newlines, CR LF, an empty string and multi-byte characters must all come out byte
    // for byte with exactly one added "\n", in the console and in the log alike.
    const std::string texts[] = {
        "", "one\ntwo", "cr\r\nlf", "trailing\n", "\n\n", "tab\there", "\u00E9\u20AC\U0001F600"};
    for (const auto& text : texts) {
        TempDir dir;
        auto result = RunInChild({.body =
                                      [&text] {
                                          Logger logger("text");
                                          logger.WriteLine(text);
                                          logger.WriteLineColored(text, ConsoleColor::Red);
                                      },
                                  .workingDirectory = dir.path(),
                                  .environment = NeutralEnvironment()});
        ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
        EXPECT_EQ(result.output, text + "\n" + text + "\n") << text;
        EXPECT_EQ(OnlyLog(dir), text + "\n" + text + "\n") << text;
    }
}

TEST(LoggerTest, FileIsNamedFromTheLocalTimeAndExistsEmpty) {
    struct Case {
        std::string timeZone;
        long offsetSeconds;  // east of UTC
        std::string name;
    };
    // TZ uses the POSIX sign rule, where a minus means east of UTC. So "XYZ-05:45" gives
    // offsetSeconds 5*3600+45*60 = 20700, and "XYZ+11" gives -39600. The names check that empty,
    // space-led, backslashed and non-ASCII names appear verbatim after the stamp.
    const Case cases[] = {
        {"UTC0", 0, "deploy"},      {"XYZ-05:45", 5 * 3600 + 45 * 60, "app.prod"},
        {"XYZ+11", -11 * 3600, ""}, {"UTC0", 0, " app"},
        {"UTC0", 0, "conf\\app"},   {"UTC0", 0, "\u00FCber"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto environment = NeutralEnvironment();
        environment["TZ"] = c.timeZone;
        environment["LC_ALL"] = "ar_EG.UTF-8";  // digits stay ASCII whatever the locale
        std::time_t before = std::time(nullptr);
        auto result = RunInChild({.body = [&c] { Logger logger(c.name); },
                                  .workingDirectory = dir.path(),
                                  .environment = environment});
        std::time_t after = std::time(nullptr);
        ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
        EXPECT_EQ(result.output, "");
        auto logs = LogFilesIn(dir.path());
        ASSERT_EQ(logs.size(), 1u) << c.name;
        std::string fileName = logs[0].filename().string();
        bool matches = false;
        // The child may start in any second from before to after. For example, with before=100 and
        // after=101 both stamps are tried, and a match on either passes.
        for (std::time_t t = before; t <= after; ++t) {
            matches = matches || fileName == StampAt(t, c.offsetSeconds) + "_" + c.name + ".log";
        }
        EXPECT_TRUE(matches) << fileName << " for " << c.timeZone;
        // The constructor alone creates the file and writes nothing to it.
        EXPECT_EQ(std::filesystem::file_size(logs[0]), 0u);
    }
}

TEST(LoggerTest, SameSecondRerunTruncatesAndKeepsTheFileMode) {
    TempDir dir;
    // Stale logs for every second the child might start in.
    std::time_t now = std::time(nullptr);
    // Ten seconds of stale files cover a slow child start. Each one is longer than the new content
    // and has mode 0600, so a truncating rewrite is told apart from an append or a recreate.
    for (std::time_t t = now; t < now + 10; ++t) {
        auto path = dir.path() / (StampAt(t, 0) + "_run.log");
        testkit::WriteFile(path, "an earlier run's much longer line\n");
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    auto result = RunInChild({.body =
                                  [] {
                                      Logger logger("run");
                                      logger.WriteLine("new");
                                  },
                              .workingDirectory = dir.path(),
                              .environment = NeutralEnvironment()});
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
    int rewritten = 0;
    for (const auto& log : LogFilesIn(dir.path())) {
        // Only the one file the child reopened reads exactly "new\n"; its mode must still be 0600
        // and not reset to a default.
        if (ReadFile(log) != "new\n") continue;
        ++rewritten;
        struct stat info {};
        ASSERT_EQ(::stat(log.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(rewritten, 1);
}

TEST(LoggerTest, NewFileModeIsDefaultLessUmask) {
    // The expected mode is 0666 with the mask bits cleared: 022 gives 0644, 077 gives 0600, and
    // 0222 gives 0444.
    const mode_t masks[] = {0, 022, 027, 077, 0222};
    for (mode_t mask : masks) {
        TempDir dir;
        auto result = RunInChild({.body =
                                      [mask] {
                                          ::umask(mask);
                                          Logger logger("mode");
                                      },
                                  .workingDirectory = dir.path(),
                                  .environment = NeutralEnvironment()});
        ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
        auto logs = LogFilesIn(dir.path());
        ASSERT_EQ(logs.size(), 1u);
        struct stat info {};
        ASSERT_EQ(::stat(logs[0].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask) << std::oct << mask;
    }
}

// The child reports the caught failure's error number on stdout.
void ReportSystemError(const std::function<void()>& action) {
    // Only std::system_error is turned into a report; any other exception propagates as usual.
    // ::_exit ends the child at once, without unwinding or flushing stdio. The report has no line
    // feed, and the parent compares it exactly.
    try {
        action();
    } catch (const std::system_error& failure) {
        std::string report = "system_error " + std::to_string(failure.code().value());
        (void)!::write(STDERR_FILENO, report.data(), report.size());
        ::_exit(1);
    }
}

TEST(LoggerTest, ConstructorThrowsWhenTheFileCannotBeCreated) {
    struct Case {
        std::string label;
        std::function<void(const std::filesystem::path&)> body;
        int error;
    };
    // Each case triggers one creation failure: an overlong name, a working directory deleted after
    // entering it, and a directory with no write permission. Each case expects the matching errno.
    const Case cases[] = {
        {"name too long", [](const auto&) { Logger logger(std::string(300, 'x')); }, ENAMETOOLONG},
        {"working directory removed",
         [](const auto& dir) {
             std::filesystem::create_directory(dir / "gone");
             if (::chdir((dir / "gone").c_str()) != 0) throw std::runtime_error("chdir");
             // The process stays in the removed directory, so creating the log relative to it
             // fails with ENOENT.
             std::filesystem::remove(dir / "gone");
             Logger logger("x");
         },
         ENOENT},
        {"working directory not writable",
         [](const auto& dir) {
             // Read-only to its owner, and to all when root owns it.
             std::filesystem::permissions(dir, static_cast<std::filesystem::perms>(0555));
             testkit::BecomeUnprivileged();
             // With mode 0555 no write bit is left, so creating the log fails with EACCES.
             Logger logger("x");
         },
         EACCES},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // After the failure the child must have printed nothing to stdout and left no log file
        // behind.
        auto result = RunInChild({.body = [&] { ReportSystemError([&] { c.body(dir.path()); }); },
                                  .workingDirectory = dir.path(),
                                  .environment = NeutralEnvironment()});
        EXPECT_EQ(result.exitStatus, 1) << c.label << ": " << result.errorOutput;
        EXPECT_EQ(result.errorOutput, "system_error " + std::to_string(c.error)) << c.label;
        EXPECT_EQ(result.output, "") << c.label;
        EXPECT_TRUE(LogFilesIn(dir.path()).empty()) << c.label;
    }
}

// A symbolic link to /dev/full under the log's name is refused, so the
// logger's own descriptor is made to name it once open.
void TurnIntoDevFull(int logFd, const Logger& logger) {
    struct stat held {};
    struct stat named {};
    // The inode behind logFd is compared with the inode of the file named by FileName. A mismatch
    // throws a runtime_error, which ReportSystemError does not catch, so the test fails instead of
    // redirecting some other descriptor.
    if (::fstat(logFd, &held) != 0 || ::stat(logger.FileName().c_str(), &named) != 0 ||
        held.st_ino != named.st_ino) {
        throw std::runtime_error("not the log file's descriptor");
    }
    ::dup2(::open("/dev/full", O_WRONLY), logFd);
}

TEST(LoggerTest, FailedWritesThrow) {
    // /dev/full takes nothing: ENOSPC, the disk-full failure.
    struct Case {
        std::string label;
        bool consoleFull;
        std::string expectedOutput;
    };
    // In the console case stdout names /dev/full before the Logger exists, so the first write
    // fails and nothing is output. In the log-file case the console receives "first\n" before the
    // log write fails, which shows the console is written first.
    const Case cases[] = {
        {"console", true, ""},
        {"log file", false, "first\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto result =
            RunInChild({.body =
                            [&] {
                                ReportSystemError([&] {
                                    if (c.consoleFull) {
                                        ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
                                    }
                                    // The log file takes the lowest free descriptor,
                                    // which then comes to name /dev/full.
                                    const int logFd = ::open("/dev/null", O_RDONLY);
                                    ::close(logFd);
                                    // The log file is opened into the descriptor number just
                                    // freed, and TurnIntoDevFull checks this before redirecting
                                    // it.
                                    Logger logger("full");
                                    if (!c.consoleFull) TurnIntoDevFull(logFd, logger);
                                    logger.WriteLine("first");
                                });
                            },
                        .workingDirectory = dir.path(),
                        .environment = NeutralEnvironment()});
        EXPECT_EQ(result.exitStatus, 1) << c.label << ": " << result.errorOutput;
        EXPECT_EQ(result.errorOutput, "system_error " + std::to_string(ENOSPC)) << c.label;
        EXPECT_EQ(result.output, c.expectedOutput) << c.label;
    }
}

TEST(LoggerTest, LogWithoutCurrentLoggerWritesNothing) {
    TempDir dir;
    // No Logger exists in this child, so Program::Log must print nothing and create no file;
    // is_empty confirms the directory stays empty.
    auto result = RunInChild({.body = [] { Program::Log("nobody hears this"); },
                              .workingDirectory = dir.path(),
                              .environment = NeutralEnvironment()});
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LoggerTest, PipedStdoutEqualsTheLogByteForByte) {
    // A terminal type is set, yet a pipe is no terminal; the locale names
    // UTF-8 or no character set at all.
    for (const char* locale : {"en_US.UTF-8", "C"}) {
        TempDir dir;
        auto environment = NeutralEnvironment();
        // TERM names a colour terminal, but stdout here is a pipe, so no colour sequences may
        // appear. With the C locale the UTF-8 text still reaches the console unconverted.
        environment["TERM"] = "xterm-256color";
        environment["LC_ALL"] = locale;
        auto result = RunInChild({.body = WriteEveryKindOfLine,
                                  .workingDirectory = dir.path(),
                                  .environment = environment});
        ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
        EXPECT_EQ(result.output, kEveryKindOfLine) << locale;
        EXPECT_EQ(OnlyLog(dir), result.output) << locale;
    }
}

TEST(LoggerTest, ClosedStdoutPipeDropsOnlyTheConsolePart) {
    TempDir dir;
    // With the stdout pipe closed, the exit status 0 and empty error output show the console
    // failure is not raised. The log must still receive every line.
    auto result = RunInChild({.body = WriteEveryKindOfLine,
                              .workingDirectory = dir.path(),
                              .environment = NeutralEnvironment(),
                              .output = ChildStdout::ClosedPipe});
    EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
    EXPECT_EQ(result.errorOutput, "");
    EXPECT_EQ(OnlyLog(dir), kEveryKindOfLine);
}

TEST(LoggerTest, ConsoleTextFollowsTheLocaleCharacterSet) {
    struct Case {
        std::optional<std::string> lcAll, lcMessages, lang;
        std::string console;  // the bytes for "café €"
    };
    const std::string latin1 = "caf\xE9 ?";  // no euro sign in ISO-8859-1
    const std::string utf8 = "caf\u00E9 \u20AC";
    // Precedence shown by the cases: a non-blank LC_ALL wins, and a blank or empty one falls
    // through to LC_MESSAGES and then LANG. ISO-8859-1 has no euro sign, so "?" is written, while
    // ISO-8859-15 has one. C, unknown or UTF-16 charsets and no locale at all give UTF-8. The log
    // is always UTF-8.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "de_DE.ISO-8859-1", latin1},
        {std::nullopt, std::nullopt, "de_DE.ISO-8859-1@euro", latin1},
        {std::nullopt, std::nullopt, "de_DE.ISO-8859-15@euro", "caf\xE9 \xA4"},
        {"en_US.UTF-8", std::nullopt, "de_DE.ISO-8859-1", utf8},
        {"de_DE.ISO-8859-1", std::nullopt, "en_US.UTF-8", latin1},
        {" \t", std::nullopt, "de_DE.ISO-8859-1", latin1},
        {"", "de_DE.ISO-8859-1", "en_US.UTF-8", latin1},
        {std::nullopt, "en_US.UTF-8", "de_DE.ISO-8859-1", utf8},
        {std::nullopt, std::nullopt, "C", utf8},
        {std::nullopt, std::nullopt, "de_DE.NO-SUCH-CHARSET", utf8},
        {std::nullopt, std::nullopt, "en_US.UTF-16", utf8},
        {std::nullopt, std::nullopt, std::nullopt, utf8},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto environment = NeutralEnvironment();
        // A std::nullopt value leaves the variable unset in the child, as opposed to set to an
        // empty string.
        environment["LC_ALL"] = c.lcAll;
        environment["LC_MESSAGES"] = c.lcMessages;
        environment["LANG"] = c.lang;
        auto result = RunInChild({.body = [&] { Logger("charset").WriteLine(utf8); },
                                  .workingDirectory = dir.path(),
                                  .environment = environment});
        std::string label =
            c.lcAll.value_or("-") + "|" + c.lcMessages.value_or("-") + "|" + c.lang.value_or("-");
        ASSERT_EQ(result.exitStatus, 0) << label << ": " << result.errorOutput;
        EXPECT_EQ(result.output, c.console + "\n") << label;
        EXPECT_EQ(OnlyLog(dir), utf8 + "\n") << label;
    }
}

// The bytes that a coloured line shows on a terminal: restore, set, text,
// line feed, restore.
std::string Colored(const std::string& restore, const std::string& set, const std::string& text) {
    // The restore sequence comes before the colour as well as after the line feed, so each
    // coloured line starts and ends in default colours.
    return restore + set + text + "\n" + restore;
}

// Expected terminal bytes of WriteEveryKindOfLine for the five set sequences.
std::string EveryKindOfLineOnTerminal(const std::string& restore,
                                      const std::vector<std::string>& set) {
    // Headers use the same set sequence as White. The plain line and the empty line before
    // "[Upload]" are written without any sequence.
    return Colored(restore, set[0], "[Config]") + "plain caf\u00E9 \u20AC\n" +
           Colored(restore, set[0], "white") + Colored(restore, set[1], "red") +
           Colored(restore, set[2], "green") + Colored(restore, set[3], "magenta") +
           Colored(restore, set[4], "yellow") + "\n" + Colored(restore, set[0], "[Upload]");
}

TEST(LoggerTest, TerminalGetsColoursOnlyWhenTheDescriptionAllows) {
    const std::string op = "\x1b[39;49m";
    const std::vector<std::string> sixteen = {"\x1b[97m", "\x1b[91m", "\x1b[92m", "\x1b[95m",
                                              "\x1b[93m"};
    const std::vector<std::string> eight = {"\x1b[37m", "\x1b[31m", "\x1b[32m", "\x1b[35m",
                                            "\x1b[33m"};
    const std::string plain = kEveryKindOfLine;
    struct Case {
        std::string label;
        std::map<std::string, std::optional<std::string>> environment;
        std::string expected;
    };
    // 256-colour TERM selects the sixteen sequences and xterm the eight, and op restores in both.
    // NO_COLOR present with any value, including empty, gives plain text, as does an unset, empty,
    // unknown or colourless TERM. The log is plain in every case.
    const Case cases[] = {
        {"256 colours", {{"TERM", "xterm-256color"}}, EveryKindOfLineOnTerminal(op, sixteen)},
        {"8 colours", {{"TERM", "xterm"}}, EveryKindOfLineOnTerminal(op, eight)},
        // Its set_a_foreground takes RGB values above 7.
        {"direct colour", {{"TERM", "xterm-direct"}}, EveryKindOfLineOnTerminal(op, eight)},
        {"NO_COLOR empty", {{"TERM", "xterm-256color"}, {"NO_COLOR", ""}}, plain},
        {"NO_COLOR set", {{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, plain},
        {"TERM unset", {{"TERM", std::nullopt}}, plain},
        {"TERM empty", {{"TERM", ""}}, plain},
        {"TERM unknown", {{"TERM", "no-such-terminal-type"}}, plain},
        {"no colours", {{"TERM", "vt100"}}, plain},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto environment = NeutralEnvironment();
        for (const auto& [name, value] : c.environment) environment[name] = value;
        auto result = RunInChild({.body = WriteEveryKindOfLine,
                                  .workingDirectory = dir.path(),
                                  .environment = environment,
                                  .output = ChildStdout::PseudoTerminal});
        ASSERT_EQ(result.exitStatus, 0) << c.label << ": " << result.errorOutput;
        EXPECT_EQ(result.output, c.expected) << c.label;
        EXPECT_EQ(OnlyLog(dir), plain) << c.label;
    }
}

TEST(LoggerTest, ColourDecisionIsTakenOnceAtTheFirstColour) {
    const std::string op = "\x1b[39;49m";
    struct Case {
        std::optional<std::string> noColorAtStart;
        std::optional<std::string> noColorLater;
        std::string expected;
    };
    // NO_COLOR is changed between the two coloured lines. Both lines follow the state at the first
    // one: coloured when it was absent, plain when it was present.
    const Case cases[] = {
        {std::nullopt, "", Colored(op, "\x1b[91m", "one") + Colored(op, "\x1b[91m", "two")},
        {"", std::nullopt, "one\ntwo\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto environment = NeutralEnvironment();
        environment["TERM"] = "xterm-256color";
        environment["NO_COLOR"] = c.noColorAtStart;
        auto result = RunInChild({.body =
                                      [&c] {
                                          Logger logger("once");
                                          logger.WriteLineColored("one", ConsoleColor::Red);
                                          if (c.noColorLater) {
                                              ::setenv("NO_COLOR", c.noColorLater->c_str(), 1);
                                          } else {
                                              ::unsetenv("NO_COLOR");
                                          }
                                          logger.WriteLineColored("two", ConsoleColor::Red);
                                      },
                                  .workingDirectory = dir.path(),
                                  .environment = environment,
                                  .output = ChildStdout::PseudoTerminal});
        ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
        EXPECT_EQ(result.output, c.expected);
    }
}

}  // namespace
}  // namespace QuillopTool
