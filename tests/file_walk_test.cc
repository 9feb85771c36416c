/*
 * Tests a walk that hands out the files under a root folder one path at a time through
 * FileWalk::Next. The walk goes level by level, and within a folder it follows the order the file
 * system lists entries in, not sorted order. Walk drains a walk into a vector. Listed reads that
 * listing order so the expectations can follow it. WalkUnprivileged runs the walk in a forked
 * child without root's rights and gets the paths back through a pipe. The fixture builds each tree
 * under a fresh temporary folder's "src", and every file holds its own relative path as content.
 */
#include "file_walk.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <system_error>

#include "support/child_process.h"
#include "support/run_tool.h"

namespace QuillopTool {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::WriteFile;

// Uses the program's own enumeration options, so the tests check what the tool itself would list.
// Next fills path and returns false once nothing is left.
std::vector<std::string> Walk(const std::string& root) {
    FileWalk walk(root, Program::FileEnumerationOptions);
    std::vector<std::string> files;
    std::string path;
    while (walk.Next(path)) files.push_back(path);
    return files;
}

// The names of a folder in the order the file system lists them.
std::vector<std::string> Listed(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // readdir gives entries in the file system's own order, which is unsorted. The tests compare
    // against this order, so they hold on any file system. The "." and ".." entries are dropped so
    // that only real names remain.
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Runs the walk in a child process without root's rights, so that
// permissions count; the files come back one per line.
std::vector<std::string> WalkUnprivileged(const std::string& root) {
    // pipe fills index 0 with the read end and index 1 with the write end. The child writes and
    // the parent reads.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        // Each failure in the child gets its own exit code: 3 if giving up rights fails, 2 if the
        // walk throws, 4 if a write fails. _exit ends the child without running the parent's
        // atexit handlers or static destructors, which it inherited.
        try {
            testkit::BecomeUnprivileged();
        } catch (const std::exception&) {
            ::_exit(3);
        }
        try {
            for (const std::string& file : Walk(root)) {
                std::string line = file + "\n";
                if (::write(pipeEnds[1], line.data(), line.size()) < 0) ::_exit(4);
            }
        } catch (const std::exception&) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    // The parent closed its own copy of the write end just above. Without that, an open write end
    // would stay alive and read would never see end of file.
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A crash or any nonzero exit code throws. A child that failed to drop its rights therefore
    // cannot pass as an empty walk.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the unprivileged walk failed");
    }
    std::vector<std::string> files;
    // Every line the child wrote ends in a line feed, so each find lands on one. For example,
    // "a\nb\n" splits into "a" and "b".
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        files.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return files;
}

// The walk's root is dir/src rather than dir itself. This lets a test change the rights on dir and
// name roots relative to it.
class FileWalkTest : public testing::Test {
protected:
    void SetUp() override {
        root = dir.path() / "src";
        fs::create_directories(root);
    }
    // Parent folders are made first, so a path such as "y/sub/y1" can be created in one call.
    void File(const std::string& relative) {
        fs::create_directories((root / relative).parent_path());
        WriteFile(root / relative, relative);
    }
    TempDir dir;
    fs::path root;
};

// Expected order: the files of the root, then those one level down, then those two levels down.
// Within a level the order is the listing order of the folders. For example, if the listing puts z
// before x, the result is a, z/z1, x/x1, y/sub/y1.
TEST_F(FileWalkTest, LevelByLevelInListingOrder) {
    File("a");
    File("x/x1");
    File("y/sub/y1");
    File("z/z1");
    const auto top = Listed(root);
    bool xBeforeZ = std::find(top.begin(), top.end(), "x") < std::find(top.begin(), top.end(), "z");
    const auto files = Walk(root.string());
    ASSERT_EQ(files.size(), 4u);
    const std::string r = root.string();
    EXPECT_EQ(files[0], r + "/a");
    EXPECT_EQ(files[1], r + (xBeforeZ ? "/x/x1" : "/z/z1"));
    EXPECT_EQ(files[2], r + (xBeforeZ ? "/z/z1" : "/x/x1"));
    EXPECT_EQ(files[3], r + "/y/sub/y1");  // one level further down comes last
}

TEST_F(FileWalkTest, FilesOfAFolderComeInListingOrder) {
    // 7919 mod 1000 is 919, which shares no factor with 1000, so the 50 names are distinct and
    // scrambled: f0, f919, f838, and so on. The walk must reproduce the listing order exactly.
    for (int i = 0; i < 50; ++i) File("f" + std::to_string(i * 7919 % 1000));
    std::vector<std::string> expected;
    for (const auto& name : Listed(root)) expected.push_back(root.string() + "/" + name);
    EXPECT_EQ(Walk(root.string()), expected);
}

TEST_F(FileWalkTest, PathsKeepTheRootAsWritten) {
    File("lib/b.cs");
    // The temporary folder goes at the end: later tests in this process must
    // not be left in a working directory that no longer exists.
    struct RestoreWorkingDirectory {
        fs::path previous = fs::current_path();
        ~RestoreWorkingDirectory() { fs::current_path(previous); }
    } restore;
    // restore is declared before the change, so its destructor puts the working directory back
    // however the test ends.
    fs::current_path(dir.path());
    struct Case {
        std::string root;
        std::string file;
    };
    // The root text is never normalised. A slash is added only when the root does not already end
    // in one: "src/" gives "src/lib", "src//" gives "src//lib", and ".." stays as written.
    for (const Case& c : std::vector<Case>{{"src", "src/lib/b.cs"},
                                           {"src/", "src/lib/b.cs"},
                                           {"./src", "./src/lib/b.cs"},
                                           {"src//", "src//lib/b.cs"},
                                           {dir.path().string() + "/src/lib/..//lib",
                                            dir.path().string() + "/src/lib/..//lib/b.cs"}}) {
        EXPECT_EQ(Walk(c.root), std::vector<std::string>{c.file}) << c.root;
    }
    fs::current_path(root);
    // With "." as the root, the paths keep the "./" prefix.
    EXPECT_EQ(Walk("."), std::vector<std::string>{"./lib/b.cs"});
}

// Every entry below the root whose name starts with a dot is skipped: files, folders, nested ones,
// and even .link, which points at an ordinary folder.
TEST_F(FileWalkTest, PassesOverDotNamesBelowTheRootOnly) {
    File(".hidden");
    File(".git/config");
    File("lib/.cache/x");
    File("lib/.y");
    File("lib/ok");
    fs::create_directory_symlink(root / "lib", root / ".link");
    EXPECT_EQ(Walk(root.string()), std::vector<std::string>{root.string() + "/lib/ok"});

    // A root whose own path passes through dot folders is walked normally.
    EXPECT_EQ(Walk((root / ".git").string()),
              std::vector<std::string>{(root / ".git/config").string()});
}

// A folder link is walked under the link's own path. A file link and a dangling link are both
// listed as files. The link back to root yields nothing under real/up. The result is sorted
// because only membership is checked here.
TEST_F(FileWalkTest, SymbolicLinks) {
    File("real/r");
    File("target");
    fs::create_directory_symlink(root / "real", root / "linked");
    fs::create_symlink(root / "target", root / "filelink");
    fs::create_symlink(root / "missing", root / "dangling");
    // A link back up would otherwise be walked under ever longer paths.
    fs::create_directory_symlink(root, root / "real" / "up");
    auto files = Walk(root.string());
    std::sort(files.begin(), files.end());
    const std::string r = root.string();
    EXPECT_EQ(files, (std::vector<std::string>{r + "/dangling", r + "/filelink", r + "/linked/r",
                                               r + "/real/r", r + "/target"}));
}

// Both the FIFO and a link that points to it are left out. Only the regular file is listed.
TEST_F(FileWalkTest, PassesOverSpecialFiles) {
    File("plain");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    fs::create_symlink(root / "pipe", root / "pipelink");
    EXPECT_EQ(Walk(root.string()), std::vector<std::string>{root.string() + "/plain"});
}

// A folder is read only when the walk reaches it. After the first result, removing a queued folder
// yields nothing and raises no error. A file added to another queued folder still appears.
TEST_F(FileWalkTest, ReadsFoldersOnlyAsFarAsItHasCome) {
    File("a");
    File("gone/g");
    File("later/l");
    FileWalk walk(root.string(), Program::FileEnumerationOptions);
    std::string path;
    ASSERT_TRUE(walk.Next(path));
    EXPECT_EQ(path, root.string() + "/a");
    // Both folders are queued by now; one vanishes, the other grows.
    fs::remove_all(root / "gone");
    File("later/new");
    std::vector<std::string> rest;
    while (walk.Next(path)) rest.push_back(path);
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest,
              (std::vector<std::string>{root.string() + "/later/l", root.string() + "/later/new"}));
}

TEST_F(FileWalkTest, MissingRootFails) {
    // A root that does not exist and a root that is a regular file both throw.
    EXPECT_THROW(Walk((root / "none").string()), std::system_error);
    File("file");
    EXPECT_THROW(Walk((root / "file").string()), std::system_error);
}

// Full rights on dir let the unprivileged child reach src. A folder without rights is skipped
// silently. Even a root without rights gives an empty list rather than throwing, unlike a missing
// root.
TEST_F(FileWalkTest, FoldersThatMayNotBeOpenedArePassedOver) {
    File("a");
    File("locked/l");
    File("open/o");
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(root / "locked", fs::perms::none);
    EXPECT_EQ(WalkUnprivileged(root.string()),
              (std::vector<std::string>{root.string() + "/a", root.string() + "/open/o"}));
    fs::permissions(root, fs::perms::none);
    EXPECT_EQ(WalkUnprivileged(root.string()), std::vector<std::string>{});
    fs::permissions(root, fs::perms::all);
    fs::permissions(root / "locked", fs::perms::all);
}

}  // namespace
}  // namespace QuillopTool
