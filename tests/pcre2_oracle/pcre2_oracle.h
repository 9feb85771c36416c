#pragma once

// PCRE2 as a reference for the hand-written pattern matchers: a real
// backtracking engine running the same pattern texts. A library of its own,
// linked by the tests, the fuzzers and the benchmarks, never by the tool.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace QuillopTool::testkit {

// "\s" and "\d" rewritten so that PCRE2's classes are exactly the matchers':
// the 25 White_Space characters, and category Nd below U+10000 (a UTF-16
// engine sees a character above it as two surrogates, neither a digit).
std::string Pcre2FormOf(std::string_view pattern);

// PCRE2 refuses ill-formed UTF-8, which the matchers read as ordinary
// characters that are neither digits nor white space. Putting an 'x' in
// place of each such byte keeps every offset and asks PCRE2 the same question.
std::string ReplaceIllFormed(std::string_view text);

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

class Pcre2Pattern {
public:
    enum class Outcome { Match, NoMatch, LimitReached };

    // matchLimit bounds PCRE2's backtracking; reaching it is reported as
    // LimitReached, never taken for "no match".
    explicit Pcre2Pattern(std::string_view pattern, bool jit = false,
                          uint32_t matchLimit = UINT32_MAX);
    ~Pcre2Pattern();
    Pcre2Pattern(const Pcre2Pattern&) = delete;
    Pcre2Pattern& operator=(const Pcre2Pattern&) = delete;

    // One search from start; on a match, spans receives every group's
    // [begin, end). The subject must be valid UTF-8 (see ReplaceIllFormed);
    // checkUtf=false skips PCRE2's own check of it.
    Outcome Match(std::string_view subject, std::size_t start, Spans* spans = nullptr,
                  bool checkUtf = true) const;

    // Every match, each search resuming where the previous one ended.
    // Returns false when PCRE2 reached a limit on the way.
    bool AllMatches(std::string_view subject, std::vector<Spans>& matches,
                    bool checkUtf = true) const;

private:
    pcre2_compile_context* compileContext_ = nullptr;
    pcre2_code* code_ = nullptr;
    pcre2_match_context* matchContext_ = nullptr;
    pcre2_jit_stack* jitStack_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

}  // namespace QuillopTool::testkit
