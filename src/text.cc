#include "text.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace QuillopTool {

namespace {

// ICU's macros index with int32_t, and a text can be longer than that: a
// build's output of several gigabytes. A sequence is at most four bytes, and
// the macros never look further, so each one is given a window of at most
// that many bytes around the position instead of the whole text.
constexpr std::size_t kLongestSequence = 4;

const uint8_t* Bytes(std::string_view text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// Decodes the code point that ends at end, not reaching back before begin,
// and moves end to its start.
char32_t PreviousCodePoint(std::string_view text, std::size_t begin, std::size_t& end) {
    const std::size_t windowStart = end - std::min(end - begin, kLongestSequence);
    auto index = static_cast<int32_t>(end - windowStart);
    UChar32 c;
    U8_PREV_OR_FFFD(Bytes(text) + windowStart, 0, index, c);
    end = windowStart + static_cast<std::size_t>(index);
    return static_cast<char32_t>(c);
}

}  // namespace

char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
    const auto window = static_cast<int32_t>(std::min(text.size() - pos, kLongestSequence));
    int32_t index = 0;
    UChar32 c;
    U8_NEXT_OR_FFFD(Bytes(text) + pos, index, window, c);
    pos += static_cast<std::size_t>(index);
    return static_cast<char32_t>(c);
}

void AppendUtf8(std::string& out, char32_t codePoint) {
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, static_cast<UChar32>(codePoint),
              error);
    if (error) {
        U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), length, 0xFFFD);
    }
    out.append(buffer, static_cast<std::size_t>(length));
}

bool IsWhiteSpace(char32_t codePoint) {
    return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_WHITE_SPACE);
}

bool IsDecimalDigit(char32_t codePoint) {
    return u_charType(static_cast<UChar32>(codePoint)) == U_DECIMAL_DIGIT_NUMBER;
}

bool IsBlank(std::string_view text) { return TrimWhiteSpace(text).empty(); }

bool IsBlank(const std::optional<std::string>& text) { return !text || IsBlank(*text); }

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string_view TrimWhiteSpace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!IsWhiteSpace(NextCodePoint(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t previous = end;
        if (!IsWhiteSpace(PreviousCodePoint(text, begin, previous))) break;
        end = previous;
    }
    return text.substr(begin, end - begin);
}

std::string StringExtension::FirstCharToUpper(std::string_view text) {
    if (text.empty()) return {};
    std::size_t pos = 0;
    char32_t first = NextCodePoint(text, pos);
    // The mapping works on one UTF-16 unit; a character above U+FFFF is two
    // units, and a lone surrogate has no upper-case form, so it stays.
    if (first <= 0xFFFF) first = static_cast<char32_t>(u_toupper(static_cast<UChar32>(first)));
    std::string result;
    result.reserve(text.size() + 3);
    AppendUtf8(result, first);
    result.append(text.substr(pos));
    return result;
}

ByteOrderMark DetectByteOrderMark(std::string_view bytes) {
    auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    using namespace std::string_view_literals;
    if (starts("\xEF\xBB\xBF"sv)) return {TextEncoding::Utf8, 3};
    if (starts("\x00\x00\xFE\xFF"sv)) return {TextEncoding::Utf32BigEndian, 4};
    if (starts("\xFF\xFE\x00\x00"sv)) return {TextEncoding::Utf32LittleEndian, 4};
    if (starts("\xFE\xFF"sv)) return {TextEncoding::Utf16BigEndian, 2};
    if (starts("\xFF\xFE"sv)) return {TextEncoding::Utf16LittleEndian, 2};
    return {};
}

struct TextDecoder::Converter {
    UConverter* handle = nullptr;
    std::vector<UChar> units;
};

namespace {

const char* ConverterName(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8:
            return "UTF-8";
        case TextEncoding::Utf16BigEndian:
            return "UTF-16BE";
        case TextEncoding::Utf16LittleEndian:
            return "UTF-16LE";
        case TextEncoding::Utf32BigEndian:
            return "UTF-32BE";
        case TextEncoding::Utf32LittleEndian:
            return "UTF-32LE";
    }
    return "UTF-8";
}

}  // namespace

TextDecoder::TextDecoder(TextEncoding encoding) : converter_(std::make_unique<Converter>()) {
    UErrorCode status = U_ZERO_ERROR;
    converter_->handle = ucnv_open(ConverterName(encoding), &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("Cannot open text converter: ") + u_errorName(status));
    }
}

TextDecoder::~TextDecoder() { ucnv_close(converter_->handle); }

void TextDecoder::Decode(std::string_view chunk, bool flush, std::string& out) {
    // The units are counted in int32_t, and a chunk can be the whole of a
    // file of any size: it is converted a bounded piece at a time. The
    // converter keeps a sequence cut at a piece's end for the next piece.
    constexpr std::size_t kPieceSize = 65536;
    std::size_t done = 0;
    do {
        const std::string_view piece = chunk.substr(done, kPieceSize);
        done += piece.size();
        DecodePiece(piece, flush && done == chunk.size(), out);
    } while (done < chunk.size());
}

void TextDecoder::DecodePiece(std::string_view piece, bool flush, std::string& out) {
    // Every input byte yields at most one UTF-16 unit, plus what a flushed
    // partial sequence adds.
    auto& units = converter_->units;
    units.resize(piece.size() + 8);
    UChar* target = units.data();
    const char* source = piece.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter_->handle, &target, units.data() + units.size(), &source,
                   piece.data() + piece.size(), nullptr, flush, &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("Cannot decode text: ") + u_errorName(status));
    }
    auto count = static_cast<int32_t>(target - units.data());
    out.reserve(out.size() + static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count;) {
        UChar32 c;
        U16_NEXT(units.data(), i, count, c);
        AppendUtf8(out, U_IS_SURROGATE(c) ? 0xFFFD : static_cast<char32_t>(c));
    }
}

std::string DecodeText(std::string_view bytes) {
    ByteOrderMark mark = DetectByteOrderMark(bytes);
    std::string text;
    TextDecoder decoder(mark.encoding);
    decoder.Decode(bytes.substr(mark.length), true, text);
    return text;
}

}  // namespace QuillopTool
