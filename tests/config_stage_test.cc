/*
 * Tests the configuration stage at two levels. The unit tests call BuildConnectionSettings on a
 * Config directly. They check the copied fields, the known_hosts path chosen from HOME or the
 * account's home, and the order in which a missing password, account and server are refused. The
 * black-box tests each build a fresh Scene, write a JSON file from a member list shaped by
 * Complete, Without, Replaced and Json, and run the tool on it. They then compare stdout, the
 * single log file and its name, and the exit status, while every Run also checks that the password
 * shows in neither output.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "connection_settings.h"
#include "support/exit_status.h"
#include "support/run_tool.h"

namespace QuillopTool {
namespace {

namespace fs = std::filesystem;
using testkit::ExitStatus;
using testkit::LogFilesIn;
using testkit::ReadFile;
using testkit::RunTool;
using testkit::TempDir;
using testkit::ToolResult;
using testkit::ToolRun;
using testkit::WriteFile;

// Port is set here, but Timeout is not, so the three seconds it is expected to hold come from
// BuildConnectionSettings itself.
TEST(ConnectionSettingsTest, BuiltFromTheRecord) {
    Config config;
    config.Server = "build.example";
    config.Port = 2222;
    config.Account = "dev";
    // The password holds one non-ASCII character, so the expected PasswordBytes below are its
    // UTF-8 bytes: five bytes for four characters.
    config.Password = "p\u00e4ss";
    ConnectionSettings settings = BuildConnectionSettings(config);
    EXPECT_EQ(settings.Host, "build.example");
    EXPECT_EQ(settings.Port, 2222);
    EXPECT_EQ(settings.UserName, "dev");
    EXPECT_EQ(settings.PasswordBytes, "p\xC3\xA4ss");
    EXPECT_EQ(settings.Timeout, std::chrono::seconds(3));
}

// The settings name the known_hosts file that both connections check: the
// user's own, below HOME, or below the account's home when HOME says nothing.
TEST(ConnectionSettingsTest, NameTheUsersKnownHosts) {
    // HOME is saved here and put back after the loop, so later tests see the environment they
    // started with. The EXPECT_EQ checks in the loop do not return early, so the restore always
    // runs.
    const char* saved = std::getenv("HOME");
    const std::string before = saved != nullptr ? saved : "";
    // The expected fallback directory is read from the password database for the current uid,
    // independently of HOME.
    const std::string accountHome = ::getpwuid(::getuid())->pw_dir;
    struct Case {
        std::optional<std::string> home;
        std::string knownHosts;
    };
    // An empty HOME falls back to the account's home, just as an unset one does.
    const Case cases[] = {
        {"/srv/dev", "/srv/dev/.ssh/known_hosts"},
        {"", accountHome + "/.ssh/known_hosts"},
        {std::nullopt, accountHome + "/.ssh/known_hosts"},
    };
    Config config;
    config.Server = "h";
    config.Account = "a";
    config.Password = "p";
    for (const Case& c : cases) {
        if (c.home) {
            ::setenv("HOME", c.home->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        // BuildConnectionSettings reads HOME on each call, which is why the same config gives a
        // different path after each setenv or unsetenv.
        EXPECT_EQ(BuildConnectionSettings(config).KnownHostsPath, c.knownHosts)
            << c.home.value_or("(unset)");
    }
    if (saved != nullptr) {
        ::setenv("HOME", before.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

// The refusals follow a fixed priority: password first, then account, then server. For example, a
// config with none of the three reports only "Password is missing".
TEST(ConnectionSettingsTest, RefusesMissingPasswordAccountOrServerInThatOrder) {
    struct Case {
        std::optional<std::string> server, account, password;
        uint16_t port;
        std::string refusal;  // empty: accepted
    };
    // The accepted cases show that only Account is checked for blank text. A blank server with
    // port 0 passes, and " a " reaches UserName with its spaces kept. The blank-account case also
    // uses non-ASCII white space.
    const Case cases[] = {
        {"h", "a", "p", 22, ""},
        {"h", "a", "", 22, ""},  // an empty password is a password
        {"", "a", "p", 22, ""},  // left for the connect to refuse
        {" \t", "a", "p", 0, ""},
        {"h", " a ", "p", 65535, ""},
        {"h", "a", std::nullopt, 22, "Password is missing"},
        {std::nullopt, std::nullopt, std::nullopt, 22, "Password is missing"},
        {"h", std::nullopt, "p", 22, "Account must not be missing, empty or white space only"},
        {"h", "", "p", 22, "Account must not be missing, empty or white space only"},
        {"h", "   ", "p", 22, "Account must not be missing, empty or white space only"},
        {"h", "\u3000\u00A0\n", "p", 22, "Account must not be missing, empty or white space only"},
        {std::nullopt, "", "p", 22, "Account must not be missing, empty or white space only"},
        {std::nullopt, "a", "p", 22, "Server is missing"},
    };
    for (const auto& c : cases) {
        Config config;
        config.Server = c.server;
        config.Account = c.account;
        config.Password = c.password;
        config.Port = c.port;
        // An empty refusal marks an accepted case. Each such case sets server, account and
        // password, so the dereferences below are valid.
        if (c.refusal.empty()) {
            // The settings are declared outside EXPECT_NO_THROW so the assigned value can still be
            // checked after it.
            ConnectionSettings settings;
            EXPECT_NO_THROW(settings = BuildConnectionSettings(config)) << c.account.value_or("-");
            EXPECT_EQ(settings.Host, *c.server);
            EXPECT_EQ(settings.Port, c.port);
            EXPECT_EQ(settings.UserName, *c.account);
            EXPECT_EQ(settings.PasswordBytes, *c.password);
        } else {
            // If the call does not throw, ADD_FAILURE records the case. Only std::invalid_argument
            // is caught, so any other exception type escapes and gtest reports it as a failure of
            // the whole test.
            try {
                BuildConnectionSettings(config);
                ADD_FAILURE() << "accepted, expected: " << c.refusal;
            } catch (const std::invalid_argument& failure) {
                EXPECT_EQ(failure.what(), c.refusal);
            }
        }
    }
}

// Black-box runs of the tool: the configuration stage is the first thing a
// run does, so its whole behaviour shows on stdout, in the log and in the
// exit status.

const std::string kPassword = "Qx9-f2e-Hush";

// The expected stage output. Each block starts with the "[Config]" header line, and Invalid adds
// the exception message before the generic error line.
const std::string kConfigHeader = "[Config]\n";
const std::string kLoaded = kConfigHeader + "Config: Loaded.\n";
const std::string kNotExist = kConfigHeader + "Error: Config file not exist.\n";
const std::string kNullDocument = kConfigHeader + "Error: Invalid config file.\n";
const std::string kNoFolder = kConfigHeader + "Error: Local folder not exist.\n";
std::string Invalid(const std::string& message) {
    return kConfigHeader + "Exception: " + message + "\nError: Invalid config file.\n";
}

// The status stays -1, and the log fields stay empty, unless Run fills them. The log fields are
// filled only when exactly one log file is found.
struct Outcome {
    int status = -1;
    std::string output;
    std::string logName;
    std::string log;
};

// A working directory with an empty solution folder in it.
class Scene {
public:
    // A fresh TempDir per Scene means each Scene expects exactly one run. A second Run in the same
    // Scene would find two log files and fail the size check.
    Scene() { fs::create_directory(Path("solution")); }
    fs::path Path(const std::string& name) const { return dir_.path() / name; }
    std::string Solution() const { return Path("solution").string(); }

    void Write(const std::string& name, const std::string& bytes) const {
        WriteFile(Path(name), bytes);
    }

    // The config path is passed as given, relative to the Scene directory, which is also the
    // working directory. The unprivileged form switches the run to the numeric user and group
    // given.
    Outcome Run(const std::string& configPath, bool unprivileged = false) const {
        ToolRun run;
        run.workingDirectory = dir_.path();
        run.args = {configPath};
        if (unprivileged) RunAsUser(run, "65534", "65534");
        ToolResult result = RunTool(run);
        Outcome outcome{result.exitStatus, result.output, "", ""};
        // Nothing is expected on stderr, since every message of the stage goes to stdout and the
        // log.
        EXPECT_EQ(result.errorOutput, "");
        auto logs = LogFilesIn(dir_.path());
        EXPECT_EQ(logs.size(), 1u);
        if (logs.size() == 1) {
            outcome.logName = logs[0].filename().string();
            outcome.log = ReadFile(logs[0]);
        }
        // Whatever happens, the password never shows.
        EXPECT_EQ(outcome.output.find(kPassword), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.log.find(kPassword), std::string::npos) << outcome.log;
        return outcome;
    }

private:
    TempDir dir_;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A JSON object of the given members, values written as raw JSON.
std::string Json(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string text = "{";
    for (const auto& [name, value] : members) {
        // A separator is added only once text holds more than the opening brace. For example,
        // members a=1 and b=2 give {"a": 1,\n "b": 2} followed by a newline. Names and values are
        // inserted without escaping.
        if (text.size() > 1) text += ",\n ";
        text += Quoted(name) + ": " + value;
    }
    return text + "}\n";
}

// Every member the stage needs; the server refuses connections on port 1,
// so later stages end the run quickly.
std::vector<std::pair<std::string, std::string>> Complete(const Scene& scene) {
    return {{"Server", Quoted("127.0.0.1")},
            {"Port", "1"},
            {"Account", Quoted("dev")},
            {"Password", Quoted(kPassword)},
            {"SolutionFolder", Quoted(scene.Solution())}};
}

std::vector<std::pair<std::string, std::string>> Without(
    std::vector<std::pair<std::string, std::string>> members, const std::string& name) {
    // Every member with that name is removed, not only the first. A name that is absent leaves the
    // list unchanged.
    std::erase_if(members, [&](const auto& member) { return member.first == name; });
    return members;
}

std::vector<std::pair<std::string, std::string>> Replaced(
    std::vector<std::pair<std::string, std::string>> members, const std::string& name,
    const std::string& value) {
    // The new member is appended, so it always ends up last in the file. A name that was never
    // present, such as a lower-case variant, is simply added beside the original.
    members = Without(members, name);
    members.emplace_back(name, value);
    return members;
}

void ExpectLogNamed(const Outcome& outcome, const std::string& name) {
    // The name must be two six-digit groups and the given name, joined by underscores and followed
    // by ".log". The name is put into the pattern unescaped.
    EXPECT_TRUE(
        std::regex_match(outcome.logName, std::regex("[0-9]{6}_[0-9]{6}_" + name + "\\.log")))
        << outcome.logName;
}

// The codes with which the stage itself ends a run.
constexpr ErrorCode kStageCodes[] = {ErrorCode::ConfigFileNotExist, ErrorCode::InvalidConfigFile,
                                     ErrorCode::LocalFolderNotExist};

// A failed stage writes the same bytes to stdout (a pipe, so no colour) and
// to the log, and nothing after them.
void ExpectEnded(const Outcome& outcome, ErrorCode code, const std::string& output,
                 const std::string& label) {
    // ExitStatus turns the error code into the process status the tool reports, and the label
    // identifies the failing case.
    EXPECT_EQ(outcome.status, ExitStatus(code)) << label;
    EXPECT_EQ(outcome.output, output) << label;
    EXPECT_EQ(outcome.log, output) << label;
}

TEST(ConfigStageTest, CompleteFileLoadsWithExactlyTwoLines) {
    Scene scene;
    scene.Write("app.json", Json(Complete(scene)));
    Outcome outcome = scene.Run("app.json");
    // The next stage's header follows at once: nothing else was written.
    ASSERT_TRUE(outcome.output.starts_with(kLoaded + "\n[Upload]\n")) << outcome.output;
    EXPECT_TRUE(outcome.log.starts_with(kLoaded + "\n[Upload]\n")) << outcome.log;
    ExpectLogNamed(outcome, "app");
    // No member is echoed, and the run goes on past the stage, which the
    // unreachable server then ends.
    // (The upload stage's connect failure may name the server it tried.)
    const std::string stage = outcome.output.substr(0, outcome.output.find("[Upload]"));
    // Only the text before "[Upload]" is searched, so a server address named by a later stage does
    // not count.
    EXPECT_EQ(stage.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(stage.find("dev"), std::string::npos);
    // A non-zero status that is none of the stage's own codes shows that a later stage ended the
    // run.
    EXPECT_NE(outcome.status, 0);
    for (ErrorCode code : kStageCodes) EXPECT_NE(outcome.status, ExitStatus(code));
}

TEST(ConfigStageTest, AcceptedValuesPassTheStage) {
    struct Case {
        std::string label;
        std::string name, value;  // the member that differs from a complete file
    };
    // Each case replaces one member of a complete file. Replaced only adds the lower-case "port",
    // so the real Port stays, and the unknown member is accepted alongside it.
    const Case cases[] = {
        {"Port 0", "Port", "0"},
        {"Port 65535", "Port", "65535"},
        {"empty password", "Password", Quoted("")},
        {"empty server", "Server", Quoted("")},
        {"blank server", "Server", Quoted("  ")},
        {"relative solution folder", "SolutionFolder", Quoted("solution")},
        {"solution folder with a trailing slash", "SolutionFolder", Quoted("solution/")},
        {"solution folder through a link", "SolutionFolder", Quoted("solution-link")},
        {"lower-case port is another member", "port", Quoted("not a number")},
    };
    for (const auto& c : cases) {
        Scene scene;
        // The link is made in every Scene, although only one case names it, so each case starts
        // from the same directory.
        fs::create_directory_symlink(scene.Path("solution"), scene.Path("solution-link"));
        scene.Write("app.json", Json(Replaced(Complete(scene), c.name, c.value)));
        Outcome outcome = scene.Run("app.json");
        // Only the start of the output is checked, because what follows depends on how the later
        // stages end.
        EXPECT_TRUE(outcome.output.starts_with(kLoaded)) << c.label << ": " << outcome.output;
        EXPECT_TRUE(outcome.log.starts_with(kLoaded)) << c.label;
        for (ErrorCode code : kStageCodes) EXPECT_NE(outcome.status, ExitStatus(code)) << c.label;
    }
}

TEST(ConfigStageTest, FileEncodingsAndLinksAreRead) {
    struct Case {
        std::string label;
        std::string (*encode)(const std::string&);
    };
    // Captureless lambdas convert to the plain function pointer in Case.
    const Case cases[] = {
        {"UTF-8 with its mark", [](const std::string& text) { return "\xEF\xBB\xBF" + text; }},
        {"UTF-16 LE with its mark",
         [](const std::string& text) {
             std::string out = "\xFF\xFE";
             // Each byte becomes a two-byte unit with a zero high byte, written low byte first.
             // This equals UTF-16 only for ASCII text.
             for (char c : text) out += std::string{c, '\0'};
             return out;
         }},
        {"UTF-16 BE with its mark",
         [](const std::string& text) {
             std::string out = "\xFE\xFF";
             for (char c : text) out += std::string{'\0', c};
             return out;
         }},
    };
    for (const auto& c : cases) {
        Scene scene;
        scene.Write("app.json", c.encode(Json(Complete(scene))));
        Outcome outcome = scene.Run("app.json");
        EXPECT_TRUE(outcome.output.starts_with(kLoaded)) << c.label << ": " << outcome.output;
    }

    Scene scene;
    fs::create_directory(scene.Path("conf"));
    scene.Write("conf/real.json", Json(Complete(scene)));
    // The relative target is resolved from the link's own directory. The log is still named after
    // the argument "app", not after "real".
    fs::create_symlink("conf/real.json", scene.Path("app.json"));
    Outcome outcome = scene.Run("app.json");
    EXPECT_TRUE(outcome.output.starts_with(kLoaded)) << outcome.output;
    ExpectLogNamed(outcome, "app");
}

TEST(ConfigStageTest, MissingFileEndsWithMinusTwo) {
    struct Case {
        std::string label;
        std::string path;
        std::string logName;
        void (*prepare)(const Scene&);
    };
    // The "a folder" and "link" cases show that anything other than a readable regular file counts
    // as not existing. In the last two cases a file app.json does exist and holds "null". Had it
    // been read, the run would end with the invalid-file error instead, so these cases prove the
    // argument is not trimmed or stripped of its slash.
    const Case cases[] = {
        {"no such file", "app.json", "app", [](const Scene&) {}},
        {"no such folder", "conf/app.json", "app", [](const Scene&) {}},
        {"a folder", "app.json", "app",
         [](const Scene& s) { fs::create_directory(s.Path("app.json")); }},
        {"a link to a folder", "app.json", "app",
         [](const Scene& s) { fs::create_directory_symlink("solution", s.Path("app.json")); }},
        {"a dangling link", "app.json", "app",
         [](const Scene& s) { fs::create_symlink("gone.json", s.Path("app.json")); }},
        {"a file named with a trailing slash", "app.json/", "",
         [](const Scene& s) { s.Write("app.json", "null"); }},
        // The argument is taken as it stands, its leading space included.
        {"a leading space", " app.json", " app",
         [](const Scene& s) { s.Write("app.json", "null"); }},
    };
    for (const auto& c : cases) {
        Scene scene;
        c.prepare(scene);
        Outcome outcome = scene.Run(c.path);
        ExpectEnded(outcome, ErrorCode::ConfigFileNotExist, kNotExist, c.label);
        ExpectLogNamed(outcome, c.logName);
    }
}

TEST(ConfigStageTest, NullDocumentEndsWithMinusThreeAndNoException) {
    // A null document, even with surrounding white space or a leading UTF-8 mark, ends the stage
    // with the plain invalid-file line and no "Exception:" line, unlike the cases built with
    // Invalid.
    for (std::string text : {"null", " \r\n\tnull \n", "\xEF\xBB\xBFnull"}) {
        Scene scene;
        scene.Write("app.json", text);
        ExpectEnded(scene.Run("app.json"), ErrorCode::InvalidConfigFile, kNullDocument, text);
    }
}

TEST(ConfigStageTest, BrokenFilesAndRefusedSettingsEndWithMinusThree) {
    const std::string kAccount = "Account must not be missing, empty or white space only";
    struct Case {
        std::string label;
        std::string text;
        std::string message;
    };
    Scene paths;  // only for the solution folder's shape in the texts
    auto complete = Complete(paths);
    // The JSON errors give line and column positions instead of quoting the text, which is how the
    // password-bearing cases keep it out of the output. For example, with the 12-character
    // password, "{\"Password\": \"" is 14 columns, then come the password, its quote and the
    // comma, so '}' sits at column 17 + 12 = 29.
    const Case cases[] = {
        {"empty file", "", "Invalid JSON at line 1, column 1: unexpected end of input"},
        {"white space only", "\n \n", "Invalid JSON at line 3, column 1: unexpected end of input"},
        {"empty object", "{}", "Password is missing"},
        {"an array", "[]", "The configuration must be a JSON object"},
        {"comment", "// settings\n" + Json(complete),
         "Invalid JSON at line 1, column 1: unexpected character or misspelled literal"},
        {"comma after the last member", "{\"Password\": \"" + kPassword + "\",}",
         "Invalid JSON at line 1, column " + std::to_string(17 + kPassword.size()) +
             ": unexpected '}'"},
        {"parser stops on the password", "{\"Password\": \"" + kPassword + "\" \"Account\": 1}",
         "Invalid JSON at line 1, column " + std::to_string(25 + kPassword.size()) +
             ": unexpected string"},
        {"password in an unclosed string", "{\"Password\": \"" + kPassword,
         "Invalid JSON at line 1, column " + std::to_string(15 + kPassword.size()) +
             ": string without its closing quote"},
        {"port as a string", Json(Replaced(complete, "Port", Quoted("22"))),
         "Port must be a whole number from 0 to 65535"},
        {"port 65536", Json(Replaced(complete, "Port", "65536")),
         "Port must be a whole number from 0 to 65535"},
        {"port with a fraction", Json(Replaced(complete, "Port", "22.0")),
         "Port must be a whole number from 0 to 65535"},
        {"a number for the password", Json(Replaced(complete, "Password", "1234")),
         "Password must be a string or null"},
        {"64 nested arrays", "{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}",
         "Nesting deeper than 64 levels"},
        // settings, after a clean parse
        {"no password", Json(Without(complete, "Password")), "Password is missing"},
        {"null password", Json(Replaced(complete, "Password", "null")), "Password is missing"},
        {"no password and no solution folder",
         Json(Without(Without(complete, "Password"), "SolutionFolder")), "Password is missing"},
        {"no password and no account", Json(Without(Without(complete, "Password"), "Account")),
         "Password is missing"},
        {"no account", Json(Without(complete, "Account")), kAccount},
        {"empty account", Json(Replaced(complete, "Account", Quoted(""))), kAccount},
        {"blank account", Json(Replaced(complete, "Account", Quoted("   "))), kAccount},
        {"no account and no server", Json(Without(Without(complete, "Account"), "Server")),
         kAccount},
        {"no server", Json(Without(complete, "Server")), "Server is missing"},
        {"lower-case server", Json(Replaced(Without(complete, "Server"), "server", Quoted("h"))),
         "Server is missing"},
        {"no server and no solution folder",
         Json(Without(Without(complete, "Server"), "SolutionFolder")), "Server is missing"},
    };
    // Each case runs in its own Scene, while the solution path in the texts belongs to paths. That
    // does not matter here, because every case ends before the folder is checked.
    for (const auto& c : cases) {
        Scene scene;
        scene.Write("app.json", c.text);
        ExpectEnded(scene.Run("app.json"), ErrorCode::InvalidConfigFile, Invalid(c.message),
                    c.label);
    }
}

TEST(ConfigStageTest, UnreadableFileEndsWithMinusThree) {
    Scene scene;
    // The unprivileged run must be able to create its log file here.
    fs::permissions(scene.Path(""), fs::perms::all);
    scene.Write("app.json", Json(Complete(scene)));
    // With no permission bits, opening fails for the unprivileged user. That gives the
    // invalid-file code with the system's "Permission denied" text, not the not-exist code used
    // for missing files.
    fs::permissions(scene.Path("app.json"), fs::perms::none);
    Outcome outcome = scene.Run("app.json", /*unprivileged=*/true);
    ExpectEnded(outcome, ErrorCode::InvalidConfigFile,
                Invalid("Cannot open the configuration file: Permission denied"), "unreadable");
    ExpectLogNamed(outcome, "app");
}

TEST(ConfigStageTest, MissingSolutionFolderEndsWithMinusFour) {
    struct Case {
        std::string label;
        std::optional<std::string> value;  // raw JSON; nullopt leaves the member out
    };
    const Case cases[] = {
        {"absent", std::nullopt},
        {"null", "null"},
        {"empty, which is not the working directory", Quoted("")},
        {"blank", Quoted(" ")},
        {"no such folder", Quoted("missing")},
        {"a regular file", Quoted("file.txt")},
        {"a link to a regular file", Quoted("file-link")},
        {"a dangling link", Quoted("dangling-link")},
        {"a NUL that would cut the path to an existing folder", Quoted("solution\\u0000/x")},
    };
    for (const auto& c : cases) {
        Scene scene;
        // These files and links are made in every Scene so that the cases naming them find them in
        // place.
        scene.Write("file.txt", "x");
        fs::create_symlink("file.txt", scene.Path("file-link"));
        fs::create_symlink("gone", scene.Path("dangling-link"));
        auto members = Without(Complete(scene), "SolutionFolder");
        if (c.value) members.emplace_back("SolutionFolder", *c.value);
        scene.Write("app.json", Json(members));
        ExpectEnded(scene.Run("app.json"), ErrorCode::LocalFolderNotExist, kNoFolder, c.label);
    }
}

}  // namespace
}  // namespace QuillopTool
