#include "diagnostic_pattern.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pcre2_oracle.h"
#include "support/sample_diagnostics.h"
#include "support/sparse_text.h"

namespace QuillopTool {
namespace {

using testkit::kError;
using testkit::kWarning;
using namespace std::string_literals;
using Groups = std::array<std::string, DiagnosticMatch::kGroupCount>;

std::vector<Groups> GroupsOfMatches(std::string_view text) {
    std::vector<Groups> result;
    for (const DiagnosticMatch& match : Program::FindErrorRegex.Matches(text)) {
        Groups groups;
        for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = std::string(match.Group(i));
        result.push_back(groups);
    }
    return result;
}

TEST(DiagnosticPatternTest, TextIsTheFixedPattern) {
    const DiagnosticPattern& pattern = Program::CreateFindErrorRegex();
    EXPECT_EQ(pattern.Text(),
              R"(.*/(.*)\((\d*,\d*)\):\s(error|warning)\s([A-Z]{1,3}\d{3,5}):\s.*\[.*/(.*\..*)\])");
    EXPECT_EQ(pattern.Text().size(), 79u);
    EXPECT_EQ(&Program::CreateFindErrorRegex(), &pattern);
    EXPECT_EQ(&Program::FindErrorRegex, &pattern);
}

// Lines that hold one diagnostic: the groups 0 to 5 that each gives.
TEST(DiagnosticPatternTest, CutsADiagnosticLineIntoItsGroups) {
    struct Case {
        std::string line;
        Groups groups;
    };
    const Case cases[] = {
        {kError, {kError, "Program.cs", "12,5", "error", "CS1002", "App.csproj"}},
        {kWarning, {kWarning, "Util.cs", "8,13", "warning", "CS0168", "App.csproj"}},
        // Text in front of the path belongs to group 0 only.
        {"  12:01:02.345 " + kError,
         {"  12:01:02.345 " + kError, "Program.cs", "12,5", "error", "CS1002", "App.csproj"}},
        // The shortest match: an empty file name, a lone comma, a lone full stop.
        {"/(,): error A000: [/.]", {"/(,): error A000: [/.]", "", ",", "error", "A000", "."}},
        {"/a.cs(,7): warning XYZ99999: m [/p/a.b]",
         {"/a.cs(,7): warning XYZ99999: m [/p/a.b]", "a.cs", ",7", "warning", "XYZ99999", "a.b"}},
        // Five digits in the code are the most.
        {"/a/P.cs(1,2): error CS10020: m [/a/A.csproj]",
         {"/a/P.cs(1,2): error CS10020: m [/a/A.csproj]", "P.cs", "1,2", "error", "CS10020",
          "A.csproj"}},
        // A "(" in the file name stays in group 1; one in the message changes nothing.
        {"/srv/build/App/Copy (2).cs(3,1): error CS1002: ; expected [/srv/build/App/App.csproj]",
         {"/srv/build/App/Copy (2).cs(3,1): error CS1002: ; expected [/srv/build/App/App.csproj]",
          "Copy (2).cs", "3,1", "error", "CS1002", "App.csproj"}},
        {"/srv/a/P.cs(4,9): error CS0246: The type 'X' could not be found (are you missing a using "
         "directive?) [/srv/a/A.csproj]",
         {"/srv/a/P.cs(4,9): error CS0246: The type 'X' could not be found (are you missing a "
          "using "
          "directive?) [/srv/a/A.csproj]",
          "P.cs", "4,9", "error", "CS0246", "A.csproj"}},
        // Two blanks after the code's colon: the message takes the second.
        {"/a/P.cs(1,2): error CS0001:  m [/a/A.csproj]",
         {"/a/P.cs(1,2): error CS0001:  m [/a/A.csproj]", "P.cs", "1,2", "error", "CS0001",
          "A.csproj"}},
        // A tab or a no-break space in each of the three white-space places.
        {"/a/P.cs(1,2):\terror\tCS0001:\tm [/a/A.csproj]",
         {"/a/P.cs(1,2):\terror\tCS0001:\tm [/a/A.csproj]", "P.cs", "1,2", "error", "CS0001",
          "A.csproj"}},
        {"/a/P.cs(1,2):\u00A0warning\u00A0CS0001:\u00A0m [/a/A.csproj]",
         {"/a/P.cs(1,2):\u00A0warning\u00A0CS0001:\u00A0m [/a/A.csproj]", "P.cs", "1,2", "warning",
          "CS0001", "A.csproj"}},
        {"/a/P.cs(1,2):\u3000error\u0085CS0001:\u2029m [/a/A.csproj]",
         {"/a/P.cs(1,2):\u3000error\u0085CS0001:\u2029m [/a/A.csproj]", "P.cs", "1,2", "error",
          "CS0001", "A.csproj"}},
        // Digits of another script stay as they stand.
        {"/a/P.cs(\u0661\u0662,5): error CS\u0661\u0662\u0660\u0662: m [/a/A.csproj]",
         {"/a/P.cs(\u0661\u0662,5): error CS\u0661\u0662\u0660\u0662: m [/a/A.csproj]", "P.cs",
          "\u0661\u0662,5", "error", "CS\u0661\u0662\u0660\u0662", "A.csproj"}},
        {"/a/P.cs(\uFF11,\uFF12): error CS100: m [/a/A.csproj]",
         {"/a/P.cs(\uFF11,\uFF12): error CS100: m [/a/A.csproj]", "P.cs", "\uFF11,\uFF12", "error",
          "CS100", "A.csproj"}},
        // Group 5: after the last "/" before the last "." before the last "]".
        {"/srv/a/P.cs(1,2): error CS0001: m [/srv/build.d/Makefile]",
         {"/srv/a/P.cs(1,2): error CS0001: m [/srv/build.d/Makefile]", "P.cs", "1,2", "error",
          "CS0001", "build.d/Makefile"}},
        {"/srv/a/P.cs(1,2): error CS0001: m [/srv/build/App/App.csproj] done]",
         {"/srv/a/P.cs(1,2): error CS0001: m [/srv/build/App/App.csproj] done]", "P.cs", "1,2",
          "error", "CS0001", "App.csproj] done"}},
        {"/srv/a/P.cs(1,2): error CS0001: see [x] [/srv/a/A.csproj]",
         {"/srv/a/P.cs(1,2): error CS0001: see [x] [/srv/a/A.csproj]", "P.cs", "1,2", "error",
          "CS0001", "A.csproj"}},
        // A carriage return is an ordinary character and stays outside.
        {kError + "\r", {kError, "Program.cs", "12,5", "error", "CS1002", "App.csproj"}},
        // Ill-formed bytes are ordinary characters.
        {"/srv/\xFF.cs(1,2): error CS0001: m\xC3 [/srv/a/A.csproj]",
         {"/srv/\xFF.cs(1,2): error CS0001: m\xC3 [/srv/a/A.csproj]", "\xFF.cs", "1,2", "error",
          "CS0001", "A.csproj"}},
        // A character above U+FFFF in a run.
        {"/srv/\U0001F600.cs(1,2): error CS0001: \U0001F600 [/srv/a/\U0001F600.csproj]",
         {"/srv/\U0001F600.cs(1,2): error CS0001: \U0001F600 [/srv/a/\U0001F600.csproj]",
          "\U0001F600.cs", "1,2", "error", "CS0001", "\U0001F600.csproj"}},
    };
    for (const auto& c : cases) {
        const auto matches = GroupsOfMatches(c.line);
        ASSERT_EQ(matches.size(), 1u) << c.line;
        EXPECT_EQ(matches[0], c.groups) << c.line;
    }
}

TEST(DiagnosticPatternTest, RejectsLinesThatAreNotDiagnostics) {
    const std::string lines[] = {
        // A slash must stand before the "(" of the position.
        "C:\\build\\App\\Program.cs(12,5): error CS1002: ; expected [C:\\build\\App\\App.csproj]",
        "C:\\build\\App\\Program.cs(12,5): error CS1002: ; expected [/srv/build/App/App.csproj]",
        // No bracketed project.
        "/srv/build/App/Program.cs(12,5): error CS1002: ; expected",
        // Case counts.
        "/srv/build/App/Program.cs(12,5): Error CS1002: ; expected [/srv/build/App/App.csproj]",
        "/srv/build/App/Program.cs(12,5): Warning CS1002: ; expected [/srv/build/App/App.csproj]",
        "/srv/build/App/Program.cs(12,5): error cs1002: ; expected [/srv/build/App/App.csproj]",
        // Codes: six digits, two digits, four capitals, no letter.
        "/a/P.cs(1,2): error CS100200: m [/a/A.csproj]",
        "/a/P.cs(1,2): error CS12: m [/a/A.csproj]",
        "/a/P.cs(1,2): error ABCD123: m [/a/A.csproj]",
        "/a/P.cs(1,2): error 1002: m [/a/A.csproj]",
        // Exactly one white-space character before the severity and the code.
        "/a/P.cs(1,2): warning  CS0001: m [/a/A.csproj]",
        "/a/P.cs(1,2):  warning CS0001: m [/a/A.csproj]",
        "/a/P.cs(1,2):\u200Bwarning CS0001: m [/a/A.csproj]",  // zero-width space is no White_Space
        "/a/P.cs(1,2): error CS0001:m [/a/A.csproj]",
        // More than two numbers, none, or no comma.
        "/a/P.cs(12,5,12,9): error CS0001: m [/a/A.csproj]",
        "/a/P.cs(12): error CS0001: m [/a/A.csproj]",
        "/a/P.cs(): error CS0001: m [/a/A.csproj]",
        // A digit above U+FFFF is no digit.
        "/a/P.cs(\U0001D7CF,5): error CS0001: m [/a/A.csproj]",
        "/a/P.cs(1,2): error CS\U0001D7CF\U0001D7CF\U0001D7CF: m [/a/A.csproj]",
        // Superscripts are not category Nd.
        "/a/P.cs(\u00B2,5): error CS0001: m [/a/A.csproj]",
        // A project name without a full stop.
        "/srv/a/P.cs(1,2): error CS0001: m [/srv/build/App/Makefile]",
        // No slash inside the brackets, or the full stop before it.
        "/srv/a/P.cs(1,2): error CS0001: m [App.csproj]",
        "/srv/a/P.cs(1,2): error CS0001: m [a.b/c]",
        // No position in parentheses.
        "/srv/build/App/App.csproj : warning NU1603: x [/srv/build/App/App.csproj]",
        // The shortest match without its last character, and shorter texts.
        "/(,): error A000: [/.",
        "",
        "/",
        "]",
        // Ill-formed bytes where white space must stand.
        "/a/P.cs(1,2):\xC2 error CS0001: m [/a/A.csproj]",
        "/a/P.cs(1,2):\xC2\xA0\xA0"
        "error CS0001: m [/a/A.csproj]",
    };
    for (const auto& line : lines) {
        EXPECT_TRUE(GroupsOfMatches(line).empty()) << line;
    }
}

TEST(DiagnosticPatternTest, ListsMatchesAcrossTheOutput) {
    struct Case {
        std::string text;
        std::vector<Groups> matches;
    };
    const Case cases[] = {
        // Of two diagnostics on one line only the last is listed.
        {"/srv/a/X.cs(1,2): error CS0001: m [/srv/a/A.csproj] /srv/b/Y.cs(3,4): warning CS0002: n "
         "[/srv/b/B.csproj]",
         {{"/srv/a/X.cs(1,2): error CS0001: m [/srv/a/A.csproj] /srv/b/Y.cs(3,4): warning CS0002: "
           "n "
           "[/srv/b/B.csproj]",
           "Y.cs", "3,4", "warning", "CS0002", "B.csproj"}}},
        // A line break where "\s" stands carries the match over.
        {"/srv/build/App/Program.cs(12,5):\nerror CS1002: ; expected [/srv/build/App/App.csproj]\n",
         {{"/srv/build/App/Program.cs(12,5):\nerror CS1002: ; expected [/srv/build/App/App.csproj]",
           "Program.cs", "12,5", "error", "CS1002", "App.csproj"}}},
        {"/a/P.cs(1,2):\nerror\nCS0001:\n[/a/A.csproj]",
         {{"/a/P.cs(1,2):\nerror\nCS0001:\n[/a/A.csproj]", "P.cs", "1,2", "error", "CS0001",
           "A.csproj"}}},
        // ... but nowhere else.
        {"/srv/build/App/Program.cs(12,5): error CS1002: ; expected\n[/srv/build/App/App.csproj]\n",
         {}},
        {"/srv/build/App/\nProgram.cs(12,5): error CS1002: ; expected "
         "[/srv/build/App/App.csproj]\n",
         {}},
        // One match per diagnostic line, in output order, blank and other lines between.
        {"Build started\n\n" + kError + "\n  Restored /srv/build/App/App.csproj (in 90 ms).\n\n" +
             kWarning + "\n" + kError +
             "\nApp -> /srv/build/App/bin/Release/net8.0/linux-x64/publish/\n",
         {{kError, "Program.cs", "12,5", "error", "CS1002", "App.csproj"},
          {kWarning, "Util.cs", "8,13", "warning", "CS0168", "App.csproj"},
          {kError, "Program.cs", "12,5", "error", "CS1002", "App.csproj"}}},
        // A later line's diagnostic whose earlier line holds the only "(".
        {"/srv/a/P.cs(1,2): error CS0001: m\n[/srv/a/A.csproj]\n/(,): error A000: [/.]",
         {{"/(,): error A000: [/.]", "", ",", "error", "A000", "."}}},
        // What remains after a match is searched on from the match's end.
        {kError + " /(,): error A000: [/.]",
         {{kError + " /(,): error A000: [/.]", "", ",", "error", "A000", "."}}},
        {kError + "\n/(,): error A000: [/.",
         {{kError, "Program.cs", "12,5", "error", "CS1002", "App.csproj"}}},
        // The last "(" from which the rest matches wins, even when the rest goes on past a
        // line break and an earlier "(" would have matched on its own line.
        {"/a/P.cs(1,2): error CS0001: m [/a/A.csproj] /b/Q.cs(3,4):\nwarning CS0002: n "
         "[/b/B.csproj]",
         {{"/a/P.cs(1,2): error CS0001: m [/a/A.csproj] /b/Q.cs(3,4):\nwarning CS0002: n "
           "[/b/B.csproj]",
           "Q.cs", "3,4", "warning", "CS0002", "B.csproj"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GroupsOfMatches(c.text), c.matches) << c.text;
    }
}

TEST(DiagnosticPatternTest, FindStartsAtTheGivenPosition) {
    const std::string text = kError + "\n" + kWarning;
    const DiagnosticPattern& pattern = Program::FindErrorRegex;
    auto first = pattern.Find(text);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->spans[0].begin, 0u);
    EXPECT_EQ(first->spans[0].end, kError.size());
    // From inside a line the match starts where the search does.
    auto inside = pattern.Find(text, 1);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->spans[0].begin, 1u);
    EXPECT_EQ(inside->Group(1), "Program.cs");
    // From the line feed it starts on the next line.
    auto second = pattern.Find(text, kError.size());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->spans[0].begin, kError.size() + 1);
    EXPECT_EQ(second->Group(1), "Util.cs");
    EXPECT_FALSE(pattern.Find(text, text.size() - 21));
    EXPECT_FALSE(pattern.Find(text, text.size()));
}

// The white space and digits of a diagnostic are decided per character,
// also when the line lies past INT32_MAX bytes into a build's output.
TEST(DiagnosticPatternTest, FindsADiagnosticPastTwoGibibytes) {
    struct Case {
        std::string line;
        std::optional<std::string> position;  // group 2; none when no match
    };
    const Case cases[] = {
        {"/srv/App/Program.cs(\u0661\u0662,5):\u00A0error CS1002:\u3000; expected "
         "[/srv/App/App.csproj]",
         "\u0661\u0662,5"},
        {"/srv/App/Program.cs(12,5):\u200Berror CS1002: ; expected [/srv/App/App.csproj]",
         std::nullopt},
    };
    for (const Case& c : cases) {
        testkit::SparseText sparse;
        if (!sparse.Mapped()) GTEST_SKIP() << "no room for a 2 GiB mapping";
        const std::size_t start = sparse.PutAtEnd("\n" + c.line + "\n");
        ASSERT_GT(start, std::size_t{INT32_MAX});
        auto match = Program::FindErrorRegex.Find(sparse.View(), start);
        ASSERT_EQ(match.has_value(), c.position.has_value()) << c.line;
        if (!match) continue;
        EXPECT_EQ(match->spans[0].begin, start + 1);
        EXPECT_EQ(match->Group(0), c.line);
        EXPECT_EQ(match->Group(1), "Program.cs");
        EXPECT_EQ(match->Group(2), *c.position);
        EXPECT_EQ(match->Group(4), "CS1002");
        EXPECT_EQ(match->Group(5), "App.csproj");
    }
}

// Random texts from the characters and fragments that matter, and real
// diagnostic lines with random damage, against PCRE2 running the same
// pattern text: the same matches with the same five groups.
TEST(DiagnosticPatternTest, AgreesWithBacktrackingEngine) {
    const DiagnosticPattern& pattern = Program::FindErrorRegex;
    const testkit::Pcre2Pattern oracle(pattern.Text());
    const std::string fragments[] = {
        "/",
        "\\",
        "(",
        ")",
        ",",
        ":",
        "[",
        "]",
        ".",
        "1",
        "12",
        "0",
        "99999",
        "error",
        "warning",
        "Error",
        "A",
        "CS",
        "ABCD",
        "C",
        " ",
        "  ",
        "\t",
        "\n",
        "\r",
        "\u00A0",
        "\u0661",
        "\u0085",
        "\U0001D7CF",
        "\U0001F600",
        "\xFF",
        "\xE2\x80",
        "x",
        "(12,5)",
        "): ",
        "):",
        " error ",
        " warning ",
        "CS1002",
        "CS0168: ",
        ": ",
        "[/srv/a/A.csproj]",
        "/srv/build/App/",
        "Program.cs",
        "App.csproj",
        "] done",
        "(1,2): error CS0001: m [/a/A.csproj]",
        kError,
        kWarning,
        "/(,): error A000: [/.]",
    };
    const std::string lines[] = {
        kError, kWarning, "/(,): error A000: [/.]",
        "  /srv/x/Copy (2).cs(3,1): warning AB12345: (x) [/srv/x.d/Make]] y]"};
    std::mt19937 random(1214);
    auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };

    int withMatches = 0;
    std::vector<testkit::Spans> expected;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        if (round % 2 == 0) {
            for (std::size_t n = below(25); n > 0; --n)
                text += fragments[below(std::size(fragments))];
        } else {
            for (std::size_t n = 1 + below(3); n > 0; --n) {
                text += lines[below(std::size(lines))];
                text += below(4) == 0 ? " " : "\n";
            }
            // Damage: replace, insert or delete at random places.
            for (std::size_t n = below(4); n > 0 && !text.empty(); --n) {
                const std::size_t at = below(text.size());
                switch (below(3)) {
                    case 0:
                        text.replace(at, 1 + below(3), fragments[below(std::size(fragments))]);
                        break;
                    case 1:
                        text.insert(at, fragments[below(std::size(fragments))]);
                        break;
                    default:
                        text.erase(at, 1 + below(2));
                        break;
                }
            }
        }
        ASSERT_TRUE(oracle.AllMatches(testkit::ReplaceIllFormed(text), expected)) << text;
        std::vector<testkit::Spans> actual;
        for (const DiagnosticMatch& match : pattern.Matches(text)) {
            testkit::Spans spans;
            for (const auto& span : match.spans) spans.emplace_back(span.begin, span.end);
            actual.push_back(spans);
        }
        ASSERT_EQ(actual, expected) << text;
        withMatches += !expected.empty();
    }
    EXPECT_GT(withMatches, 3000);
}

}  // namespace
}  // namespace QuillopTool
