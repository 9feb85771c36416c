#include "text.h"

#include <gtest/gtest.h>

#include <string>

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
