#include "json_stand_ins.h"

#include <algorithm>
#include <charconv>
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

// Whether a well-formed number token whose digits are not all zero is 1 or
// more in magnitude: the place of its first digit other than 0, counted from
// the point, plus its exponent, is above zero.
bool IsOneOrMore(std::string_view number) {
    if (number.starts_with('-')) number.remove_prefix(1);
    const std::size_t exponentAt = std::min(number.find_first_of("eE"), number.size());
    const std::string_view mantissa = number.substr(0, exponentAt);
    const std::size_t pointAt = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    const long long place = first < pointAt ? static_cast<long long>(pointAt - first)
                                            : -static_cast<long long>(first - pointAt - 1);
    // No text is long enough to hold as many digits as this; beyond it the
    // exponent's sign alone decides.
    constexpr long long kFar = 1LL << 60;
    long long exponent = 0;
    if (exponentAt < number.size()) {
        std::string_view digits = number.substr(exponentAt + 1);
        const bool negative = digits.starts_with('-');
        if (negative || digits.starts_with('+')) digits.remove_prefix(1);
        const std::errc error =
            std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec;
        if (error != std::errc() || exponent > kFar) exponent = kFar;
        if (negative) exponent = -exponent;
    }
    return place + exponent > 0;
}

// Whether the parser refuses a well-formed number token: only one whose value
// no double can hold. from_chars rounds as the parser's strtod does, but says
// the same of a value too close to zero, which the parser takes as zero; the
// two lie hundreds of powers of ten apart on either side of 1.
bool IsTooLarge(std::string_view number) {
    double value = 0;
    const std::errc error = std::from_chars(number.data(), number.data() + number.size(), value).ec;
    return error == std::errc::result_out_of_range && IsOneOrMore(number);
}

// Zero with exponent digits, signed as the token is, so that it begins with
// the same kind of character; it ends in digits that only a digit could
// extend, and a number token is never followed by one. A number beyond a
// double has at least five characters, so there is room for a digit.
std::string NumberStandIn(std::string_view number) {
    std::string standIn = number.starts_with('-') ? "-0e" : "0e";
    standIn.append(number.size() - standIn.size(), '0');
    return standIn;
}

// The length of the literal true, false or null at pos; 0 when there is none.
std::size_t LiteralLength(std::string_view text, std::size_t pos) {
    for (std::string_view literal : {"true", "false", "null"}) {
        if (HasAt(text, pos, literal)) return literal.size();
    }
    return 0;
}

// The JSON grammar, one token at a time: what it takes at each point of the
// text. Each Take says whether the grammar takes the next token there.
class Grammar {
public:
    // A number or a literal.
    bool TakeValue() {
        if (!TakesValue()) return false;
        AfterValue();
        return true;
    }

    // A member name or a value.
    bool TakeString() {
        if (expect_ != Expect::Name && expect_ != Expect::NameOrClose) return TakeValue();
        expect_ = Expect::Colon;
        return true;
    }

    // White space or a structural character; false for any other.
    bool Take(char c) {
        switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                return true;
            case '{':
            case '[':
                return Open(c);
            case '}':
            case ']':
                return Close(c == '}' ? '{' : '[');
            case ':':
                if (expect_ != Expect::Colon) return false;
                expect_ = Expect::Value;
                return true;
            case ',':
                if (expect_ != Expect::CommaOrClose) return false;
                expect_ = open_.back() == '{' ? Expect::Name : Expect::Value;
                return true;
            default:
                return false;
        }
    }

private:
    enum class Expect { Value, ValueOrClose, Name, NameOrClose, Colon, CommaOrClose, Nothing };

    bool TakesValue() const { return expect_ == Expect::Value || expect_ == Expect::ValueOrClose; }

    bool Open(char opening) {
        if (!TakesValue()) return false;
        open_.push_back(opening);
        expect_ = opening == '{' ? Expect::NameOrClose : Expect::ValueOrClose;
        return true;
    }

    bool Close(char opening) {
        const Expect empty = opening == '{' ? Expect::NameOrClose : Expect::ValueOrClose;
        if (open_.empty() || open_.back() != opening) return false;
        if (expect_ != Expect::CommaOrClose && expect_ != empty) return false;
        open_.pop_back();
        AfterValue();
        return true;
    }

    void AfterValue() { expect_ = open_.empty() ? Expect::Nothing : Expect::CommaOrClose; }

    std::vector<char> open_;  // the opening bracket of each container around the point
    Expect expect_ = Expect::Value;
};

}  // namespace

// Why a stand-in changes neither whether the parser accepts the text nor
// where and how it refuses it:
// 1. The scan reads tokens by the JSON grammar and stops after the first one
//    that the grammar does not take where it stands; only that one and those
//    before it may be rewritten. The text before a rewritten token is the
//    beginning of a valid document, so the parser's lexer cuts it into the
//    same tokens as the scan, and the rewritten token begins where the lexer
//    begins one.
// 2. The stand-in is a token of the same kind and length whose first
//    character is of the same kind as the original's: a quote, a '-' or a
//    digit. That kind is all that the lexer looks at to end the token before
//    it (a well-formed number goes on only with a digit, '.', 'e' or 'E'), so
//    the stand-in begins a token too. It also ends where the original did: a
//    string's keeps its quotes and all but the four hex digits of the
//    rewritten escapes; a number's ends in exponent digits, which only a
//    digit would extend, and the original ended before a character that is
//    not a digit (the lexer reads the longest number, as NumberEnd does).
// 3. So, as far as the scan went, the parser meets tokens of the same kinds
//    at the same places in both texts. Whether it takes each depends on its
//    kind alone, except for the two refusals that stand-ins exist to avoid,
//    which concern values that JSON allows. It therefore accepts the
//    rewritten text exactly when the original is valid JSON, and otherwise
//    refuses it at the same token with the same message as the original with
//    every such value in range: {"a":1-1e400} as {"a":1-1e040}, "unexpected
//    number", and a string that the grammar does not take where it stands as
//    "unexpected string", whatever its escapes. A string that is malformed
//    anyway is left as written, and the parser refuses it at the first
//    escape that leaves a surrogate alone, if that comes first.
StandIns PutStandIns(std::string& text) {
    StandIns standIns;
    Grammar grammar;
    std::size_t strings = 0;
    std::size_t numbers = 0;
    std::vector<std::size_t> lone;
    for (std::size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        std::size_t end = pos + 1;
        bool taken = true;
        if (c == '"') {
            end = StringEnd(text, pos, lone);
            if (end == std::string_view::npos) break;
            taken = grammar.TakeString();
            if (!lone.empty()) {
                standIns.strings.push_back({strings, pos, text.substr(pos, end - pos)});
                // An escape of U+FFFD, which is six characters as well.
                for (std::size_t escape : lone) text.replace(escape, 6, "\\ufffd");
            }
            ++strings;
        } else if (c == '-' || IsAsciiDigit(c)) {
            end = NumberEnd(text, pos);
            if (end == std::string_view::npos) break;
            taken = grammar.TakeValue();
            const std::string_view number = std::string_view(text).substr(pos, end - pos);
            if (IsTooLarge(number)) {
                standIns.numbers.push_back({numbers, pos, std::string(number)});
                text.replace(pos, number.size(), NumberStandIn(number));
            }
            ++numbers;
        } else if (const std::size_t length = LiteralLength(text, pos)) {
            end = pos + length;
            taken = grammar.TakeValue();
        } else {
            taken = grammar.Take(c);
        }
        // The parser stops at this token, so what follows stays as written.
        if (!taken) break;
        pos = end;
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
