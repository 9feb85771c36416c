// The upload stage through the tool, against the test server. The account
// has no dotnet, so whatever the publish stage does after the upload, it
// ends the run quickly; these tests look at the upload section only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "support/exit_status.h"
#include "support/loopback.h"
#include "support/run_tool.h"
#include "support/test_server.h"
#include "support/tool_run_test.h"

namespace QuillopTool::testkit {
namespace {

namespace fs = std::filesystem;

// Holds one run's outcome together with just its upload section, so each test can compare that
// section as a whole. This keeps the tests independent of the stages before and after it.
struct UploadRun : RunOutcome {
    std::vector<std::string> upload;  // the lines after the "[Upload]" header
};

// Fixture for driving the tool as the server's account without dotnet. SetUp resolves that
// account's home and uid, so a test can put files on the server side directly before a run and
// read the results back afterwards. Requests and RequestsNaming count entries in the server's SFTP
// log.
class UploadStageTest : public ToolRunTest {
protected:
    UploadStageTest() : ToolRunTest("up") {}

    void SetUp() override {
        ToolRunTest::SetUp();
        // Every remote path a test checks is built below this home, and RemoteFile must not run
        // before it is set.
        remoteHome = Home(account);
        // The account's uid, so files the test writes into the account's home can be handed over
        // with chown. Without that, the server acting as the account might not be able to
        // overwrite or list them.
        owner = ::getpwnam(account.c_str())->pw_uid;
    }

    // Creates any missing parent folders below the work folder. The content defaults to "x", so a
    // file is empty only when a test asks for "" explicitly.
    void LocalFile(const std::string& relative, const std::string& content = "x") {
        fs::path path = work.path() / relative;
        fs::create_directories(path.parent_path());
        WriteFile(path, content);
    }

    // A file or folder put on the server beforehand, owned by the account.
    void RemoteFile(const std::string& relative, const std::string& content) {
        fs::path path = remoteHome / relative;
        fs::create_directories(path.parent_path());
        WriteFile(path, content);
        // A group of -1 tells chown to leave the group as it is; only the owner changes.
        ASSERT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
        // Walks up from the file's folder and stops before remoteHome, so every folder made for
        // this file belongs to the account while the home itself is untouched. For "u/lib/old" it
        // chowns "u/lib" and then "u". For a file directly in the home the loop does not run.
        for (fs::path up = path.parent_path(); up != remoteHome; up = up.parent_path()) {
            ASSERT_EQ(::chown(up.c_str(), owner, static_cast<gid_t>(-1)), 0);
        }
    }

    using ToolRunTest::Config;
    // Fills in the fixture's account. The using declaration above keeps the base overloads
    // visible, since declaring a Config here would otherwise hide them.
    nlohmann::json Config(const std::string& solutionFolder,
                          const std::optional<std::string>& remoteFolder) const {
        return Config(account, solutionFolder, remoteFolder);
    }

    // Optionally sets the working folder, HOME and user, then runs the tool. It collects the lines
    // after the "[Upload]" header, up to the first empty line or the first line starting with
    // "Publish". With no header the upload list stays empty.
    UploadRun Run(const nlohmann::json& config, const fs::path& workingDirectory = {},
                  const std::string& user = "", const std::string& home = "") {
        ToolRun run = MakeRun(config);
        if (!workingDirectory.empty()) run.workingDirectory = workingDirectory;
        if (!home.empty()) run.environment["HOME"] = home;
        if (!user.empty()) RunAsUser(run, user, "nogroup");
        UploadRun upload{ToolRunTest::Run(run), {}};
        auto line = std::find(upload.lines.begin(), upload.lines.end(), "[Upload]");
        if (line == upload.lines.end()) return upload;
        for (++line; line != upload.lines.end(); ++line) {
            // rfind with position 0 can only match at the start, so this is a prefix test:
            // "Publish..." stops the scan, while "Upload: from 'Publish'" does not.
            if (line->empty() || line->rfind("Publish", 0) == 0) break;
            upload.upload.push_back(*line);
        }
        return upload;
    }

    // The SFTP requests that name path exactly, e.g. `lstat name "app"`.
    int Requests(const std::string& kind, const std::string& path) const {
        std::ifstream log(server.sftpLog);
        std::string line;
        int count = 0;
        const std::string wanted = kind + " \"" + path + "\"";
        while (std::getline(log, line)) {
            auto found = line.find(wanted);
            if (found != std::string::npos && found + wanted.size() <= line.size()) ++count;
        }
        return count;
    }

    // The SFTP requests whose path begins with text.
    int RequestsNaming(const std::string& text) const {
        std::ifstream log(server.sftpLog);
        std::string line;
        int count = 0;
        while (std::getline(log, line)) {
            if (line.find(" \"" + text) != std::string::npos) ++count;
        }
        return count;
    }

    // The run went on to the publish stage, which the account without dotnet
    // ends at once: any other ending, an unguarded one included, is a failure.
    static bool UploadSucceeded(const UploadRun& run) {
        // Only an exit with the dotnet-missing status shows that the upload finished and publish
        // began. An exit from the upload itself, or any other failure, gives false.
        return run.exitStatus == ExitStatus(ErrorCode::DotnetSdkNotInstalled);
    }

    // Initialised from the base's server when the fixture is constructed; every other member here
    // depends on it.
    const std::string account = server.noDotnetAccount;
    fs::path remoteHome;
    uid_t owner = 0;
};

// The remote path is the remote folder's text followed by whatever remains of the local path after
// the solution folder's text. "src/lib/b.cs" minus "src" leaves "/lib/b.cs", giving "u/lib/b.cs".
// Minus "src/" it leaves "lib/b.cs", giving "ulib/b.cs". Pairing "src" with "u/" gives
// "u//lib/b.cs".
TEST_F(UploadStageTest, PathFormsOfTheFolderSettings) {
    const std::string u = unique;
    const std::string absoluteRoot = (work.path() / "App").string();
    struct Case {
        std::string solutionFolder;
        std::optional<std::string> remoteFolder;
        std::string localFile;  // below the working folder
        std::string line;
        std::string landsAt;  // below the account's home
        std::string workingSubfolder = "";
    };
    // With no remote folder, the remainder "u/b.cs" is relative and lands below the home. With
    // ".", run from "src", the line shows "./a.cs". In the absolute case, the '\' in "x\y.cs"
    // arrives as a folder separator.
    const std::vector<Case> cases = {
        {"src", u, "src/lib/b.cs", "'src/lib/b.cs' to '" + u + "/lib/b.cs'", u + "/lib/b.cs"},
        {"src/", u + "/", "src/lib/b.cs", "'src/lib/b.cs' to '" + u + "/lib/b.cs'",
         u + "/lib/b.cs"},
        {"src/", u, "src/lib/b.cs", "'src/lib/b.cs' to '" + u + "lib/b.cs'", u + "lib/b.cs"},
        {"src", u + "/", "src/lib/b.cs", "'src/lib/b.cs' to '" + u + "//lib/b.cs'",
         u + "/lib/b.cs"},
        {"src/", std::nullopt, "src/" + u + "/b.cs", "'src/" + u + "/b.cs' to '" + u + "/b.cs'",
         u + "/b.cs"},
        {".", u, "src/a.cs", "'./a.cs' to '" + u + "/a.cs'", u + "/a.cs", "src"},
        {absoluteRoot, (remoteHome / u).string(), "App/x\\y.cs",
         "'" + absoluteRoot + "/x\\y.cs' to '" + (remoteHome / u).string() + "/x/y.cs'",
         u + "/x/y.cs"},
    };
    for (const Case& c : cases) {
        // Both local roots are cleared so that each case uploads only its own file.
        fs::remove_all(work.path() / "src");
        fs::remove_all(work.path() / "App");
        // Each file holds its own path as content, so the read-back below shows which case's file
        // arrived where.
        LocalFile(c.localFile, c.localFile);
        UploadRun run =
            Run(Config(c.solutionFolder, c.remoteFolder), work.path() / c.workingSubfolder);
        const std::string label = c.solutionFolder + " + " + c.remoteFolder.value_or("(absent)");
        // With "." the run's own log file lies in the solution folder too.
        std::erase_if(run.upload, [](const std::string& line) {
            return line.find("_app.log' to '") != std::string::npos;
        });
        EXPECT_TRUE(UploadSucceeded(run)) << label << "\n" << run.output;
        EXPECT_EQ(run.upload, std::vector<std::string>{"Upload: from " + c.line}) << label;
        EXPECT_EQ(ReadFile(remoteHome / c.landsAt), c.localFile) << label;
        // The third case lands in a folder named u+"lib" beside u, so both are removed before the
        // next case.
        fs::remove_all(remoteHome / u);
        fs::remove_all(remoteHome / (u + "lib"));
    }
    // The doubled '/' is in the line, not in the folders tested.
    EXPECT_EQ(Requests("lstat name", u + "/"), 0);
}

// The console speaks the locale's character set, chosen by the first of
// LC_ALL, LC_MESSAGES and LANG that is not blank; what it cannot show becomes
// a visible '?'. The server and the log get UTF-8 whatever the locale.
TEST_F(UploadStageTest, ConsoleLinesFollowTheLocaleCharacterSet) {
    // 'é' has a Latin-1 form (byte 0xE9), but '→' has none. That is why the Latin-1 line shows
    // "caf\xE9?".
    LocalFile("src/caf\u00E9\u2192.cs");
    const std::string utf8 =
        "Upload: from 'src/caf\u00E9\u2192.cs' to '" + unique + "/caf\u00E9\u2192.cs'";
    const std::string latin1 = "Upload: from 'src/caf\xE9?.cs' to '" + unique + "/caf\xE9?.cs'";
    struct Case {
        std::optional<std::string> lcAll, lcMessages, lang;
        std::string line;
    };
    // LC_ALL wins when set and not blank. An empty string or " \t" counts as blank and falls
    // through to LC_MESSAGES, then to LANG. So row 4 shows Latin-1 despite two UTF-8 settings, and
    // row 6 shows UTF-8 from LC_MESSAGES.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "en_US.ISO-8859-1", latin1},
        {"", "", "en_US.ISO-8859-1", latin1},
        {"C.UTF-8", std::nullopt, "en_US.ISO-8859-1", utf8},
        {"en_US.ISO-8859-1", "C.UTF-8", "C.UTF-8", latin1},
        {" \t", "en_US.ISO-8859-1", "C.UTF-8", latin1},
        {std::nullopt, "C.UTF-8", "en_US.ISO-8859-1", utf8},
    };
    for (const Case& c : cases) {
        // Absent (nullopt) and empty are separate cases here; the label prints an absent value as
        // '-'.
        environment = {{"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}};
        UploadRun run = Run(Config("src", unique));
        const std::string label =
            c.lcAll.value_or("-") + "|" + c.lcMessages.value_or("-") + "|" + c.lang.value_or("-");
        EXPECT_TRUE(UploadSucceeded(run)) << label << "\n" << run.output;
        EXPECT_EQ(run.upload, std::vector<std::string>{c.line}) << label;
        // Whatever the console's character set, the single log file holds the UTF-8 form of the
        // line. The file also arrives under its UTF-8 name.
        ASSERT_EQ(run.logFiles, 1u) << label;
        EXPECT_NE(run.log.find("\n" + utf8 + "\n"), std::string::npos) << label;
        EXPECT_TRUE(fs::exists(remoteHome / unique / "caf\u00E9\u2192.cs")) << label;
    }
}

// The kept files show that the skipping depends on where a folder sits: "bin/other" and a
// top-level "Debug" are uploaded. "bin/Debug", "bin/Release", "obj/...", "bin/publish", "*.user",
// "*.pdb", ".vs" and names starting with '.' are not.
TEST_F(UploadStageTest, IgnoredFilesCostNoLineAndNoRequest) {
    for (const char* file :
         {"a.cs", "lib/keep.cs", "bin/other/o.dll", "Debug/d.cs", "bin/Debug/d.dll",
          "bin/Release/r.dll", "obj/Release/r.json", "obj/Publish/p", "bin/publish/p.dll",
          "lib/x.user", "lib/y.pdb", ".vs/s", ".gitignore", "lib/.hidden"}) {
        LocalFile(std::string("src/") + file);
    }
    UploadRun run = Run(Config("src", unique));
    EXPECT_TRUE(UploadSucceeded(run)) << run.output;
    // The set ignores order, the size check catches a file listed twice, and the only order fixed
    // is that the top-level file comes first.
    std::set<std::string> lines(run.upload.begin(), run.upload.end());
    std::set<std::string> expected;
    for (const char* file : {"a.cs", "lib/keep.cs", "bin/other/o.dll", "Debug/d.cs"}) {
        expected.insert("Upload: from 'src/" + std::string(file) + "' to '" + unique + "/" + file +
                        "'");
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(run.upload.size(), expected.size());
    EXPECT_EQ(run.upload.front(), "Upload: from 'src/a.cs' to '" + unique + "/a.cs'");
    // A skipped folder is neither tested on the server nor created there.
    for (const char* folder : {"/obj", "/bin/Debug", "/.vs", "/bin/publish"}) {
        EXPECT_EQ(Requests("lstat name", unique + folder), 0) << folder;
        EXPECT_FALSE(fs::exists(remoteHome / (unique + folder))) << folder;
    }
}

// The solution folder itself lies below "bin/Debug", so everything in it is skipped. The header is
// still printed, and not even the remote folder is tested.
TEST_F(UploadStageTest, SolutionFolderInsideAnIgnoredFolderUploadsNothing) {
    LocalFile("proj/bin/Debug/a.dll");
    LocalFile("proj/bin/Debug/sub/b.cs");
    UploadRun run = Run(Config("proj/bin/Debug", unique));
    EXPECT_TRUE(UploadSucceeded(run)) << run.output;
    EXPECT_EQ(run.upload, std::vector<std::string>{});
    EXPECT_NE(run.output.find("[Upload]\n"), std::string::npos);
    EXPECT_EQ(Requests("lstat name", unique), 0);
}

// Each remote folder prefix is tested and created once, however many files share it. The ten files
// cost two lstat and two mkdir requests, plus one open per file.
TEST_F(UploadStageTest, TenFilesInOneFolderCostOneTestPerPrefix) {
    for (int i = 0; i < 10; ++i) LocalFile("src/lib/f" + std::to_string(i) + ".cs");
    UploadRun run = Run(Config("src", unique));
    EXPECT_TRUE(UploadSucceeded(run)) << run.output;
    EXPECT_EQ(run.upload.size(), 10u);
    EXPECT_EQ(Requests("lstat name", unique), 1);
    EXPECT_EQ(Requests("lstat name", unique + "/lib"), 1);
    EXPECT_EQ(Requests("mkdir name", unique), 1);
    EXPECT_EQ(Requests("mkdir name", unique + "/lib"), 1);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Requests("open", unique + "/lib/f" + std::to_string(i) + ".cs"), 1) << i;
    }
}

// A prefix that already exists is still tested once but never made again.
TEST_F(UploadStageTest, ExistingFoldersAreTestedButNotCreated) {
    RemoteFile(unique + "/lib/old", "old");
    LocalFile("src/lib/b.cs");
    UploadRun run = Run(Config("src", unique));
    EXPECT_TRUE(UploadSucceeded(run)) << run.output;
    EXPECT_EQ(Requests("lstat name", unique + "/lib"), 1);
    EXPECT_EQ(Requests("mkdir name", unique), 0);
    EXPECT_EQ(Requests("mkdir name", unique + "/lib"), 0);
}

TEST_F(UploadStageTest, ContentArrivesWhole) {
    // 3 MiB plus 17 bytes (3,145,745). The bytes vary along the string, so a piece that is lost,
    // repeated or shifted changes the read-back.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // Multiplying by a fixed constant and taking bits above bit 13 makes each byte depend on its
    // position.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 2654435761u >> 13);
    LocalFile("src/empty", "");
    LocalFile("src/shorter", "short");
    LocalFile("src/big", big);
    LocalFile("src/target", "through a link");
    // A relative link to "target" in the same folder; the upload follows it.
    fs::create_symlink("target", work.path() / "src/link");
    // Both remote files are longer than what replaces them. A read-back equal to the new content
    // shows the old file was truncated rather than overwritten in place, and the empty file must
    // arrive empty.
    RemoteFile(unique + "/shorter", std::string(100000, 'L'));
    RemoteFile(unique + "/empty", "was not empty");
    UploadRun run = Run(Config("src", unique));
    EXPECT_TRUE(UploadSucceeded(run)) << run.output;
    EXPECT_EQ(ReadFile(remoteHome / unique / "empty"), "");
    EXPECT_EQ(ReadFile(remoteHome / unique / "shorter"), "short");
    EXPECT_EQ(ReadFile(remoteHome / unique / "big"), big);
    EXPECT_EQ(ReadFile(remoteHome / unique / "link"), "through a link");
    // The link arrives as a regular file holding the target's content, not as a link.
    EXPECT_FALSE(fs::is_symlink(remoteHome / unique / "link"));
}

TEST_F(UploadStageTest, ConnectFailures) {
    struct Case {
        std::string name;
        std::string host;
        uint16_t port;
        std::string password;
        std::string knownHosts;  // empty: the server's
        ErrorCode code;
    };
    SilentListener silent;
    const uint16_t silentPort = silent.port();
    const uint16_t refusedPort = RefusedPort();

    TempDir keyDir;
    // Makes a fresh ed25519 key that is unrelated to the server's. Its public half, with the
    // trailing comment cut at the last space, becomes a known_hosts entry for the server's
    // "[host]:port" name that cannot match.
    ASSERT_EQ(std::system(
                  ("ssh-keygen -q -t ed25519 -N '' -f " + (keyDir.path() / "k").string()).c_str()),
              0);
    std::string otherKey = ReadFile(keyDir.path() / "k.pub");
    otherKey = otherKey.substr(0, otherKey.rfind(' '));
    const std::string name = "[127.0.0.1]:" + std::to_string(server.port);

    const std::vector<Case> cases = {
        {"silent server", "127.0.0.1", silentPort, server.password, "",
         ErrorCode::ConnectionTimeout},
        {"refused port", "127.0.0.1", refusedPort, server.password, "",
         ErrorCode::CannotConnectToServer},
        {"wrong password", "127.0.0.1", server.port, "Passwörd-€1", "",
         ErrorCode::CannotConnectToServer},
        {"unknown host", "127.0.0.1", server.port, server.password, "\n",
         ErrorCode::CannotConnectToServer},
        {"changed host key", "127.0.0.1", server.port, server.password, name + " " + otherKey,
         ErrorCode::CannotConnectToServer},
        {"blank server", " ", server.port, server.password, "", ErrorCode::CannotConnectToServer},
    };
    LocalFile("src/a.cs");
    for (const Case& c : cases) {
        // Each case gets its own HOME with the server's known_hosts, unless the case supplies one.
        // "\n" gives a file with no entry, so the host is unknown.
        TempDir home;
        WriteKnownHosts(home.path(), c.knownHosts.empty()
                                         ? ReadFile(server.home / ".ssh/known_hosts")
                                         : c.knownHosts);
        nlohmann::json config = Config("src", unique);
        config["Server"] = c.host;
        config["Port"] = c.port;
        config["Password"] = c.password;
        UploadRun run = Run(config, {}, "", home.path().string());
        EXPECT_EQ(run.exitStatus, ExitStatus(c.code)) << c.name << "\n" << run.output;
        // A connect failure comes before any file is handled, so the section is just the Exception
        // line and the Error line.
        ASSERT_EQ(run.upload.size(), 2u) << c.name << "\n" << run.output;
        EXPECT_EQ(run.upload[0].rfind("Exception: ", 0), 0u) << c.name;
        EXPECT_EQ(run.upload[1], c.code == ErrorCode::ConnectionTimeout
                                     ? "Error: Connection timeout."
                                     : "Error: Cannot connect to server.")
            << c.name;
        // The password, including the non-ASCII wrong one, never appears in the output.
        EXPECT_EQ(run.output.find(c.password), std::string::npos) << c.name;
        // The connect gives up after its three seconds, not later.
        EXPECT_LT(run.elapsed, std::chrono::seconds(6)) << c.name;
    }
    // No case got far enough to create the remote folder.
    EXPECT_FALSE(fs::exists(remoteHome / unique));
}

// A file failure prints that file's Upload line first, then the Exception and the Error line, and
// ends the run with the upload status. In the second case "lib/b.cs" has no line at all. With no
// remote folder the path starts at '/' and the server refuses it.
TEST_F(UploadStageTest, FileFailuresEndTheRunWithTheirLine) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::optional<std::string> remoteFolder;
        std::string line;
        std::string exception;
    };
    const std::string u = unique;
    const std::vector<Case> cases = {
        {"link to a missing file",
         [&] { fs::create_symlink("missing", work.path() / "src/gone.cs"); }, u,
         "Upload: from 'src/gone.cs' to '" + u + "/gone.cs'",
         "Exception: src/gone.cs: No such file or directory"},
        {"a failure ends the run: the file one level down is never tried",
         [&] {
             fs::create_symlink("missing", work.path() / "src/gone.cs");
             LocalFile("src/lib/b.cs");
         },
         u, "Upload: from 'src/gone.cs' to '" + u + "/gone.cs'",
         "Exception: src/gone.cs: No such file or directory"},
        {"prefix that is a file on the server",
         [&] {
             LocalFile("src/lib/b.cs");
             RemoteFile(u, "a file");
         },
         u, "Upload: from 'src/lib/b.cs' to '" + u + "/lib/b.cs'",
         "Exception: No such file (mkdir '" + u + "/lib')"},
        {"file whose name is a folder on the server",
         [&] {
             LocalFile("src/b.cs");
             RemoteFile(u + "/b.cs/inner", "x");
         },
         u, "Upload: from 'src/b.cs' to '" + u + "/b.cs'",
         "Exception: Failure (upload to '" + u + "/b.cs')"},
        {"blank prefix", [&] { LocalFile("src/lib/b.cs"); }, " ",
         "Upload: from 'src/lib/b.cs' to ' /lib/b.cs'",
         "Exception: Cannot test a blank remote path ' '"},
        {"no remote folder: from the server's root", [&] { LocalFile("src/lib/b.cs"); },
         std::nullopt, "Upload: from 'src/lib/b.cs' to '/lib/b.cs'",
         "Exception: Permission denied (upload to '/lib/b.cs')"},
    };
    for (const Case& c : cases) {
        // Both sides are reset, and "src" is made again because some arrangements only add a link
        // inside it.
        fs::remove_all(work.path() / "src");
        fs::remove_all(remoteHome / u);
        fs::create_directories(work.path() / "src");
        c.arrange();
        UploadRun run = Run(Config("src", c.remoteFolder));
        EXPECT_EQ(run.exitStatus, ExitStatus(ErrorCode::UploadFileFailed)) << c.name << "\n"
                                                                           << run.output;
        EXPECT_EQ(run.upload,
                  (std::vector<std::string>{c.line, c.exception, "Error: Upload file failed."}))
            << c.name;
    }
}

// A '\' in a local name becomes a folder separator on the server. A "." or
// ".." made that way is refused before anything is sent for the file, so it
// never lands outside the remote folder; other such names still become
// folders, and the remote folder itself is taken as written.
TEST_F(UploadStageTest, BackslashNamesThatMakeDotFoldersAreRefused) {
    struct Case {
        std::string file;          // below the solution folder
        std::string remoteFolder;  // after the test's unique name, a case of its own
        std::string remotePath;    // after the test's unique name; empty: no upload line
        std::string refusedPiece;  // empty: uploaded
    };
    // Should it escape, it lands in the home under the test's name, which
    // the test's end removes.
    const std::string escaped = unique + ".cs";
    // The folder-like pieces are checked only in the local name after '\' becomes '/'. So ".b" in
    // case 5 is kept as a folder, and the ".." in case 6's remote folder goes through as written.
    const Case cases[] = {
        {"x\\..\\..\\" + escaped, "-1/app", "-1/app/x/../../" + escaped, ".."},
        {"x\\.\\y.cs", "-2", "-2/x/./y.cs", "."},
        {"lib/x\\..", "-3", "-3/lib/x/..", ".."},
        {"a\\b.cs", "-4", "-4/a/b.cs", ""},
        {"a\\.b\\c.cs", "-5", "-5/a/.b/c.cs", ""},
        {"a.cs", "-6/in/..", "-6/in/../a.cs", ""},
        // A name that begins with '.' is passed over before any of this.
        {"..\\y.cs", "-7", "", ""},
    };
    for (const Case& c : cases) {
        fs::remove_all(work.path() / "src");
        // LocalFile splits only on '/', so "lib/x\.." is a file named "x\.." inside "lib".
        LocalFile("src/" + c.file, "content");
        UploadRun run = Run(Config("src", unique + c.remoteFolder));
        const std::string line =
            "Upload: from 'src/" + c.file + "' to '" + unique + c.remotePath + "'";
        if (c.remotePath.empty()) {
            EXPECT_TRUE(UploadSucceeded(run)) << c.file << "\n" << run.output;
            EXPECT_EQ(run.upload, std::vector<std::string>{}) << c.file;
        } else if (c.refusedPiece.empty()) {
            EXPECT_TRUE(UploadSucceeded(run)) << c.file << "\n" << run.output;
            EXPECT_EQ(run.upload, std::vector<std::string>{line}) << c.file;
            EXPECT_EQ(ReadFile(remoteHome / (unique + c.remotePath)), "content") << c.file;
        } else {
            EXPECT_EQ(run.exitStatus, ExitStatus(ErrorCode::UploadFileFailed)) << c.file << "\n"
                                                                               << run.output;
            EXPECT_EQ(run.upload, (std::vector<std::string>{
                                      line,
                                      "Exception: src/" + c.file + ": its name holds the folder '" +
                                          c.refusedPiece + "' once '\\' reads as '/'",
                                      "Error: Upload file failed."}))
                << c.file;
            // Not a folder tested or made, not a file opened.
            const std::string top = c.remoteFolder.substr(0, c.remoteFolder.find('/'));
            EXPECT_EQ(RequestsNaming(unique + top), 0) << c.file;
        }
    }
    // Had case 1's "..\.." been followed, the file would carry the test's name. Its absence and
    // the absence of "-2" show that the refusal came before any remote folder was made.
    EXPECT_FALSE(fs::exists(remoteHome / escaped));
    EXPECT_FALSE(fs::exists(remoteHome / (unique + "-2")));
}

// Permissions count only for an unprivileged user.
TEST_F(UploadStageTest, UnreadableFilesAndFoldersAsAnUnprivilegedUser) {
    LocalFile("src/a.cs");
    LocalFile("src/locked/l.cs");
    LocalFile("src/open/o.cs");
    // A folder the user can neither list nor enter is left out without a line, and the run still
    // succeeds. An unreadable file, in the last part, ends the run instead.
    fs::permissions(work.path() / "src/locked", fs::perms::none);
    UploadRun run = Run(Config("src", unique), {}, "nobody");
    EXPECT_TRUE(UploadSucceeded(run)) << run.output;
    std::set<std::string> lines(run.upload.begin(), run.upload.end());
    EXPECT_EQ(lines, (std::set<std::string>{
                         "Upload: from 'src/a.cs' to '" + unique + "/a.cs'",
                         "Upload: from 'src/open/o.cs' to '" + unique + "/open/o.cs'"}));

    // A solution folder that may not be opened: the header alone.
    fs::permissions(work.path() / "src", fs::perms::owner_all);
    run = Run(Config("src", unique), {}, "nobody");
    EXPECT_TRUE(UploadSucceeded(run)) << run.output;
    EXPECT_EQ(run.upload, std::vector<std::string>{});
    // Opened again so the next part can empty and reuse the folder.
    fs::permissions(work.path() / "src", fs::perms::all);

    // A file that may not be read: its line, then the failure.
    fs::remove_all(work.path() / "src");
    LocalFile("src/secret.cs");
    // The folder stays open but the file cannot be read. Its Upload line is printed before the
    // read fails.
    fs::permissions(work.path() / "src/secret.cs", fs::perms::none);
    run = Run(Config("src", unique), {}, "nobody");
    EXPECT_EQ(run.exitStatus, ExitStatus(ErrorCode::UploadFileFailed)) << run.output;
    EXPECT_EQ(run.upload,
              (std::vector<std::string>{
                  "Upload: from 'src/secret.cs' to '" + unique + "/secret.cs'",
                  "Exception: src/secret.cs: Permission denied", "Error: Upload file failed."}));
    fs::permissions(work.path() / "src", fs::perms::all);
}

}  // namespace
}  // namespace QuillopTool::testkit
