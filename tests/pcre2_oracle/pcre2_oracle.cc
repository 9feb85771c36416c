/*
 * Provides a PCRE2-backed reference matcher for tests. Pcre2FormOf and ReplaceIllFormed first make
 * a pattern and a subject fit PCRE2's rules. Pcre2Pattern then compiles the rewritten pattern once
 * and keeps its code, contexts, optional JIT stack and a single match-data block for its whole
 * life. Match runs one search through that shared block, and AllMatches repeats Match, resuming
 * each time where the previous match ended. The constructor must succeed before any search, and
 * each call's spans should be copied out before the next call reuses the block.
 */
#include "pcre2_oracle.h"

#include <stdexcept>

#include "text.h"

namespace QuillopTool::testkit {

std::string Pcre2FormOf(std::string_view pattern) {
    constexpr std::string_view kWhiteSpace =
        R"([\x{09}-\x{0D}\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";
    constexpr std::string_view kDigit = R"((?:(?![\x{10000}-\x{10FFFF}])\p{Nd}))";
    std::string result;
    // Each escape is consumed as a pair, so an escaped backslash is never read as the start of a
    // new escape: for the pattern `\\s`, the first pair is copied as it stands and the 's' that
    // follows stays a literal. A backslash that is the last character is copied unchanged.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            const char next = pattern[++i];
            if (next == 's') {
                result += kWhiteSpace;
            } else if (next == 'd') {
                result += kDigit;
            } else {
                result += '\\';
                result += next;
            }
        } else {
            result += pattern[i];
        }
    }
    return result;
}

std::string ReplaceIllFormed(std::string_view text) {
    std::string result(text);
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = NextCodePoint(text, pos);
        // A kReplacementCharacter whose bytes differ from the three compared here counts as
        // ill-formed input. Each of its bytes becomes 'x', so the length and every offset stay as
        // they were.
        if (c == kReplacementCharacter && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
            for (std::size_t i = start; i < pos; ++i) result[i] = 'x';
        }
    }
    return result;
}

Pcre2Pattern::Pcre2Pattern(std::string_view pattern, bool jit, uint32_t matchLimit) {
    const std::string form = Pcre2FormOf(pattern);
    compileContext_ = pcre2_compile_context_create(nullptr);
    // Only LF ends a line, so '$' and '.' treat other line breaks as ordinary characters.
    pcre2_set_newline(compileContext_, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(form.data()), form.size(), PCRE2_UTF, &error,
                          &errorOffset, compileContext_);
    if (!code_) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw std::runtime_error("PCRE2 compile: " + std::string(reinterpret_cast<char*>(message)));
    }
    matchContext_ = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(matchContext_, matchLimit);
    // The depth and heap limits are raised to their maximum, which leaves matchLimit as the only
    // bound the caller chooses.
    pcre2_set_depth_limit(matchContext_, UINT32_MAX);
    pcre2_set_heap_limit(matchContext_, UINT32_MAX);
    if (jit) {
        if (pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) != 0) {
            throw std::runtime_error("PCRE2 JIT compile failed");
        }
        // The JIT stack starts at 32 KiB and may grow to 512 MiB before a match reports
        // PCRE2_ERROR_JIT_STACKLIMIT.
        jitStack_ = pcre2_jit_stack_create(32 * 1024, 512 * 1024 * 1024, nullptr);
        pcre2_jit_stack_assign(matchContext_, nullptr, jitStack_);
    }
    // The match data is sized from the compiled pattern, giving one ovector pair for the whole
    // match plus one per group.
    data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
}

Pcre2Pattern::~Pcre2Pattern() {
    pcre2_match_data_free(data_);
    if (jitStack_) pcre2_jit_stack_free(jitStack_);
    pcre2_match_context_free(matchContext_);
    pcre2_code_free(code_);
    pcre2_compile_context_free(compileContext_);
}

Pcre2Pattern::Outcome Pcre2Pattern::Match(std::string_view subject, std::size_t start, Spans* spans,
                                          bool checkUtf) const {
    // data_ is shared by every call, even through this const method. A second search overwrites
    // the previous ovector, and concurrent searches on one object would share it.
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               start, checkUtf ? 0 : PCRE2_NO_UTF_CHECK, data_, matchContext_);
    if (rc == PCRE2_ERROR_NOMATCH) return Outcome::NoMatch;
    // Every resource limit is reported as LimitReached, so a caller never mistakes an exhausted
    // search for a real "no match".
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
        rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        return Outcome::LimitReached;
    }
    if (rc < 0) throw std::runtime_error("PCRE2 match error " + std::to_string(rc));
    if (spans) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
        const uint32_t count = pcre2_get_ovector_count(data_);
        spans->clear();
        // Every ovector pair is copied, not just the rc pairs that were set. A group that took no
        // part in the match still gets an entry, and spans[i] lines up with group i.
        for (uint32_t i = 0; i < count; ++i)
            spans->emplace_back(ovector[2 * i], ovector[2 * i + 1]);
    }
    return Outcome::Match;
}

bool Pcre2Pattern::AllMatches(std::string_view subject, std::vector<Spans>& matches,
                              bool checkUtf) const {
    matches.clear();
    std::size_t start = 0;
    Spans spans;
    // The <= lets a search start at the very end, so an empty subject is still searched once. For
    // \d on "a1b2", the matches are [1,2) and [3,4), and the search from 4 finds nothing. On a
    // limit, matches keeps what was found before it.
    while (start <= subject.size()) {
        const Outcome outcome = Match(subject, start, &spans, checkUtf);
        if (outcome == Outcome::LimitReached) return false;
        if (outcome == Outcome::NoMatch) break;
        matches.push_back(spans);
        // Neither pattern can match an empty stretch.
        start = spans[0].second;
    }
    return true;
}

}  // namespace QuillopTool::testkit
