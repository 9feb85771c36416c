#include "ignore_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pcre2_oracle.h"

namespace QuillopTool {
namespace {

using namespace std::string_literals;

TEST(IgnorePatternTest, TextIsTheFixedPattern) {
    const IgnoreFilePattern& pattern = Program::CreateIgnoreFileRegex();
    EXPECT_EQ(pattern.Text(),
              R"(([\\/](bin|obj)[\\/](Debug|Release|[Pp]ublish)[\\/]|\.user$|\.pdb$))");
    EXPECT_EQ(pattern.Text().size(), 67u);
    // Made once: every call and the static give the same object.
    EXPECT_EQ(&Program::CreateIgnoreFileRegex(), &pattern);
    EXPECT_EQ(&Program::IgnoreFileRegex, &pattern);
}

TEST(IgnorePatternTest, DecidesWhichPathsAreLeftOut) {
    struct Case {
        std::string path;
        bool ignored;
    };
    const Case cases[] = {
        // Build and publish output directly inside bin or obj.
        {"/home/dev/App/bin/Debug/net8.0/App.dll", true},
        {"/home/dev/App/obj/Release/App.dll", true},
        {"/home/dev/App/obj/publish/x", true},
        {"/home/dev/App/bin/Publish/x", true},
        {"/home/dev/App/obj/Debug/x", true},
        {"/home/dev/App/bin/Release/x", true},
        // Letters must match in case.
        {"/home/dev/App/Bin/Debug/App.dll", false},
        {"/home/dev/App/bin/debug/App.dll", false},
        {"/home/dev/App/bin/PUBLISH/x", false},
        {"/home/dev/App/OBJ/Release/x", false},
        // The folder directly inside bin must bear one of the four names.
        {"/home/dev/App/bin/net8.0/App.dll", false},
        {"/home/dev/App/bin/x/Debug/App.dll", false},
        // A separator must follow the folder name and precede bin.
        {"/home/dev/App/bin/Debug", false},
        {"/home/dev/App/bin/Debugger/x", false},
        {"/home/dev/App/mybin/Debug/x", false},
        {"/home/dev/App/binx/Debug/x", false},
        {"/home/dev/App/bin/Releases/x", false},
        {"/home/dev/App/bin/ublish/x", false},
        // Backslashes count as separators, in any mix.
        {"bin\\Debug\\x.dll", false},
        {"/home/dev/App/bin\\Debug\\x.dll", true},
        {"\\obj/Release\\x", true},
        {"/obj/publish/", true},
        // .user and .pdb at the end, wherever the file lies.
        {"x.user", true},
        {"App.csproj.user", true},
        {"x.pdb", true},
        {"/home/dev/App/sub/App.pdb", true},
        {".pdb", true},
        {"x.user.bak", false},
        {"x.User", false},
        {"x.PDB", false},
        {"x.pdbx", false},
        {"x.usr", false},
        {"x.pd", false},
        {"x_pdb", false},
        // "$": the end, or before one final line feed only.
        {"x.pdb\n", true},
        {"x.user\n", true},
        {"x.pdb\r", false},
        {"x.pdb\n\n", false},
        {"x.pdb\nx", false},
        {"x.pdb x", false},
        // Short texts never match.
        {"", false},
        {".pd", false},
        {"/bi", false},
        {"\n", false},
        // Not confused by a full stop or separator that starts no branch.
        {"/b/o/p/u/.b.o.p.u", false},
        {"/bin/obj/Debug/x", true},  // the second candidate succeeds
        {"/obj/bin/Debug/x", true},
        {"/home/d\u00E9v/App/bin/Debug/\u00E9.dll", true},
        {"\u00E9.pdb", true},
        {"x.pdb\u00A0", false},
        {"\xFF.pdb", true},
    };
    const IgnoreFilePattern& pattern = Program::IgnoreFileRegex;
    for (const auto& c : cases) {
        EXPECT_EQ(pattern.IsMatch(c.path), c.ignored) << c.path;
    }
}

// The test sees the whole local path, so where the solution folder lies and
// how it is written decide too.
TEST(IgnorePatternTest, SolutionFolderIsPartOfThePath) {
    struct Case {
        std::string folder;
        bool everyFileIgnored;
    };
    const Case cases[] = {
        {"/srv/bin/Release/App", true},
        {"./bin/Release/App", true},
        {"bin/Release/App", false},
        {"/srv/App", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Program::IgnoreFileRegex.IsMatch(c.folder + "/Program.cs"), c.everyFileIgnored)
            << c.folder;
        EXPECT_EQ(Program::IgnoreFileRegex.IsMatch(c.folder + "/Sub/App.csproj"),
                  c.everyFileIgnored)
            << c.folder;
    }
}

// Random paths from the characters that matter, against PCRE2 running the
// same pattern text.
TEST(IgnorePatternTest, AgreesWithBacktrackingEngine) {
    const IgnoreFilePattern& pattern = Program::IgnoreFileRegex;
    const testkit::Pcre2Pattern oracle(pattern.Text());
    const std::string pieces[] = {
        "/",          "\\",      ".",       "bin",     "obj",         "Debug",  "Release",
        "Publish",    "publish", "PUBLISH", "ublish",  "Bin",         "user",   "pdb",
        "PDB",        "x",       "\n",      "\r",      " ",           "\u00A0", "\u00E9",
        "\U0001F600", "\xFF",    "b",       "o",       "u",           "p",      "/bin/",
        "/obj/",      ".user",   ".pdb",    "/Debug/", "\\Release\\", "home",
    };
    std::mt19937 random(20261214);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 12);
    int matched = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string path;
        for (int n = length(random); n > 0; --n) path += pieces[pick(random)];
        const std::string checked = testkit::ReplaceIllFormed(path);
        const auto outcome = oracle.Match(checked, 0);
        ASSERT_NE(outcome, testkit::Pcre2Pattern::Outcome::LimitReached) << path;
        const bool expected = outcome == testkit::Pcre2Pattern::Outcome::Match;
        ASSERT_EQ(pattern.IsMatch(path), expected) << path;
        matched += expected;
    }
    // The generator must produce both answers often enough to mean something.
    EXPECT_GT(matched, 1000);
    EXPECT_LT(matched, 18000);
}

}  // namespace
}  // namespace QuillopTool
