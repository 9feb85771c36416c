// Feeds arbitrary paths to the ignore pattern's matcher and checks each
// answer against PCRE2 running the same pattern text; aborts on any
// disagreement.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "../tests/support/pcre2_oracle.h"
#include "ignore_pattern.h"
#include "program.h"

using QuillopTool::testing::Pcre2Pattern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Pcre2Pattern oracle(QuillopTool::Program::IgnoreFileRegex.Text());
    const std::string_view path(reinterpret_cast<const char*>(data), size);

    const bool actual = QuillopTool::Program::IgnoreFileRegex.IsMatch(path);
    const auto outcome = oracle.Match(QuillopTool::testing::ReplaceIllFormed(path), 0);
    // This pattern gives PCRE2 no reason to reach a limit; if it ever does,
    // the input proves nothing and is passed over.
    if (outcome == Pcre2Pattern::Outcome::LimitReached) return 0;
    const bool expected = outcome == Pcre2Pattern::Outcome::Match;
    if (actual != expected) {
        std::fprintf(stderr, "ignore pattern: matcher says %d, PCRE2 says %d\n", actual, expected);
        std::abort();
    }
    return 0;
}
