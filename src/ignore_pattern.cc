#include "ignore_pattern.h"

#include <cstddef>

#include "text.h"

namespace QuillopTool {

// Every character that the pattern names is ASCII, and no byte of a UTF-8
// multi-byte sequence is ASCII, so comparing bytes gives the answers that
// comparing characters would; a path that is not UTF-8 is taken byte by byte.
namespace {

// ".pdb" at the end is the shortest match. A start with fewer bytes after it
// is never tried, which also keeps the scan's look at the two bytes after a
// start inside the path.
constexpr std::size_t kShortestMatch = 4;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// "$": the very end, or just before a line feed that is the last character.
bool IsEnd(std::string_view text, std::size_t pos) {
    return pos == text.size() || (pos + 1 == text.size() && text[pos] == '\n');
}

// [\\/](bin|obj)[\\/](Debug|Release|[Pp]ublish)[\\/] with the first separator
// at pos; each choice is decided by one letter, so nothing is tried twice.
bool FolderBranchAt(std::string_view text, std::size_t pos) {
    std::size_t next = pos + 1;
    std::string_view container = text[next] == 'b' ? "bin" : "obj";
    if (!HasAt(text, next, container)) return false;
    next += container.size();
    if (next >= text.size() || !IsSeparator(text[next])) return false;
    ++next;
    if (next >= text.size()) return false;
    std::string_view folder;
    switch (text[next]) {
        case 'D':
            folder = "Debug";
            break;
        case 'R':
            folder = "Release";
            break;
        case 'P':
        case 'p':
            ++next;
            folder = "ublish";
            break;
        default:
            return false;
    }
    if (!HasAt(text, next, folder)) return false;
    next += folder.size();
    return next < text.size() && IsSeparator(text[next]);
}

// \.user$ or \.pdb$ with the full stop at pos.
bool SuffixBranchAt(std::string_view text, std::size_t pos) {
    std::string_view word = text[pos + 1] == 'u' ? "user" : "pdb";
    return HasAt(text, pos + 1, word) && IsEnd(text, pos + 1 + word.size());
}

// For each byte, which of a candidate's first three characters it can be:
// a full stop or separator, then one of "b", "o", "p", "u", then one of
// "b", "d", "i", "s". Looking the three up together keeps the scan free of
// branches that a path's many slashes would make hard to predict.
constexpr unsigned kFirst = 1;
constexpr unsigned kSecond = 2;
constexpr unsigned kThird = 4;

struct CandidateTable {
    unsigned char roles[256] = {};
    constexpr CandidateTable() {
        for (unsigned char c : std::string_view("./\\")) roles[c] |= kFirst;
        for (unsigned char c : std::string_view("bopu")) roles[c] |= kSecond;
        for (unsigned char c : std::string_view("bdis")) roles[c] |= kThird;
    }
    unsigned operator[](char c) const { return roles[static_cast<unsigned char>(c)]; }
};

constexpr CandidateTable kRoles;

}  // namespace

bool IgnoreFilePattern::IsMatch(std::string_view path) const {
    if (path.size() < kShortestMatch) return false;
    const std::size_t lastStart = path.size() - kShortestMatch;
    for (std::size_t pos = 0; pos <= lastStart;) {
        // A byte that can be none of the three characters rules out the
        // three starts that would need it, as in a Horspool search.
        const unsigned third = kRoles[path[pos + 2]];
        if (third == 0) {
            pos += 3;
            continue;
        }
        const unsigned candidate =
            (kRoles[path[pos]] & kFirst) & (kRoles[path[pos + 1]] >> 1) & (third >> 2);
        if (candidate != 0 &&
            (path[pos] == '.' ? SuffixBranchAt(path, pos) : FolderBranchAt(path, pos))) {
            return true;
        }
        ++pos;
    }
    return false;
}

namespace {

// Constant-initialised, so the one object exists before any other static
// set-up of the program can ask for it.
constexpr IgnoreFilePattern kIgnorePattern;

}  // namespace

const IgnoreFilePattern& Program::CreateIgnoreFileRegex() { return kIgnorePattern; }

const IgnoreFilePattern& Program::IgnoreFileRegex = kIgnorePattern;

}  // namespace QuillopTool
