// Feeds arbitrary paths to the ignore pattern's matcher and checks each
// answer against PCRE2 running the same pattern text; aborts on any
// disagreement.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "ignore_pattern.h"
#include "pcre2_oracle.h"

using QuillopTool::testkit::Pcre2Pattern;

namespace {

// Inputs that begin with "T" are read as token numbers, one byte each, so
// that mutations work on the words of the pattern rather than on single
// bytes; every other input is the path itself.
const std::string_view kTokens[] = {
    "/",       "\\",     ".",    "bin",   "obj",   "Debug",   "Release",  "Publish",
    "publish", "ublish", "user", "pdb",   "\n",    "\r",      "x",        "b",
    "o",       "p",      "u",    "Bin",   "debug", "PUBLISH", "Debugger", "PDB",
    "User",    "\u00E9", "\xFF", "/bin/", "/obj/", ".user",
};

std::string PathOf(std::string_view input) {
    if (input.empty() || input[0] != 'T') return std::string(input);
    std::string path;
    for (unsigned char token : input.substr(1)) path += kTokens[token % std::size(kTokens)];
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Pcre2Pattern oracle(QuillopTool::Program::IgnoreFileRegex.Text());
    const std::string path = PathOf(std::string_view(reinterpret_cast<const char*>(data), size));

    const bool actual = QuillopTool::Program::IgnoreFileRegex.IsMatch(path);
    const auto outcome = oracle.Match(QuillopTool::testkit::ReplaceIllFormed(path), 0);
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
