/*
 * Tests three console helpers by their results alone. LocaleCharset chooses a charset from three
 * locale variables. ConsoleEncoder turns UTF-8 text into that charset, or passes it through
 * unchanged. LoadColorSequences builds colour and reset sequences from a terminal description.
 */
#include "console.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace QuillopTool {
namespace {

// The variables are taken in the order given: the first that is set and not blank decides, even
// when it names no charset. Blank includes non-ASCII white space. The charset is the text after
// the first '.', up to an '@' modifier. A '.' after the '@' gives none, and so does a '.' with
// nothing after it.
TEST(ConsoleTest, LocaleCharsetComesFromTheFirstNonBlankVariable) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        std::string charset;
    };
    const Case cases[] = {
        {nullptr, nullptr, "de_DE.ISO-8859-1", "ISO-8859-1"},
        {nullptr, nullptr, "de_DE.ISO-8859-15@euro", "ISO-8859-15"},
        {nullptr, nullptr, "C.ANSI_X3.4-1968", "ANSI_X3.4-1968"},  // a '.' inside the name
        {nullptr, nullptr, "sr_RS@latin", ""},
        {nullptr, nullptr, "sr_RS@latin.x", ""},  // the '.' belongs to the modifier
        {nullptr, nullptr, "C", ""},
        {nullptr, nullptr, "en_US.", ""},
        {"en_US.UTF-8", "ru_RU.KOI8-R", "de_DE.ISO-8859-1", "UTF-8"},
        {nullptr, "ru_RU.KOI8-R", "de_DE.ISO-8859-1", "KOI8-R"},
        {"", "ru_RU.KOI8-R", "de_DE.ISO-8859-1", "KOI8-R"},
        {" \t", "\u3000", "de_DE.ISO-8859-1", "ISO-8859-1"},
        {"C", nullptr, "de_DE.ISO-8859-1", ""},  // set and not blank: it decides
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocaleCharset(c.lcAll, c.lcMessages, c.lang), c.charset)
            << (c.lcAll ? c.lcAll : "-") << "|" << (c.lcMessages ? c.lcMessages : "-") << "|"
            << (c.lang ? c.lang : "-");
    }
}

TEST(ConsoleTest, EncoderConvertsOrPassesThrough) {
    struct Case {
        std::string charset;
        std::string text;
        std::string bytes;
        bool passesThrough;
    };
    // Charset names are matched loosely, as "iso88591" and "utf8" show. A character the charset
    // lacks, or a byte of ill-formed UTF-8, becomes one '?'. UTF-8 names, UTF-16, unknown names
    // and an empty name all pass the text through byte for byte.
    const Case cases[] = {
        {"ISO-8859-1", "caf\u00E9", "caf\xE9", false},
        {"iso88591", "\u20AC", "?", false},  // no euro sign: a visible '?'
        {"ISO-8859-1", "a\u2192b", "a?b", false},
        {"ISO-8859-15", "\u20AC\u00E9", "\xA4\xE9", false},
        {"KOI8-R", "\u041F\u0440\u0438", "\xF0\xD2\xC9", false},
        {"ISO-8859-1", "a\xFFz", "a?z", false},  // ill-formed UTF-8
        {"KOI8-R", "\u00E9", "?", false},
        {"ISO-2022-JP", "\u00E9", "?", false},
        {"ISO-8859-1", "", "", false},
        // Stateful: each text ends back in ASCII.
        {"ISO-2022-JP", "\u65E5\u672C", "\x1b$BF|K\\\x1b(B", false},
        {"UTF-8", "\u20AC\xFF", "\u20AC\xFF", true},
        {"utf8", "\u20AC", "\u20AC", true},
        {"UTF-16", "\u20AC", "\u20AC", true},  // no terminal speaks it
        {"NO-SUCH-CHARSET", "\u20AC", "\u20AC", true},
        {"", "\u20AC", "\u20AC", true},
    };
    for (const auto& c : cases) {
        ConsoleEncoder encoder(c.charset);
        EXPECT_EQ(encoder.PassesThrough(), c.passesThrough) << c.charset;
        EXPECT_EQ(encoder.Encode(c.text), c.bytes) << c.charset << " " << c.text;
    }
}

TEST(ConsoleTest, EncoderHandlesTextLongerThanItsBuffers) {
    std::string text;
    // The input is 20000 two-byte characters, 40000 bytes, and the result must be 20000 single
    // bytes, so the encoder has to loop over its buffers.
    for (int i = 0; i < 20000; ++i) text += "\u00E9";
    EXPECT_EQ(ConsoleEncoder("ISO-8859-1").Encode(text), std::string(20000, '\xE9'));
}

TEST(ConsoleTest, ColorSequencesFollowTheTerminalDescription) {
    const std::string op = "\x1b[39;49m";
    const std::string oc = "\x1b]104\x07";
    struct Case {
        std::string terminalType;
        std::optional<ColorSequences> sequences;
    };
    // Each of the five set entries is the reset sequence followed by one colour sequence. A
    // terminal with no colours gives an empty but present result, while an unknown or empty type
    // gives no result at all.
    const Case cases[] = {
        {"xterm-256color", ColorSequences{{op + "\x1b[97m", op + "\x1b[91m", op + "\x1b[92m",
                                           op + "\x1b[95m", op + "\x1b[93m"},
                                          op}},
        {"xterm", ColorSequences{{op + "\x1b[37m", op + "\x1b[31m", op + "\x1b[32m",
                                  op + "\x1b[35m", op + "\x1b[33m"},
                                 op}},
        {"xterm-direct", ColorSequences{{op + "\x1b[37m", op + "\x1b[31m", op + "\x1b[32m",
                                         op + "\x1b[35m", op + "\x1b[33m"},
                                        op}},
        // No orig_pair: orig_colors restores the defaults instead.
        {"xterm+256color", ColorSequences{{oc + "\x1b[97m", oc + "\x1b[91m", oc + "\x1b[92m",
                                           oc + "\x1b[95m", oc + "\x1b[93m"},
                                          oc}},
        // Eight colours but only the older set_foreground: nothing is set,
        // the reset stays.
        {"mgterm", ColorSequences{{}, "\x1b[x"}},
        {"vt100", ColorSequences{}},
        {"dumb", ColorSequences{}},
        {"no-such-terminal-type", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto sequences = LoadColorSequences(c.terminalType);
        ASSERT_EQ(sequences.has_value(), c.sequences.has_value()) << c.terminalType;
        // When no sequences are expected there is nothing more to compare, so the loop moves on to
        // the next case.
        if (!sequences) continue;
        EXPECT_EQ(sequences->set, c.sequences->set) << c.terminalType;
        EXPECT_EQ(sequences->reset, c.sequences->reset) << c.terminalType;
    }
}

}  // namespace
}  // namespace QuillopTool
