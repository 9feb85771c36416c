// Feeds arbitrary output to the diagnostic pattern's matcher and checks the
// list of matches, with every group's span, against PCRE2 running the same
// pattern text; aborts on any disagreement.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic_pattern.h"
#include "pcre2_oracle.h"

using QuillopTool::testkit::Pcre2Pattern;
using QuillopTool::testkit::Spans;

namespace {

// PCRE2 backtracks through the four runs of the tail at a cost that grows
// with a power of the line's length; a bounded input and a bounded match
// count keep each run fast. An input on which PCRE2 reaches its limit is
// passed over, never taken as "no match".
constexpr size_t kLongestInput = 2048;
constexpr uint32_t kMatchLimit = 2'000'000;

// Inputs that begin with "T" are read as token numbers, one byte each, so
// that mutations work on the pieces of a diagnostic line rather than on
// single bytes; every other input is the text itself.
const std::string_view kTokens[] = {
    "/",
    "\\",
    "(",
    ")",
    ",",
    ":",
    "[",
    "]",
    ".",
    "0",
    "1",
    "12",
    "99999",
    "error",
    "warning",
    "Error",
    "e",
    "w",
    "A",
    "Z",
    "CS",
    "ABC",
    "a",
    " ",
    "\t",
    "\n",
    "\r",
    "\v",
    "\u00A0",
    "\u0085",
    "\u2028",
    "\u3000",
    "\u200B",
    "\u0661",
    "\uFF19",
    "\u00B2",
    "\U0001D7CF",
    "\U0001F600",
    "\xFF",
    "\xE2\x80",
    "\xC2",
    "x",
    "): ",
    " error ",
    " warning ",
    "CS1002",
    ": ",
    "/srv/build/App/",
    "Program.cs",
    "App.csproj",
    "[/srv/a/A.csproj]",
    "(12,5): error CS1002: ; expected [/srv/build/App/App.csproj]",
    // Either side of each repetition's bounds.
    "AB",
    "ABCD",
    "123",
    "1234",
    "12345",
    "123456",
};

std::string TextOf(std::string_view input) {
    if (input.empty() || input[0] != 'T') return std::string(input);
    std::string text;
    for (unsigned char token : input.substr(1)) text += kTokens[token % std::size(kTokens)];
    return text;
}

void Report(const char* what, size_t index) {
    std::fprintf(stderr, "diagnostic pattern: %s at match %zu\n", what, index);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kLongestInput) return 0;
    static const Pcre2Pattern oracle(QuillopTool::Program::FindErrorRegex.Text(), false,
                                     kMatchLimit);
    const std::string text = TextOf(std::string_view(reinterpret_cast<const char*>(data), size));
    if (text.size() > kLongestInput) return 0;

    std::vector<Spans> expected;
    if (!oracle.AllMatches(QuillopTool::testkit::ReplaceIllFormed(text), expected)) return 0;

    const auto actual = QuillopTool::Program::FindErrorRegex.Matches(text);
    if (actual.size() != expected.size()) Report("different number of matches", actual.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        for (size_t group = 0; group < QuillopTool::DiagnosticMatch::kGroupCount; ++group) {
            const auto& span = actual[i].spans[group];
            if (span.begin != expected[i][group].first || span.end != expected[i][group].second) {
                Report("different group", i);
            }
        }
    }
    return 0;
}
