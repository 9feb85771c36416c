#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Text inside the tool is UTF-8. These helpers decide character classes on
// code points through ICU, so every caller agrees on what "blank" means.
namespace QuillopTool {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes the code point at pos, which lies inside the text, and advances
// pos past it. An ill-formed sequence yields U+FFFD and advances by its
// maximal subpart, as ICU does.
char32_t NextCodePoint(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t codePoint);

// The Unicode White_Space property: exactly 25 characters.
bool IsWhiteSpace(char32_t codePoint);
// General category Nd.
bool IsDecimalDigit(char32_t codePoint);

// Absent, empty, or made only of White_Space characters.
bool IsBlank(std::string_view text);
bool IsBlank(const std::optional<std::string>& text);
inline bool IsBlank(const std::string& text) { return IsBlank(std::string_view(text)); }
inline bool IsBlank(const char* text) { return IsBlank(std::string_view(text)); }

// Removes White_Space characters at both ends.
std::string_view TrimWhiteSpace(std::string_view text);

// A-Z lowered, every other byte kept: the culture-invariant lowering of
// names that compare without regard to letter case (file suffixes, host
// names).
std::string AsciiLower(std::string_view text);

// Whether word stands in text at pos, byte for byte; false past the end.
inline bool HasAt(std::string_view text, std::size_t pos, std::string_view word) {
    return pos <= text.size() && text.size() - pos >= word.size() &&
           text.compare(pos, word.size(), word) == 0;
}

class StringExtension {
public:
    StringExtension() = delete;
    // The first character through Unicode's simple upper-case mapping,
    // the same on every machine.
    static std::string FirstCharToUpper(std::string_view text);
};

enum class TextEncoding {
    Utf8,
    Utf16BigEndian,
    Utf16LittleEndian,
    Utf32BigEndian,
    Utf32LittleEndian
};

struct ByteOrderMark {
    TextEncoding encoding = TextEncoding::Utf8;
    std::size_t length = 0;  // 0 when the bytes carry no mark
};

// Looks for a UTF-8, UTF-16 or UTF-32 byte-order mark at the start of bytes.
// UTF-32 LE (FF FE 00 00) wins over UTF-16 LE (FF FE) when both fit.
ByteOrderMark DetectByteOrderMark(std::string_view bytes);

// Turns bytes of one encoding into valid UTF-8, chunk by chunk; ill-formed
// input becomes U+FFFD. Keeps partial sequences between chunks.
class TextDecoder {
public:
    explicit TextDecoder(TextEncoding encoding);
    ~TextDecoder();
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    // Appends the UTF-8 text of chunk to out. With flush, a sequence left
    // incomplete at the end becomes U+FFFD.
    void Decode(std::string_view chunk, bool flush, std::string& out);

private:
    void DecodePiece(std::string_view piece, bool flush, std::string& out);

    struct Converter;
    std::unique_ptr<Converter> converter_;
};

// Decodes a whole byte text: honours and drops a byte-order mark, UTF-8 otherwise.
std::string DecodeText(std::string_view bytes);

}  // namespace QuillopTool
