/*
 * Tests PutStandIns, which rewrites a JSON text in place. It replaces numbers outside a double's
 * range, and strings with an unpaired surrogate escape, by tokens of the same length, and records
 * each original. PutBack restores one record. StandInTracker hands the number records out as the
 * parser's number events come, by ordinal. The scan stops after the first token the grammar
 * refuses.
 */
#include "json_stand_ins.h"

#include <gtest/gtest.h>

#include <string>

namespace QuillopTool {
namespace {

TEST(JsonStandInsTest, RewritesUpToTheFirstTokenThatTheGrammarRefuses) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // A number is replaced only when it does not round to a finite double. 10^308 stays, but
    // adding a digit to make 10^309 does not. Tiny values that fall to zero, and zero with a huge
    // exponent, stay as they are.
    const std::string k309Digits = "1" + std::string(308, '0');
    // The failing token is still rewritten when it is a number or string, judged by its first
    // character. Nothing after it is touched. In "[1e400 1e400 1e400]" the second number is the
    // failing one, so it changes while the third stays.
    const Case cases[] = {
        // numbers beyond a double, wherever a value may stand
        {"1e400", "0e000"},
        {"-1e400 ", "-0e000 "},
        {R"({"a":1E+400})", R"({"a":0e0000})"},
        {"[-1e400]", "[-0e000]"},
        {"[1,-1e400]", "[1,-0e000]"},
        {"[null,1e400]", "[null,0e000]"},
        {"[ \t\r\n-2.5e309\n]", "[ \t\r\n-0e00000\n]"},
        {"[" + k309Digits + "0]", "[0e" + std::string(308, '0') + "]"},
        // the edges of a double's range
        {"[" + k309Digits + "]", "[" + k309Digits + "]"},
        {"[1.7976931348623157e308]", "[1.7976931348623157e308]"},
        {"[1.797693134862315807e308]", "[1.797693134862315807e308]"},
        {"[1.797693134862315808e308]", "[0e0000000000000000000000]"},
        {"[0.001e311,0.01e311]", "[0.001e311,0e000000]"},
        {"[1e-400,-1e-400,0.01e-311]", "[1e-400,-1e-400,0.01e-311]"},
        {"[0e99999,-0.0e400]", "[0e99999,-0.0e400]"},
        {"[7e7777777777,7e-7777777777]", "[0e0000000000,7e-7777777777]"},
        {"[1e+99999999999999999999,1e-99999999999999999999]",
         "[0e000000000000000000000,1e-99999999999999999999]"},
        // strings with a surrogate without its partner, as names and values
        {R"(["\ud800"])", R"(["\ufffd"])"},
        {R"({"\udc00":1})", R"({"\ufffd":1})"},
        {R"("a\udbff\ud800\udc00\uDFFF")", R"("a\ufffd\ud800\udc00\ufffd")"},
        {R"(["\ud83d\ude00","\ud800\n"])", R"(["\ud83d\ude00","\ufffd\n"])"},
        // where the grammar takes no value, glued to the token before or not:
        // the token that stops the scan keeps the kind of its first character
        {"[1-1e400]", "[1-0e000]"},
        {"[1.5-1e400]", "[1.5-0e000]"},
        {"[1e5-1e400]", "[1e5-0e000]"},
        {"[1 -1e400]", "[1 -0e000]"},
        {"[-0-1e400]", "[-0-0e000]"},
        {"[01e400]", "[00e000]"},
        {"[true1e400]", "[true0e000]"},
        {R"(["a"1e400])", R"(["a"0e000])"},
        {R"(["a" "\ud800"])", R"(["a" "\ufffd"])"},
        {"{1e400:1}", "{0e000:1}"},
        {R"({"a" 1e400})", R"({"a" 0e000})"},
        {R"({"\ud800"})", R"({"\ufffd"})"},
        {"{} -1e400", "{} -0e000"},
        {R"({}"\ud800")", R"({}"\ufffd")"},
        // nothing after that token
        {"[1-1e400,1e400]", "[1-0e000,1e400]"},
        {"[1e400 1e400 1e400]", "[0e000 0e000 1e400]"},
        {R"({"a":"b":"\ud800"})", R"({"a":"b":"\ud800"})"},
        {"[,1e400]", "[,1e400]"},
        {"[1e400}1e400", "[0e000}1e400"},
        {"[1e400,]1e400", "[0e000,]1e400"},
        {"[1e400,1.]1e400", "[0e000,1.]1e400"},
        {"[tru,1e400]", "[tru,1e400]"},
        {"[+1,1e400]", "[+1,1e400]"},
        {R"(["\ud800\x","\ud800"])", R"(["\ud800\x","\ud800"])"},
        {R"(["\ud800\u12","\ud800"])", R"(["\ud800\u12","\ud800"])"},
        {"[\"\\ud800\t\",\"\\ud800\"]", "[\"\\ud800\t\",\"\\ud800\"]"},
        {R"(["\ud800)", R"(["\ud800)"},
    };
    // PutStandIns edits its argument, so each case works on a copy and streams the input when it
    // fails.
    for (const auto& c : cases) {
        std::string text = c.text;
        PutStandIns(text);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

// Ordinals count the names, the values and the numbers in range as the
// parser's events come, so that the reader knows which event is a stand-in.
TEST(JsonStandInsTest, SaysWhereEachStandInIsAndPutsTheTokenBack) {
    const std::string original = R"({"\ud800":[1,"x",-1e400,"y\udc00",2e400]})";
    std::string text = original;
    const StandIns standIns = PutStandIns(text);
    EXPECT_EQ(text, R"({"\ufffd":[1,"x",-0e000,"y\ufffd",0e000]})");

    ASSERT_EQ(standIns.strings.size(), 2u);
    EXPECT_EQ(standIns.strings[0].ordinal, 0u);
    EXPECT_EQ(standIns.strings[0].begin, 1u);
    EXPECT_EQ(standIns.strings[0].original, R"("\ud800")");
    EXPECT_EQ(standIns.strings[1].ordinal, 2u);
    EXPECT_EQ(standIns.strings[1].begin, 24u);
    EXPECT_EQ(standIns.strings[1].original, R"("y\udc00")");
    ASSERT_EQ(standIns.numbers.size(), 2u);
    EXPECT_EQ(standIns.numbers[0].ordinal, 1u);
    EXPECT_EQ(standIns.numbers[0].begin, 17u);
    EXPECT_EQ(standIns.numbers[0].original, "-1e400");
    EXPECT_EQ(standIns.numbers[1].ordinal, 2u);
    EXPECT_EQ(standIns.numbers[1].original, "2e400");

    PutBack(text, standIns.numbers[0]);
    EXPECT_EQ(text, R"({"\ufffd":[1,"x",-1e400,"y\ufffd",0e000]})");
    PutBack(text, standIns.strings[0]);
    PutBack(text, standIns.strings[1]);
    PutBack(text, standIns.numbers[1]);
    EXPECT_EQ(text, original);

    // Next is called once per number event. It returns the record whose ordinal equals the events
    // seen so far, otherwise nullptr. Here the in-range 1 gives nullptr, then come both records,
    // then nullptr once they are used up.
    StandInTracker numbers(standIns.numbers);
    EXPECT_EQ(numbers.Next(), nullptr);
    EXPECT_EQ(numbers.Next(), &standIns.numbers[0]);
    EXPECT_EQ(numbers.Next(), &standIns.numbers[1]);
    EXPECT_EQ(numbers.Next(), nullptr);
}

}  // namespace
}  // namespace QuillopTool
