/*
 * Tests how a publish file is picked from a folder listing and how the lookup behaves against the
 * test server. ChoosePublishFile takes directory entries and returns the full path of the newest
 * owner-executable regular file whose name does not end in ".dbg" in any letter case, with ties
 * and untimed entries keeping the earlier candidate. The TimeZone guard fixes TZ around each
 * check, because the chooser's result follows local clock readings rather than raw epoch order.
 * The lookup test builds real files in the build account's home and checks both the lookup's
 * results and the requests the server logged.
 */
#include "publish_file_lookup.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sftp_client_extension.h"
#include "support/run_tool.h"
#include "support/test_server.h"

namespace QuillopTool {
namespace {

using ssh::DirectoryEntry;

// Runs the test body in a given time zone and puts the old one back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        // old_ stays empty when TZ was unset, so the destructor can tell "unset" apart from "set
        // to an empty string".
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // tzset runs after each change, so the next time conversion reads the restored zone rather
    // than the test's zone.
    ~TimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

// Fields follow the positional order name, full path, regular-file flag, owner-execute flag,
// modification time. Executable defaults to true, so most cases are candidates and only name or
// time decides.
DirectoryEntry File(const std::string& name, std::optional<uint32_t> time, bool executable = true) {
    return {name, "/srv/pub/" + name, true, executable, time};
}

DirectoryEntry Folder(const std::string& name, std::optional<uint32_t> time) {
    // The execute flag is true, so only the folder type keeps these entries from being chosen.
    return {name, "/srv/pub/" + name, false, true, time};
}

TEST(PublishFileLookupTest, ChoosesTheNewestOwnerExecutableFile) {
    // In UTC the local clock reading rises with the epoch value, so "newest" here is plain numeric
    // order.
    TimeZone utc("UTC0");
    struct Case {
        const char* what;
        std::vector<DirectoryEntry> entries;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {"empty folder", {}, std::nullopt},
        {"only folders, plain files and .dbg files",
         {Folder(".", 900), Folder("..", 900), Folder("sub", 900), File("App.dll", 900, false),
          File("App.dbg", 900)},
         std::nullopt},
        {"a folder is never chosen, however new",
         {File("App", 100), Folder("newer", 900)},
         "/srv/pub/App"},
        {"newest wins", {File("old", 100), File("new", 300), File("mid", 200)}, "/srv/pub/new"},
        {"equal times: the first listed stays",
         {File("first", 100), File("second", 100)},
         "/srv/pub/first"},
        {"a later entry needs a strictly later time",
         {File("a", 100), File("b", 100), File("c", 101)},
         "/srv/pub/c"},
        {".dbg in any letter case is passed over",
         {File("App", 100), File("App.DBG", 500), File("App.Dbg", 600), File("x.dBg", 700)},
         "/srv/pub/App"},
        {"only the end of the name counts",
         {File("App", 100), File("App.dbg.old", 200)},
         "/srv/pub/App.dbg.old"},
        {"a name that is just the suffix", {File(".dbg", 200), File("dbg", 100)}, "/srv/pub/dbg"},
        {"without owner execute", {File("group-x", 900, false), File("App", 1)}, "/srv/pub/App"},
        {"no time is older than any time",
         {File("untimed", std::nullopt), File("App", 0)},
         "/srv/pub/App"},
        {"a timed entry before an untimed one stays",
         {File("App", 0), File("untimed", std::nullopt)},
         "/srv/pub/App"},
        {"two untimed: the first stays",
         {File("one", std::nullopt), File("two", std::nullopt)},
         "/srv/pub/one"},
        {"the largest 32-bit time", {File("early", 1), File("late", 4294967295u)}, "/srv/pub/late"},
    };
    for (const auto& c : cases) EXPECT_EQ(ChoosePublishFile(c.entries), c.chosen) << c.what;
}

TEST(PublishFileLookupTest, ComparesLocalClockReadingsAcrossTheRepeatedHour) {
    // 2025-11-02 in New York: 01:30 summer time (05:30 UTC) comes before
    // 01:10 standard time (06:10 UTC), but reads later on the local clock.
    const uint32_t firstPass = 1762061400;
    const uint32_t secondPass = 1762063800;
    std::vector<DirectoryEntry> entries = {File("first-pass", firstPass),
                                           File("second-pass", secondPass)};
    {
        // This zone observes summer time and falls back in November. The two instants, 40 minutes
        // apart, read 01:30 and 01:10 locally, so first-pass wins by clock reading.
        TimeZone newYork("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(ChoosePublishFile(entries), "/srv/pub/first-pass");
    }
    {
        TimeZone utc("UTC0");
        // The same entries in UTC read in epoch order, so second-pass wins. This shows that the
        // zone alone changed the result.
        EXPECT_EQ(ChoosePublishFile(entries), "/srv/pub/second-pass");
    }
}

// The lookup against the test server: what it asks for and what it finds.
TEST(PublishFileLookupTest, LooksOnlyIntoTheFolderItself) {
    namespace fs = std::filesystem;
    const testkit::TestServer& server = testkit::GetTestServer();
    const std::string account = server.buildAccount;
    const std::string unique = testkit::UniqueName("lookup");
    // The client resolves relative folders against this home, so unique + "/pub" and local name
    // the same folder.
    const fs::path home = ::getpwnam(account.c_str())->pw_dir;
    const fs::path local = home / unique;
    // Each file holds its own relative path as content. The mode is set after writing, so a
    // read-only mode does not block the write.
    auto make = [&](const std::string& relative, fs::perms mode) {
        fs::create_directories((local / relative).parent_path());
        testkit::WriteFile(local / relative, relative);
        fs::permissions(local / relative, mode);
    };
    const auto exec = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
    make("pub/App", exec);
    // Group and others may execute this file but the owner may not, so it is not a candidate and
    // App stays the only candidate in pub.
    make("pub/App.pdb", fs::perms::owner_read | fs::perms::group_exec | fs::perms::others_exec);
    make("deep/sub/App", exec);
    make("deep/App.Dbg", exec);
    make("deep/plain", fs::perms::owner_read | fs::perms::owner_write);
    // A regular file that is later passed as a folder, where the listing must fail instead of
    // finding nothing.
    make("file", exec);
    // The server reports resolved full paths, so expectations are built from the canonical form of
    // local.
    const std::string resolved = fs::canonical(local).string();

    ssh::SftpClient client(server.Settings(account));
    client.Connect();
    struct Case {
        std::string folder;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {unique + "/pub", resolved + "/pub/App"},
        // Trailing separators: still exactly one '/' before the name.
        {unique + "/pub/", resolved + "/pub/App"},
        {local.string() + "/pub//", resolved + "/pub/App"},
        // Subfolders, "." and "..", a ".dbg" file and a plain file: nothing.
        {unique + "/deep", std::nullopt},
        {unique + "/missing", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SftpClientExtension::FindPossiblePublishFile(client, c.folder), c.found)
            << c.folder;
    }
    // A missing folder is tested, and costs no listing.
    std::ifstream log(server.sftpLog);
    std::string line;
    int tests = 0;
    const std::string missing = "\"" + unique + "/missing\"";
    while (std::getline(log, line)) {
        if (line.find(missing) == std::string::npos) continue;
        // Every log line naming the missing folder must be an lstat. Any listing request on it
        // would fail this check, and together with the count of exactly one, it would also push
        // the count past one.
        EXPECT_NE(line.find("lstat name " + missing), std::string::npos) << line;
        ++tests;
    }
    EXPECT_EQ(tests, 1);
    // A folder that cannot be listed is a failure, not "nothing found".
    EXPECT_THROW(SftpClientExtension::FindPossiblePublishFile(client, unique + "/file"),
                 ssh::Error);
    fs::remove_all(local);
}

}  // namespace
}  // namespace QuillopTool
