#include "paths.h"

#include <gtest/gtest.h>

#include <optional>

namespace QuillopTool {
namespace {

TEST(RemotePathTest, RemotePathOfEachFolderForm) {
    struct Case {
        std::string solutionFolder;
        std::optional<std::string> remoteFolder;
        std::string localPath;
        std::string remotePath;
    };
    const std::vector<Case> cases = {
        {"src", "app", "src/lib/b.cs", "app/lib/b.cs"},
        {"src/", "app/", "src/lib/b.cs", "app/lib/b.cs"},
        {"src/", "app", "src/lib/b.cs", "applib/b.cs"},
        {"src", "app/", "src/lib/b.cs", "app//lib/b.cs"},
        {"src", std::nullopt, "src/lib/b.cs", "/lib/b.cs"},
        {"src/", std::nullopt, "src/lib/b.cs", "lib/b.cs"},
        {".", "app", "./a.cs", "app/a.cs"},
        {"/home/dev/App", "/srv/app", "/home/dev/App/x\\y.cs", "/srv/app/x/y.cs"},
        // Backslashes of the remote folder itself stay.
        {"src", "a\\b", "src/c\\d.cs", "a\\b/c/d.cs"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemotePathOf(c.localPath, c.solutionFolder, c.remoteFolder.value_or("")),
                  c.remotePath)
            << c.solutionFolder << " + " << c.remoteFolder.value_or("(absent)");
    }
}

// A '\' of a local name becomes a folder separator on the server; a "." or
// ".." that this makes is found, while the folders as configured are not
// looked at.
TEST(RemotePathTest, DotPiecesThatBackslashesMake) {
    struct Case {
        std::string solutionFolder;
        std::string localPath;
        std::string piece;
    };
    const Case cases[] = {
        {"src", "src/x\\..\\..\\y.cs", ".."},
        {"src", "src/..\\y.cs", ".."},
        {"src", "src/x\\.\\y.cs", "."},
        {"src", "src/x\\..", ".."},
        {"src", "src/x\\../y.cs", ".."},  // a folder named x\..
        {"src/", "src/..\\y.cs", ".."},
        {"src", "src/lib/.\\y.cs", "."},
        // Still files in folders of their own.
        {"src", "src/a\\b.cs", ""},
        {"src", "src/a\\.b\\c.cs", ""},
        {"src", "src/a\\..b\\c.cs", ""},
        {"src", "src/a\\...\\c.cs", ""},
        {"src", "src/a\\\\b.cs", ""},
        {"src", "src/b.cs.", ""},
        // The solution folder's own text is the user's.
        {"../src", "../src/a.cs", ""},
        {".", "./a.cs", ""},
        {"./", "./a.cs", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DotPieceOf(c.localPath, c.solutionFolder), c.piece)
            << c.solutionFolder << " + " << c.localPath;
    }
}

TEST(RemotePathTest, FolderPrefixesOutermostFirst) {
    struct Case {
        std::string remotePath;
        std::string directoryPart;
        std::vector<std::string> prefixes;
    };
    const std::vector<Case> cases = {
        {"app/lib/b.cs", "app/lib", {"app", "app/lib"}},
        {"/srv/app/b.cs", "/srv/app", {"/srv", "/srv/app"}},
        {"/x.cs", "/", {"/"}},
        {"//x.cs", "/", {"/"}},
        {"x.cs", "", {}},
        {"app//lib/b.cs", "app/lib", {"app", "app/lib"}},
        {"app/lib//b.cs", "app/lib", {"app", "app/lib"}},
        {"applib/b.cs", "applib", {"applib"}},
        // '\' splits the prefixes but not the directory part.
        {"a\\b/c.cs", "a\\b", {"a", "a/b"}},
        {"a/b\\c.cs", "a", {"a"}},
        {"a\\\\b/c", "a\\\\b", {"a", "a/", "a//b"}},
        {"app/", "app", {"app"}},
        // Blank directory parts are nothing to make sure of; a blank prefix
        // under a real one is still tested (and refused by the client).
        {" /x.cs", " ", {}},
        {" \t/x.cs", " \t", {}},
        {"a/ /x.cs", "a/ ", {"a", "a/ "}},
        {" /a/x.cs", " /a", {" ", " /a"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemoteDirectoryPart(c.remotePath), c.directoryPart) << c.remotePath;
        EXPECT_EQ(RemoteFolderPrefixes(c.remotePath), c.prefixes) << c.remotePath;
    }
}

// The folder to make for a local file and the remote folder whose prefixes
// are tested follow different rules: the system reads "a//b" as "a/b" and
// needs no root made, while the server is asked by name, each folder once.
TEST(PathsTest, LocalAndRemoteDirectoryParts) {
    struct Case {
        std::string path;
        std::string local;
        std::string remote;
    };
    const Case cases[] = {
        {"./App", ".", "."},         {"out/sub/App", "out/sub", "out/sub"},
        {"out//Tool", "out", "out"}, {"/App", "", "/"},
        {"//App", "", "/"},          {"App", "", ""},
        {"a//b///c", "a//b", "a/b"}, {"out/", "out", "out"},
        {"a\\b/c", "a\\b", "a\\b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalDirectoryPart(c.path), c.local) << c.path;
        EXPECT_EQ(RemoteDirectoryPart(c.path), c.remote) << c.path;
    }
}

TEST(PathsTest, JoinAndTrailingSeparators) {
    EXPECT_EQ(JoinPath("src", "a.cs"), "src/a.cs");
    EXPECT_EQ(JoinPath("src/", "a.cs"), "src/a.cs");
    EXPECT_EQ(JoinPath("", "a.cs"), "/a.cs");
    EXPECT_EQ(JoinPath("src//", "a.cs"), "src//a.cs");
    EXPECT_EQ(WithoutTrailingSeparators("out/\\/"), "out");
    EXPECT_EQ(WithoutTrailingSeparators("/\\"), "");
    EXPECT_EQ(WithoutTrailingSeparators("o/ut"), "o/ut");
}

}  // namespace
}  // namespace QuillopTool
