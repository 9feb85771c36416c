#include "text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sparse_text.h"

namespace QuillopTool {
namespace {

using namespace std::string_literals;

TEST(TextTest, BlankIsEmptyOrOnlyWhiteSpace) {
    struct Case {
        std::string text;
        bool blank;
    };
    const Case cases[] = {
        {"", true},
        {" \t\r\n\v\f", true},
        {"\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000", true},
        {"\u200B", false},  // zero-width space has no White_Space property
        {"\uFEFF", false},
        {" a ", false},
        {"\xFF", false},  // a bad byte reads as U+FFFD, which is not blank
        {" \u3000x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsBlank(c.text), c.blank) << c.text;
    }
    EXPECT_TRUE(IsBlank(std::optional<std::string>{}));
}

TEST(TextTest, TrimRemovesWhiteSpaceAtBothEndsOnly) {
    EXPECT_EQ(TrimWhiteSpace("\u00A0 a b\r\u3000"), "a b");
    EXPECT_EQ(TrimWhiteSpace("   "), "");
    EXPECT_EQ(TrimWhiteSpace("x"), "x");
}

// A build's output can pass 2 GiB; positions beyond INT32_MAX must still
// reach the right bytes. The text is mapped, not held, so this costs no memory.
TEST(TextTest, PositionsPastTwoGibibytes) {
    testkit::SparseText sparse;
    if (!sparse.Mapped()) GTEST_SKIP() << "no room for a 2 GiB mapping";
    sparse.Put(0, "\u00A0 x");
    const std::size_t tail = sparse.PutAtEnd("y\u3000\u00A0\xE2\x82");
    const std::string_view text = sparse.View();
    ASSERT_GT(tail, std::size_t{INT32_MAX});

    struct Step {
        char32_t codePoint;
        std::size_t length;
    };
    const Step steps[] = {{U'y', 1}, {U'\u3000', 3}, {U'\u00A0', 2}, {kReplacementCharacter, 2}};
    std::size_t pos = tail;
    for (const Step& step : steps) {
        const std::size_t before = pos;
        EXPECT_EQ(NextCodePoint(text, pos), step.codePoint) << before - tail;
        EXPECT_EQ(pos, before + step.length) << before - tail;
    }

    // The cut sequence at the end is no white space; cut off, the rest is.
    std::string_view trimmed = TrimWhiteSpace(text);
    EXPECT_EQ(trimmed.data(), text.data() + 3);
    EXPECT_EQ(trimmed.size(), text.size() - 3);
    trimmed = TrimWhiteSpace(text.substr(0, text.size() - 2));
    EXPECT_EQ(trimmed.data(), text.data() + 3);
    EXPECT_EQ(trimmed.size(), tail + 1 - 3);
    EXPECT_FALSE(IsBlank(text));
}

TEST(TextTest, DigitsAreGeneralCategoryNd) {
    EXPECT_TRUE(IsDecimalDigit(U'7'));
    EXPECT_TRUE(IsDecimalDigit(U'\u0661'));
    EXPECT_TRUE(IsDecimalDigit(U'\uFF19'));
    EXPECT_TRUE(IsDecimalDigit(U'\U0001D7CE'));  // mathematical bold zero is Nd too
    EXPECT_FALSE(IsDecimalDigit(U'\u00B2'));     // superscript two is No
    EXPECT_FALSE(IsDecimalDigit(U'a'));
}

TEST(TextTest, FirstCharToUpper) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"e", "E"},
        {"error", "Error"},
        {"warning", "Warning"},
        {"Error", "Error"},
        {"1st", "1st"},
        {"\u00E9t\u00E9", "\u00C9t\u00E9"},
        {"\u00DFx", "\u00DFx"},          // no simple upper-case form
        {"\U00010428x", "\U00010428x"},  // above U+FFFF: two units, left alone
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringExtension::FirstCharToUpper(c.in), c.out) << c.in;
    }
}

TEST(TextTest, DecodeTextHonoursByteOrderMarks) {
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {"ab", "ab"},
        {"\xEF\xBB\xBF"
         "ab",
         "ab"},
        {"\xFE\xFF\x00\x61\x00\xE9"s, "a\u00E9"},
        {"\xFF\xFE\x61\x00\xE9\x00"s, "a\u00E9"},
        {"\x00\x00\xFE\xFF\x00\x00\x00\x61"s, "a"},
        {"\xFF\xFE\x00\x00\x61\x00\x00\x00"s, "a"},
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"a\xE2\x82", "a\uFFFD"},  // truncated sequence at the end
        {"\xFF\xFE\x00\xD8\x61\x00"s,
         "\uFFFD"
         "a"},  // lone surrogate in UTF-16
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeText(c.bytes), c.text);
    }
}

// A chunk is converted a piece at a time; a sequence that a piece's end
// cuts must come out whole.
TEST(TextTest, LongChunksDecodeWhole) {
    struct Case {
        TextEncoding encoding;
        std::size_t nulSize;  // bytes of the character U+0000
        std::string unit;     // one character of several bytes
        std::string text;
    };
    const Case cases[] = {
        {TextEncoding::Utf8, 1, "\xF0\x9F\x98\x80", "\U0001F600"},
        {TextEncoding::Utf8, 1, "\xE2\x82\xAC", "\u20AC"},
        {TextEncoding::Utf16LittleEndian, 2, "\x3D\xD8\x00\xDE"s, "\U0001F600"},
    };
    for (const Case& c : cases) {
        // Leading NULs move the cuts to every place inside a sequence.
        for (std::size_t lead = 0; lead * c.nulSize < c.unit.size(); ++lead) {
            std::string bytes(lead * c.nulSize, '\0');
            std::string expected(lead, '\0');
            while (bytes.size() < 200000) {
                bytes += c.unit;
                expected += c.text;
            }
            TextDecoder decoder(c.encoding);
            std::string out;
            decoder.Decode(bytes, true, out);
            EXPECT_EQ(out, expected) << c.text << " after " << lead;
        }
    }
}

TEST(TextTest, DecoderKeepsSequencesSplitAcrossChunks) {
    TextDecoder decoder(TextEncoding::Utf8);
    std::string out;
    decoder.Decode("a\xE2\x82", false, out);
    decoder.Decode(
        "\xAC"
        "b",
        true, out);
    EXPECT_EQ(out,
              "a\u20AC"
              "b");
}

}  // namespace
}  // namespace QuillopTool
