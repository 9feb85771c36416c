#include "json_stand_ins.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <system_error>

#include "text.h"

namespace QuillopTool {

namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The UTF-16 unit of a \uXXXX escape at pos; none when there is no such escape.
std::optional<unsigned> EscapedUnit(std::string_view text, std::size_t pos) {
    if (!HasAt(text, pos, "\\u") || text.size() - pos < 6) return std::nullopt;
    const char* digits = text.data() + pos + 2;
    unsigned unit = 0;
    const auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
    if (error != std::errc() || end != digits + 4) return std::nullopt;
    return unit;
}

bool IsHighSurrogate(std::optional<unsigned> unit) {
    return unit && *unit >= 0xD800 && *unit <= 0xDBFF;
}
bool IsLowSurrogate(std::optional<unsigned> unit) {
    return unit && *unit >= 0xDC00 && *unit <= 0xDFFF;
}

// The end of the string token that begins with the quote at begin, or npos
// when the parser refuses it for anything but a lone surrogate: a control
// character, an unknown escape or a missing closing quote. lone receives the
// positions of the escapes that leave a surrogate alone.
std::size_t StringEnd(std::string_view text, std::size_t begin, std::vector<std::size_t>& lone) {
    lone.clear();
    for (std::size_t pos = begin + 1; pos < text.size();) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c == '"') return pos + 1;
        if (c < 0x20) return std::string_view::npos;
        if (c != '\\') {
            ++pos;
            continue;
        }
        if (pos + 1 == text.size()) return std::string_view::npos;
        const char escaped = text[pos + 1];
        if (escaped != 'u') {
            if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
                return std::string_view::npos;
            }
            pos += 2;
            continue;
        }
        const std::optional<unsigned> unit = EscapedUnit(text, pos);
        if (!unit) return std::string_view::npos;
        if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(text, pos + 6))) {
            pos += 12;
            continue;
        }
        if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) lone.push_back(pos);
        pos += 6;
    }
    return std::string_view::npos;
}

// The end of the number token at begin by the JSON grammar, or npos when the
// parser refuses it as malformed.
std::size_t NumberEnd(std::string_view text, std::size_t begin) {
    auto digits = [&](std::size_t pos) {
        while (pos < text.size() && IsAsciiDigit(text[pos])) ++pos;
        return pos;
    };
    std::size_t pos = begin;
    if (text[pos] == '-') ++pos;
    if (pos == text.size() || !IsAsciiDigit(text[pos])) return std::string_view::npos;
    pos = text[pos] == '0' ? pos + 1 : digits(pos);
    if (pos < text.size() && text[pos] == '.') {
        const std::size_t end = digits(pos + 1);
        if (end == pos + 1) return std::string_view::npos;
        pos = end;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        std::size_t from = pos + 1;
        if (from < text.size() && (text[from] == '+' || text[from] == '-')) ++from;
        const std::size_t end = digits(from);
        if (end == from) return std::string_view::npos;
        pos = end;
    }
    return pos;
}

// Whether the parser refuses a well-formed number token: only one whose value
// no double can hold.
bool IsTooLarge(std::string_view number) {
    return nlohmann::json::parse(number.begin(), number.end(), nullptr,
                                 /*allow_exceptions=*/false)
        .is_discarded();
}

}  // namespace

// Strings and numbers are found as the parser finds them for as long as the
// text is valid JSON; at the first fault that the parser would stop at
// anyway, nothing further is rewritten.
StandIns PutStandIns(std::string& text) {
    StandIns standIns;
    std::size_t strings = 0;
    std::size_t numbers = 0;
    std::vector<std::size_t> lone;
    for (std::size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        if (c == '"') {
            const std::size_t end = StringEnd(text, pos, lone);
            if (end == std::string_view::npos) break;
            if (!lone.empty()) {
                standIns.strings.push_back({strings, pos, text.substr(pos, end - pos)});
                // An escape of U+FFFD, which is six characters as well.
                for (std::size_t escape : lone) text.replace(escape, 6, "\\ufffd");
            }
            ++strings;
            pos = end;
        } else if (c == '-' || IsAsciiDigit(c)) {
            const std::size_t end = NumberEnd(text, pos);
            if (end == std::string_view::npos) break;
            if (IsTooLarge(std::string_view(text).substr(pos, end - pos))) {
                standIns.numbers.push_back({numbers, pos, text.substr(pos, end - pos)});
                // Zero, ending in exponent digits: what follows a number is
                // never a digit, so the stand-in ends where the token did.
                text.replace(pos + 1, end - pos - 1, "e" + std::string(end - pos - 2, '0'));
                text[pos] = '0';
            }
            ++numbers;
            pos = end;
        } else {
            ++pos;
        }
    }
    return standIns;
}

void PutBack(std::string& text, const StandIn& standIn) {
    text.replace(standIn.begin, standIn.original.size(), standIn.original);
}

const StandIn* StandInTracker::Next() {
    const StandIn* standIn = nullptr;
    if (next_ < standIns_.size() && standIns_[next_].ordinal == count_) {
        standIn = &standIns_[next_++];
    }
    ++count_;
    return standIn;
}

}  // namespace QuillopTool
