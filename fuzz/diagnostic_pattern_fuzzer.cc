// Feeds arbitrary output to the diagnostic pattern's matcher and checks the
// list of matches, with every group's span, against PCRE2 running the same
// pattern text; aborts on any disagreement.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "../tests/support/pcre2_oracle.h"
#include "diagnostic_pattern.h"
#include "program.h"

using QuillopTool::testing::Pcre2Pattern;
using QuillopTool::testing::Spans;

namespace {

// PCRE2 backtracks through the four runs of the tail at a cost that grows
// with a power of the line's length; a bounded input and a bounded match
// count keep each run fast. An input on which PCRE2 reaches its limit is
// passed over, never taken as "no match".
constexpr size_t kLongestInput = 2048;
constexpr uint32_t kMatchLimit = 2'000'000;

void Report(const char* what, size_t index) {
    std::fprintf(stderr, "diagnostic pattern: %s at match %zu\n", what, index);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kLongestInput) return 0;
    static const Pcre2Pattern oracle(QuillopTool::Program::FindErrorRegex.Text(), false,
                                     kMatchLimit);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::vector<Spans> expected;
    if (!oracle.AllMatches(QuillopTool::testing::ReplaceIllFormed(text), expected)) return 0;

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
