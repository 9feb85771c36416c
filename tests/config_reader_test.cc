/*
 * Exercises the configuration reader from its inputs: ReadConfig turns JSON text into a Config
 * record, gives no record for a literal null, and throws ConfigFileError for malformed text or
 * wrong member types. Its messages give the kind of fault and, for grammar faults, a one-based
 * line and column. Helpers build deeply nested texts and re-encode UTF-8 text as UTF-16 or UTF-32
 * with a byte-order mark, so that each encoding can be checked to yield the same record. Further
 * tests check that Metadata binds each JSON name to exactly one Config member, that error messages
 * never echo the file's content, and that ReadConfigFileBytes reports a missing file.
 */
#include "config_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text.h"

namespace QuillopTool {
namespace {

using namespace std::string_literals;

// Puts all openers before all closers, so Nested(2, "[", "]") gives "[[]]". Wrapped in {"a":...},
// the outer object adds one level: 63 arrays reach 64 levels and 64 arrays exceed the limit.
std::string Nested(int levels, std::string_view open, std::string_view close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
}

// Nests objects through one member name with a number at the core, so NestedObjects(2) gives
// {"x":{"x":1}}. This tests the depth limit with objects as well as arrays.
std::string NestedObjects(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"x\":";
    text += "1";
    for (int i = 0; i < levels; ++i) text += "}";
    return text;
}

// Starts from a default-constructed Config and applies one change. A captureless lambda converts
// to this function pointer, so each case states only the members it expects to differ from the
// defaults.
Config With(void (*change)(Config&)) {
    Config config;
    change(config);
    return config;
}

TEST(ConfigReaderTest, AcceptedFilesGiveTheirRecord) {
    struct Case {
        std::string name;
        std::string text;
        Config expected;
    };
    // Each case pairs input text with the whole expected record. A member absent from the text
    // keeps its default, and null resets a text member to absent rather than to an empty string.
    const Case cases[] = {
        {"empty object keeps the defaults", "{}", Config{}},
        {"white space of every allowed kind around the value", " \t\r\n{}\n\r\t ", Config{}},
        {"every member",
         R"({"Server":"build.example","Port":2222,"Account":"dev","Password":"pw",
             "SolutionFolder":"/src/App","RemoteFolder":"work/App","ProjectFile":"App.csproj",
             "DownloadFolder":"out","FileName":"app","Publish":"Linux64"})",
         With([](Config& c) {
             // The member names in the text match these fields one to one, so a reader that
             // swapped two members would fail this case.
             c.Server = "build.example";
             c.Port = 2222;
             c.Account = "dev";
             c.Password = "pw";
             c.SolutionFolder = "/src/App";
             c.RemoteFolder = "work/App";
             c.ProjectFile = "App.csproj";
             c.DownloadFolder = "out";
             c.FileName = "app";
             c.Publish = "Linux64";
         })},
        {"Port 0", R"({"Port":0})", With([](Config& c) { c.Port = 0; })},
        {"Port 65535", R"({"Port":65535})", With([](Config& c) { c.Port = 65535; })},
        {"lower-case names are other members", R"({"port":2222,"server":"h","PASSWORD":"x"})",
         Config{}},
        {"names after their escapes are resolved", R"({"\u0050ort":23,"Serve\u0072":"h"})",
         With([](Config& c) {
             c.Port = 23;
             c.Server = "h";
         })},
        {"an escaped name that only looks alike is another member", R"({"P\u006Frt ":23})",
         Config{}},
        {"the last of repeated members stays", R"({"Port":1,"Server":"a","Port":2,"Server":"b"})",
         With([](Config& c) {
             c.Port = 2;
             c.Server = "b";
         })},
        {"null after a value makes the member absent again", R"({"Password":"x","Password":null})",
         Config{}},
        {"null for every text member", R"({"Server":null,"Account":null,"Publish":null})",
         Config{}},
        {"empty text stays empty, not absent", R"({"Password":"","Account":""})",
         With([](Config& c) {
             c.Password = "";
             c.Account = "";
         })},
        {"escapes in values are resolved",
         R"({"Password":"a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00\u0000"})",
         With([](Config& c) { c.Password = "a\"b\\c/d\b\f\n\r\t\u00e9\U0001F600\0"s; })},
        {"other members are skipped whatever their value",
         R"({"a":[1,-2,3.5e-7,true,false,null,{"Port":"x"}],"b":{"Server":1},"c":"d",
             "e":-0,"f":1e308,"Port":7})",
         With([](Config& c) { c.Port = 7; })},
        {"63 nested arrays in another member reach the limit of 64 levels",
         "{\"a\":" + Nested(63, "[", "]") + "}", Config{}},
        {"63 nested objects in another member", "{\"a\":" + NestedObjects(63) + "}", Config{}},
        {"bad bytes inside a string read as U+FFFD", "{\"Password\":\"a\xFF\xC3(b\xED\xA0\x80\"}",
         With([](Config& c) { c.Password = "a\uFFFD\uFFFD(b\uFFFD\uFFFD\uFFFD"; })},
        {"bad bytes in another member's name or value", "{\"\xFE\":\"\x80\"}", Config{}},
        {"another member's text with a surrogate without its partner",
         R"({"Other":"\ud800","Port":7})", With([](Config& c) { c.Port = 7; })},
        {"a name with a surrogate without its partner is another member",
         R"({"\udc00":"x","Port\udc00":8,"Port":7})", With([](Config& c) { c.Port = 7; })},
        {"another member's number beyond the range of a double", R"({"Other":1e999,"Port":7})",
         With([](Config& c) { c.Port = 7; })},
        {"a negative one right after a comma", R"({"Other":[1,-1e400],"Port":7})",
         With([](Config& c) { c.Port = 7; })},
        {"both, deeper down and mixed with what the parser takes",
         R"({"a":[-1e999,"\ud83d\ude00\udbff\ud800\udc00",{"\ud800":1E+400}],"b":)"
         R"("\uDFFF\ud800\u0041","Password":"\ud83d\ude00"})",
         With([](Config& c) { c.Password = "\U0001F600"; })},
    };
    // ASSERT_NO_THROW stops the test at the first case that throws. The case name is attached so
    // that the failing input can be identified.
    for (const auto& c : cases) {
        std::optional<Config> record;
        ASSERT_NO_THROW(record = ReadConfig(c.text)) << c.name;
        ASSERT_TRUE(record.has_value()) << c.name;
        EXPECT_EQ(*record, c.expected) << c.name;
    }
}

// The record starts out holding a value. A reader that returned without resetting it would
// therefore fail the has_value check instead of passing by chance.
TEST(ConfigReaderTest, TheLiteralNullGivesNoRecord) {
    for (std::string text : {"null", " \r\n\tnull\t\n "}) {
        std::optional<Config> record = Config{};
        ASSERT_NO_THROW(record = ReadConfig(text)) << text;
        EXPECT_FALSE(record.has_value()) << text;
    }
}

TEST(ConfigReaderTest, RuleBreaksFailWithTheirKindAndPlace) {
    struct Case {
        std::string text;
        std::string message;
    };
    // These messages carry no position, unlike the grammar messages, because they concern a
    // member's value or the nesting depth rather than a place in the text.
    const std::string kPort = "Port must be a whole number from 0 to 65535";
    const std::string kObject = "The configuration must be a JSON object";
    const std::string kNesting = "Nesting deeper than 64 levels";
    // The expectations set an order of checks. A number beyond a double's range is refused for
    // Port and Password, but skipped in another member until something misplaced follows it.
    // Sixty-five nested arrays at the top level report kObject, not kNesting. Repeated members
    // fail on the first bad value even when a later one would be valid.
    const Case cases[] = {
        // grammar
        {"", "Invalid JSON at line 1, column 1: unexpected end of input"},
        {" \n\t ", "Invalid JSON at line 2, column 3: unexpected end of input"},
        {"{", "Invalid JSON at line 1, column 2: unexpected end of input"},
        {"{\"a\":1,}", "Invalid JSON at line 1, column 8: unexpected '}'"},
        {"{\n  \"a\": [1,]\n}", "Invalid JSON at line 2, column 11: unexpected ']'"},
        {"{} {}", "Invalid JSON at line 1, column 4: unexpected '{' after the value"},
        {"{}x", "Invalid JSON at line 1, column 3: unexpected character or misspelled literal"},
        {"nul", "Invalid JSON at line 1, column 4: unexpected character or misspelled literal"},
        {"null null", "Invalid JSON at line 1, column 9: unexpected null after the value"},
        {"{\"a\":\"\u00e9\" \"x\"}", "Invalid JSON at line 1, column 12: unexpected string"},
        {"{\"a\":true false}", "Invalid JSON at line 1, column 15: unexpected false"},
        {"{\"a\":[true:]}", "Invalid JSON at line 1, column 11: unexpected ':'"},
        {"// note\n{}",
         "Invalid JSON at line 1, column 1: unexpected character or misspelled literal"},
        {"{/* note */}",
         "Invalid JSON at line 1, column 2: unexpected character or misspelled literal"},
        {"{\"a\":1 // note\n}",
         "Invalid JSON at line 1, column 8: unexpected character or misspelled literal"},
        {"{\"a\" 1}", "Invalid JSON at line 1, column 6: unexpected number"},
        {"{'a':1}", "Invalid JSON at line 1, column 2: unexpected character or misspelled literal"},
        {"{\"a\":01}", "Invalid JSON at line 1, column 7: unexpected number"},
        {"{\"a\":-}", "Invalid JSON at line 1, column 7: malformed number"},
        {"{\"a\":1.}", "Invalid JSON at line 1, column 8: malformed number"},
        {"{\"a\":+1}",
         "Invalid JSON at line 1, column 6: unexpected character or misspelled literal"},
        {"{\"Port\":1e400}", "Invalid JSON at line 1, column 9: number too large"},
        {"{\"Password\":-1e400}", "Invalid JSON at line 1, column 13: number too large"},
        {"1e400", "Invalid JSON at line 1, column 1: number too large"},
        // another member's number is skipped, not what follows it
        {"{\"a\":1e400e5}",
         "Invalid JSON at line 1, column 11: unexpected character or misspelled literal"},
        {"{\"a\":1e400.5}",
         "Invalid JSON at line 1, column 11: unexpected character or misspelled literal"},
        // a number beyond a double, or a string with a surrogate without its
        // partner, where no value may stand is refused as any number or string
        // there, glued to the value before it or not
        {"{\"Other\":1-1e400}", "Invalid JSON at line 1, column 16: unexpected number"},
        {"{\"Other\":1.5-1e400}", "Invalid JSON at line 1, column 18: unexpected number"},
        {"{\"Other\":[2-1e999]}", "Invalid JSON at line 1, column 17: unexpected number"},
        {"{\"Other\":1 -1e400}", "Invalid JSON at line 1, column 17: unexpected number"},
        {"{\"Other\":1e400 1}", "Invalid JSON at line 1, column 16: unexpected number"},
        {R"({"Other":"x""\ud800"})", "Invalid JSON at line 1, column 20: unexpected string"},
        {"{\"a\":\"x", "Invalid JSON at line 1, column 8: string without its closing quote"},
        {"{\"a\":\"x\ny\"}", "Invalid JSON at line 1, column 8: control character in a string"},
        {"{\"a\":\"\\x\"}", "Invalid JSON at line 1, column 8: unknown escape sequence"},
        {"{\"a\":\"\\u12\"}",
         "Invalid JSON at line 1, column 11: \\u escape without four hex digits"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{}",
         "Invalid JSON at line 1, column 1: unexpected byte-order mark"},
        {"\xEF\xBF\xBE{}", "Invalid JSON at line 1, column 1: unexpected character"},
        {"\xFF{}", "Invalid JSON at line 1, column 1: unexpected character"},
        {"{} \x80", "Invalid JSON at line 1, column 4: unexpected character or misspelled literal"},
        {"{\"\u00e9\u00e9\":\xC3}",
         "Invalid JSON at line 1, column 7: unexpected character or misspelled literal"},
        {"{\"a\":1\r\n,\r\n}", "Invalid JSON at line 3, column 1: unexpected '}'"},
        // a surrogate without its partner, in a value that the record takes,
        // or in another member's string that is faulty as well
        {R"({"Password":"\ud800"})",
         "Invalid JSON at line 1, column 20: \\u escape leaves a surrogate without its partner"},
        {R"({"Other":"\ud800","Port":"\ud800"})",
         "Invalid JSON at line 1, column 33: \\u escape leaves a surrogate without its partner"},
        {R"("\ud800")",
         "Invalid JSON at line 1, column 8: \\u escape leaves a surrogate without its partner"},
        {R"({"Other":"\ud800\x"})",
         "Invalid JSON at line 1, column 18: \\u escape leaves a surrogate without its partner"},
        {R"({"Other":"\ud800)",
         "Invalid JSON at line 1, column 17: \\u escape leaves a surrogate without its partner"},
        {R"({"Password":"\udc00x"})",
         "Invalid JSON at line 1, column 19: \\u escape leaves a surrogate without its partner"},
        {R"({"Password":"\ud800\u0041"})",
         "Invalid JSON at line 1, column 25: \\u escape leaves a surrogate without its partner"},
        // the top-level value
        {"[]", kObject},
        {"\"text\"", kObject},
        {"22", kObject},
        {"-1", kObject},
        {"1.5", kObject},
        {"true", kObject},
        {"false", kObject},
        // Port
        {R"({"Port":"22"})", kPort},
        {R"({"Port":null})", kPort},
        {R"({"Port":true})", kPort},
        {R"({"Port":22.0})", kPort},
        {R"({"Port":2.2e1})", kPort},
        {R"({"Port":1e2})", kPort},
        {R"({"Port":-1})", kPort},
        {R"({"Port":-0})", kPort},
        {R"({"Port":65536})", kPort},
        {R"({"Port":18446744073709551616})", kPort},
        {R"({"Port":[22]})", kPort},
        {R"({"Port":{}})", kPort},
        {R"({"Port":"x","Port":22})", kPort},
        {R"({"Port":22,"Port":-22})", kPort},
        // text members
        {R"({"Password":1})", "Password must be a string or null"},
        {R"({"Account":-1})", "Account must be a string or null"},
        {R"({"Server":1.5})", "Server must be a string or null"},
        {R"({"SolutionFolder":false})", "SolutionFolder must be a string or null"},
        {R"({"RemoteFolder":["a"]})", "RemoteFolder must be a string or null"},
        {R"({"Publish":{"a":1}})", "Publish must be a string or null"},
        {R"({"FileName":true,"FileName":"x"})", "FileName must be a string or null"},
        // nesting
        {"{\"a\":" + Nested(64, "[", "]") + "}", kNesting},
        {"{\"a\":" + NestedObjects(64) + "}", kNesting},
        {"{\"Port\":1,\"a\":" + Nested(64, "[", "]") + ",\"Port\":2}", kNesting},
        {Nested(65, "[", "]"), kObject},
        {"{\"a\":" + Nested(200000, "[", "]") + "}", kNesting},
    };
    // A case fails when ReadConfig accepts the text. Any exception other than ConfigFileError
    // escapes the catch and fails the test. Inputs are cut to 80 characters so that the
    // 200000-level text does not flood the output.
    for (const auto& c : cases) {
        try {
            ReadConfig(c.text);
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 80);
        } catch (const ConfigFileError& failure) {
            EXPECT_EQ(failure.what(), c.message) << c.text.substr(0, 80);
        }
    }
}

// A broken file may hold the password anywhere; the message must not give
// any of it back, even when the parser stopped right on it.
TEST(ConfigReaderTest, MessagesNeverQuoteTheFile) {
    // The secret is searched for in two parts, "Pw7" and "Quill". A message that quotes only a
    // fragment of the password near the fault would still be caught.
    const std::string kSecret = "Pw7Quill";
    const std::string texts[] = {
        R"({"Password":"Pw7Quill" "Account":"a"})",
        R"({"Password":"Pw7Quill)",
        "{\"Password\":\"Pw7Quill\n\"}",
        R"({"Password":"Pw7Quill\q"})",
        R"({"Password":"Pw7Quill\ud800"})",
        R"({"Password":Pw7Quill})",
        R"({"Pw7Quill":1,})",
        R"({"Password":"x"} Pw7Quill)",
        R"({"Password":"x"} "Pw7Quill")",
        R"({"Port":7e7777777777, "Password":"Pw7Quill"})",
        R"({"Password":"Pw7Quill", "Port":7e7777777777})",
        R"({"a":"\ud800", "Password":"Pw7Quill\ud800"})",
        R"("Pw7Quill")",
    };
    // Every text here must be refused. Some faults sit inside the password, right after it, or in
    // a later member, so that a parser echoing its current token or the surrounding text would
    // leak it.
    for (const auto& text : texts) {
        try {
            ReadConfig(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ConfigFileError& failure) {
            std::string message = failure.what();
            EXPECT_EQ(message.find("Pw7"), std::string::npos) << message;
            EXPECT_EQ(message.find("Quill"), std::string::npos) << message;
        }
    }
}

// Utf8 is plain text without a mark. Each other form is written with a leading U+FEFF in the named
// encoding and byte order.
enum class Form { Utf8, Utf8Mark, Utf16LeMark, Utf16BeMark, Utf32LeMark, Utf32BeMark };

// Writes the low `bytes` bytes of the unit in the chosen order. For example, 0xFEFF as two
// little-endian bytes has shifts 0 then 8 and gives FF FE; big-endian gives FE FF.
void AppendUnit(std::string& out, uint32_t unit, int bytes, bool bigEndian) {
    for (int i = 0; i < bytes; ++i) {
        int shift = 8 * (bigEndian ? bytes - 1 - i : i);
        out += static_cast<char>((unit >> shift) & 0xFF);
    }
}

// Decodes the UTF-8 input one code point at a time with NextCodePoint and writes each as one unit.
// In UTF-16, code points above U+FFFF become a surrogate pair: U+1F511 minus 0x10000 is 0xF511,
// which splits into 0xD83D and 0xDD11.
std::string Encode(std::string_view utf8, Form form) {
    if (form == Form::Utf8) return std::string(utf8);
    if (form == Form::Utf8Mark) return "\xEF\xBB\xBF" + std::string(utf8);
    bool wide = form == Form::Utf32LeMark || form == Form::Utf32BeMark;
    bool bigEndian = form == Form::Utf16BeMark || form == Form::Utf32BeMark;
    int bytes = wide ? 4 : 2;
    std::string out;
    AppendUnit(out, 0xFEFF, bytes, bigEndian);
    // pos is advanced by NextCodePoint, which is why the loop header has no increment.
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t c = NextCodePoint(utf8, pos);
        if (!wide && c > 0xFFFF) {
            AppendUnit(out, 0xD800 + ((c - 0x10000) >> 10), 2, bigEndian);
            AppendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), 2, bigEndian);
        } else {
            AppendUnit(out, c, bytes, bigEndian);
        }
    }
    return out;
}

// The text mixes CR LF line ends, a two-byte character, a three-byte euro sign, a four-byte key
// emoji and an ideographic space. The last needs a surrogate pair in UTF-16. Publish is null, so
// the expected record leaves it absent.
TEST(ConfigReaderTest, EveryByteOrderMarkGivesTheSameRecord) {
    const std::string text =
        "{\r\n  \"Server\": \"h\u00f6st\",\r\n  \"Port\": 2022,\r\n"
        "  \"Password\": \"\u20ac-\U0001F511-\u3000\",\r\n  \"Publish\": null\r\n}\r\n";
    Config expected;
    expected.Server = "h\u00f6st";
    expected.Port = 2022;
    expected.Password = "\u20ac-\U0001F511-\u3000";
    for (Form form : {Form::Utf8, Form::Utf8Mark, Form::Utf16LeMark, Form::Utf16BeMark,
                      Form::Utf32LeMark, Form::Utf32BeMark}) {
        std::optional<Config> record;
        ASSERT_NO_THROW(record = ReadConfig(Encode(text, form))) << static_cast<int>(form);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(*record, expected) << static_cast<int>(form);
    }
}

TEST(ConfigReaderTest, EncodedFilesFollowTheSameRules) {
    // A null document, a second mark and bad units behave as in UTF-8.
    EXPECT_FALSE(ReadConfig(Encode(" null ", Form::Utf16LeMark)).has_value());
    // Encode adds its own mark, and the text starts with U+FEFF, so the encoded file begins with
    // two marks. That is refused in UTF-16 and UTF-32 just as in UTF-8.
    EXPECT_THROW(ReadConfig(Encode("\uFEFF{}", Form::Utf16BeMark)), ConfigFileError);
    EXPECT_THROW(ReadConfig(Encode("\uFEFF{}", Form::Utf32LeMark)), ConfigFileError);

    // A lone high surrogate is appended as a raw UTF-16 unit. The tail's own mark is dropped with
    // substr(2) because a UTF-16 mark takes two bytes.
    std::string loneSurrogateInString = Encode("{\"Password\":\"a", Form::Utf16LeMark);
    AppendUnit(loneSurrogateInString, 0xD800, 2, false);
    loneSurrogateInString += Encode("b\"}", Form::Utf16LeMark).substr(2);
    // Inside a string, the unpaired unit is expected to read as U+FFFD and the file is accepted,
    // matching the treatment of bad UTF-8 bytes in strings.
    auto record = ReadConfig(loneSurrogateInString);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->Password, "a\uFFFDb");

    // The same kind of unpaired unit after the closing brace is outside any string, so it is a
    // grammar fault that throws.
    std::string loneSurrogateOutside = Encode("{}", Form::Utf16BeMark);
    AppendUnit(loneSurrogateOutside, 0xDC00, 2, true);
    EXPECT_THROW(ReadConfig(loneSurrogateOutside), ConfigFileError);

    // An odd byte at the end of UTF-16 text is an incomplete unit.
    EXPECT_THROW(ReadConfig(Encode("{}", Form::Utf16LeMark) + "x"), ConfigFileError);
}

// Each member's name in the file reaches that member and no other.
TEST(ConfigReaderTest, BindingTiesEachNameToItsMember) {
    // Instance() is expected to return the same object on every call, so the address check guards
    // a single shared instance.
    const Metadata& metadata = Metadata::Instance();
    EXPECT_EQ(&metadata, &Metadata::Instance());
    // Properties() must list the members in this order, and Find must return the entry at the same
    // index.
    const char* const kOrder[] = {"Server",         "Port",         "Account",     "Password",
                                  "SolutionFolder", "RemoteFolder", "ProjectFile", "DownloadFolder",
                                  "FileName",       "Publish"};
    ASSERT_EQ(metadata.Properties().size(), std::size(kOrder));
    for (std::size_t i = 0; i < std::size(kOrder); ++i) {
        const auto& property = metadata.Properties()[i];
        EXPECT_EQ(property.name, kOrder[i]);
        EXPECT_EQ(metadata.Find(kOrder[i]), &property);

        // Each round sets only the one member that the property's pointer-to-member names: a
        // number for UInt16 properties and text otherwise. The name is therefore shown to reach
        // that member and no other.
        Config expected = metadata.CreateRecord();
        std::string value;
        if (property.kind == Metadata::ValueKind::UInt16) {
            expected.*(property.number) = 4321;
            value = "4321";
        } else {
            expected.*(property.text) = "value";
            value = "\"value\"";
        }
        auto record = ReadConfig("{\"" + std::string(kOrder[i]) + "\":" + value + "}");
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(*record, expected) << kOrder[i];
        // The record must differ from the default, so a name that the reader silently ignored
        // could not pass. 4321 is not the default Port of 22.
        EXPECT_NE(*record, Config{}) << kOrder[i];
    }
    // Find matches names exactly, with no case folding or trimming, agreeing with the case where
    // lower-case names are treated as other members.
    EXPECT_EQ(metadata.Find("port"), nullptr);
    EXPECT_EQ(metadata.Find("Port "), nullptr);
    EXPECT_EQ(metadata.Find(""), nullptr);
    EXPECT_EQ(metadata.CreateRecord().Port, 22);
    // These options match the rule-break cases: 64 levels is the depth limit and comments are
    // refused.
    EXPECT_EQ(metadata.Options().maxDepth, 64u);
    EXPECT_FALSE(metadata.Options().allowComments);
}

// A nonexistent directory guarantees that the open fails. The message is expected to join a fixed
// prefix with the system's text for the missing-file error.
TEST(ConfigReaderTest, ReadingAMissingFileFails) {
    try {
        ReadConfigFileBytes("/nonexistent-quillop-dir/app.json");
        ADD_FAILURE() << "read a missing file";
    } catch (const ConfigFileError& failure) {
        EXPECT_STREQ(failure.what(),
                     "Cannot open the configuration file: No such file or directory");
    }
}

}  // namespace
}  // namespace QuillopTool
