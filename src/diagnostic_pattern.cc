#include "diagnostic_pattern.h"

#include <cstring>

#include "text.h"

namespace QuillopTool {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Run boundaries are ASCII characters, which never occur inside a UTF-8
// multi-byte sequence, so the runs are searched as bytes.
std::size_t FindForward(std::string_view text, std::size_t begin, std::size_t end, char c) {
    if (begin >= end) return kNone;
    const void* found = std::memchr(text.data() + begin, c, end - begin);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : kNone;
}

std::size_t FindBackward(std::string_view text, std::size_t begin, std::size_t end, char c) {
    if (begin >= end) return kNone;
    const void* found = ::memrchr(text.data() + begin, c, end - begin);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : kNone;
}

std::size_t LineEnd(std::string_view text, std::size_t pos) {
    std::size_t end = FindForward(text, pos, text.size(), '\n');
    return end == kNone ? text.size() : end;
}

// Length in bytes of the "\s" character at pos, 0 when there is none.
std::size_t WhiteSpaceAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) return byte == ' ' || (byte >= '\t' && byte <= '\r') ? 1 : 0;
    std::size_t next = pos;
    // Every White_Space character lies below U+FFFF, and an ill-formed
    // sequence decodes as U+FFFD, which is none of them.
    return IsWhiteSpace(NextCodePoint(text, next)) ? next - pos : 0;
}

// Length in bytes of the "\d" character at pos, 0 when there is none.
std::size_t DigitAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) return byte >= '0' && byte <= '9' ? 1 : 0;
    std::size_t next = pos;
    const char32_t c = NextCodePoint(text, next);
    // A UTF-16 engine sees a character above U+FFFF as two surrogates,
    // neither of which is a digit.
    return c <= 0xFFFF && IsDecimalDigit(c) ? next - pos : 0;
}

// Takes up to most "\d" characters from pos; returns how many it took and
// moves pos past them.
std::size_t TakeDigits(std::string_view text, std::size_t& pos, std::size_t most = kNone) {
    std::size_t count = 0;
    for (; count < most; ++count) {
        const std::size_t length = DigitAt(text, pos);
        if (length == 0) break;
        pos += length;
    }
    return count;
}

bool CharAt(std::string_view text, std::size_t pos, char c) {
    return pos < text.size() && text[pos] == c;
}

// \((\d*,\d*)\):\s(error|warning)\s([A-Z]{1,3}\d{3,5}):\s with the "(" at
// open. None of these pieces can give anything back that would help: each
// run stops at a character its successor cannot take. Returns where the
// message starts, or kNone.
std::size_t MatchPositionToMessage(std::string_view text, std::size_t open,
                                   DiagnosticMatch& match) {
    std::size_t pos = open + 1;
    TakeDigits(text, pos);
    if (!CharAt(text, pos, ',')) return kNone;
    ++pos;
    TakeDigits(text, pos);
    if (!CharAt(text, pos, ')')) return kNone;
    match.spans[2] = {open + 1, pos};
    ++pos;
    if (!CharAt(text, pos, ':')) return kNone;
    ++pos;

    std::size_t space = WhiteSpaceAt(text, pos);
    if (space == 0) return kNone;
    pos += space;
    const std::size_t wordStart = pos;
    if (HasAt(text, pos, "error")) {
        pos += 5;
    } else if (HasAt(text, pos, "warning")) {
        pos += 7;
    } else {
        return kNone;
    }
    match.spans[3] = {wordStart, pos};

    space = WhiteSpaceAt(text, pos);
    if (space == 0) return kNone;
    pos += space;
    const std::size_t codeStart = pos;
    std::size_t capitals = 0;
    while (capitals < 3 && pos < text.size() && text[pos] >= 'A' && text[pos] <= 'Z') {
        ++capitals;
        ++pos;
    }
    if (capitals == 0) return kNone;
    if (TakeDigits(text, pos, 5) < 3) return kNone;
    match.spans[4] = {codeStart, pos};
    if (!CharAt(text, pos, ':')) return kNone;
    ++pos;

    space = WhiteSpaceAt(text, pos);
    if (space == 0) return kNone;
    return pos + space;
}

// The tail .*\[.*/(.*\..*)\] within one line. Each run first takes the rest
// of the line and gives back to the last occurrence of what follows it, so
// the successful path ends at the line's last "]", takes the last "." before
// it, the last "/" before that and the last "[" before that. Computed once
// over a stretch of the line, it answers for every start inside it: a later
// start succeeds exactly when it lies at or before that "[".
struct ProjectTail {
    std::size_t lineEnd = kNone;
    std::size_t from = kNone;
    std::size_t open = kNone;
    std::size_t slash = kNone;
    std::size_t close = kNone;

    static ProjectTail Over(std::string_view text, std::size_t from, std::size_t lineEnd) {
        ProjectTail tail;
        tail.lineEnd = lineEnd;
        tail.from = from;
        const std::size_t close = FindBackward(text, from, lineEnd, ']');
        if (close == kNone) return tail;
        const std::size_t dot = FindBackward(text, from, close, '.');
        if (dot == kNone) return tail;
        const std::size_t slash = FindBackward(text, from, dot, '/');
        if (slash == kNone) return tail;
        const std::size_t open = FindBackward(text, from, slash, '[');
        if (open == kNone) return tail;
        tail.open = open;
        tail.slash = slash;
        tail.close = close;
        return tail;
    }

    bool Covers(std::size_t pos, std::size_t end) const { return lineEnd == end && from <= pos; }
    bool MatchesFrom(std::size_t pos) const { return open != kNone && open >= pos; }
};

// One attempt from start, the first character of a stretch that runs to the
// line feed at lineEnd (or the end of the text).
bool MatchAt(std::string_view text, std::size_t start, std::size_t lineEnd,
             DiagnosticMatch& match) {
    // Giving back from the right, group 1 ends at the last "(" from which
    // the rest matches. What follows a "(" does not depend on which "/"
    // group 1 starts after, so every "(" is tried once, and group 1 then
    // starts after the last "/" before it.
    std::size_t open = FindBackward(text, start, lineEnd, '(');
    if (open == kNone) return false;
    const std::size_t firstSlash = FindForward(text, start, open, '/');
    if (firstSlash == kNone) return false;

    ProjectTail lineTail;
    for (; open != kNone; open = FindBackward(text, firstSlash + 1, open, '(')) {
        const std::size_t message = MatchPositionToMessage(text, open, match);
        if (message == kNone) continue;
        // A "\s" that took a line feed carries the rest onto a later line.
        const std::size_t messageLineEnd = message <= lineEnd ? lineEnd : LineEnd(text, message);
        if (!lineTail.Covers(message, messageLineEnd)) {
            lineTail = ProjectTail::Over(text, messageLineEnd == lineEnd ? start : message,
                                         messageLineEnd);
        }
        if (!lineTail.MatchesFrom(message)) continue;

        const std::size_t slash = FindBackward(text, start, open, '/');
        match.spans[0] = {start, lineTail.close + 1};
        match.spans[1] = {slash + 1, open};
        match.spans[5] = {lineTail.slash + 1, lineTail.close};
        return true;
    }
    return false;
}

}  // namespace

std::optional<DiagnosticMatch> DiagnosticPattern::Find(std::string_view text,
                                                       std::size_t from) const {
    DiagnosticMatch match;
    match.text = text;
    std::size_t pos = from;
    while (pos <= text.size() && text.size() - pos >= kShortestMatch) {
        // A line feed cannot start a match, and a start inside a line can
        // only do worse than the line's first character, so one attempt per
        // line is enough.
        while (pos < text.size() && text[pos] == '\n') ++pos;
        if (pos == text.size()) break;
        const std::size_t lineEnd = LineEnd(text, pos);
        if (MatchAt(text, pos, lineEnd, match)) return match;
        pos = lineEnd + 1;
    }
    return std::nullopt;
}

std::vector<DiagnosticMatch> DiagnosticPattern::Matches(std::string_view text) const {
    std::vector<DiagnosticMatch> matches;
    std::size_t pos = 0;
    while (auto match = Find(text, pos)) {
        pos = match->spans[0].end;
        matches.push_back(*match);
    }
    return matches;
}

namespace {

// Constant-initialised, so the one object exists before any other static
// set-up of the program can ask for it.
constexpr DiagnosticPattern kDiagnosticPattern;

}  // namespace

const DiagnosticPattern& Program::CreateFindErrorRegex() { return kDiagnosticPattern; }

const DiagnosticPattern& Program::FindErrorRegex = kDiagnosticPattern;

}  // namespace QuillopTool
