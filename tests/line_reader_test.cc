#include "line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace QuillopTool {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

// Hands out the given chunks one per read, as a network stream would; after
// the last one the stream ends, or with failAtEnd the connection drops.
LineReader::Source Serve(const std::vector<std::string>& chunks, bool failAtEnd = false) {
    return [&chunks, failAtEnd, next = std::size_t{0}, offset = std::size_t{0}](
               char* buffer, std::size_t size) mutable -> std::size_t {
        while (next < chunks.size() && offset == chunks[next].size()) {
            ++next;
            offset = 0;
        }
        if (next == chunks.size()) {
            if (failAtEnd) throw std::runtime_error("connection lost");
            return 0;
        }
        std::size_t count = std::min(size, chunks[next].size() - offset);
        std::memcpy(buffer, chunks[next].data() + offset, count);
        offset += count;
        return count;
    };
}

Lines ReadAll(const std::vector<std::string>& chunks) {
    LineReader reader(Serve(chunks));
    Lines lines;
    while (auto line = reader.ReadLine()) lines.push_back(*line);
    EXPECT_FALSE(reader.ReadLine().has_value()) << "a read after the end yields no line";
    return lines;
}

// Every way to cut the bytes in two, and the bytes one at a time.
std::vector<std::vector<std::string>> Splits(const std::string& bytes) {
    std::vector<std::vector<std::string>> splits;
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        splits.push_back({bytes.substr(0, cut), bytes.substr(cut)});
    }
    std::vector<std::string> single;
    for (char c : bytes) single.push_back(std::string(1, c));
    splits.push_back(single);
    return splits;
}

TEST(LineReaderTest, SplitsLinesWhereverTheChunksAreCut) {
    struct Case {
        std::string bytes;
        Lines lines;
    };
    const Case cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\ntwo", {"one", "two"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\rtwo\r", {"one", "two"}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {"\r\r\n\n", {"", "", ""}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"  Restored /srv/App.csproj\r\n  App -> /srv/publish/\r\n",
         {"  Restored /srv/App.csproj", "  App -> /srv/publish/"}},
        // Byte-order marks of each kind are honoured and dropped.
        {"\xEF\xBB\xBFutf8\nx", {"utf8", "x"}},
        {"\xFE\xFF\x00h\x00i\x00\n\x00!"s, {"hi", "!"}},
        {"\xFF\xFEh\x00i\x00\r\x00\n\x00"s, {"hi"}},
        {"\x00\x00\xFE\xFF\x00\x00\x00h\x00\x00\x00\n"s, {"h"}},
        {"\xFF\xFE\x00\x00h\x00\x00\x00\r\x00\x00\x00"s, {"h"}},
        {"\xEF\xBB\xBF", {}},
        {"\xEF\xBB\xBF\n", {""}},
        // A mark only counts at the very start.
        {"a\xEF\xBB\xBF\n", {"a\uFEFF"}},
        // Prefixes of a mark that never complete are text.
        {"\xEF\xBBz\n", {"\uFFFDz"}},
        {"\xFFok", {"\uFFFDok"}},
        {"\xFF\xFE", {}},  // the UTF-16 little-endian mark with nothing after it
        // Ill-formed UTF-8 becomes U+FFFD; a sequence cut by the end as well.
        {"caf\xC3\xA9 \xC3(\n", {"café \uFFFD("}},
        {"\xE2\x82\xAC\xE2\x82", {"€\uFFFD"}},
        {"\xF0\x9F\x98\x80\n", {"😀"}},
        {"a\x80\x80z", {"a\uFFFD\uFFFDz"}},
    };
    for (const auto& c : cases) {
        for (const auto& chunks : Splits(c.bytes)) {
            std::string where;
            for (const auto& chunk : chunks) where += "[" + std::to_string(chunk.size()) + "]";
            EXPECT_EQ(ReadAll(chunks), c.lines) << "bytes: " << c.bytes << " chunks " << where;
        }
    }
}

// The unfinished line before a dropped connection usually says why it
// dropped: every byte that arrived is handed out, and only then the failure.
TEST(LineReaderTest, HandsOutWhatArrivedBeforeTheSourceFails) {
    struct Case {
        std::string bytes;
        Lines lines;
    };
    const Case cases[] = {
        {"", {}},
        {"whole\nunfinished", {"whole", "unfinished"}},
        {"whole\n", {"whole"}},
        {"cr\r", {"cr"}},
        {"cut \xE2\x82", {"cut \uFFFD"}},
        {"\xEF\xBB", {"\uFFFD"}},  // never became a byte-order mark
        {"\xFF\xFEh\x00i\x00"s, {"hi"}},
    };
    for (const auto& c : cases) {
        for (const auto& chunks : Splits(c.bytes)) {
            LineReader reader(Serve(chunks, true));
            Lines lines;
            std::string failure;
            try {
                while (auto line = reader.ReadLine()) lines.push_back(*line);
            } catch (const std::runtime_error& e) {
                failure = e.what();
            }
            EXPECT_EQ(lines, c.lines) << c.bytes;
            EXPECT_EQ(failure, "connection lost") << c.bytes;
            EXPECT_FALSE(reader.ReadLine().has_value()) << "the failure is thrown once";
        }
    }
}

TEST(LineReaderTest, HandsOutALineBeforeTheNextChunkArrives) {
    // A build that prints a line and then works for minutes: the line must
    // not wait for more output, also when it ends in a bare CR or is shorter
    // than a byte-order mark.
    const std::string cases[] = {"ok\n", "ok\r", "\r", "\n", "ab\r\n"};
    for (const auto& first : cases) {
        int reads = 0;
        LineReader reader([&](char* buffer, std::size_t) -> std::size_t {
            ++reads;
            if (reads > 1) ADD_FAILURE() << "read past the first chunk for " << first;
            std::memcpy(buffer, first.data(), first.size());
            return first.size();
        });
        auto line = reader.ReadLine();
        ASSERT_TRUE(line.has_value()) << first;
        EXPECT_EQ(reads, 1) << first;
    }
}

TEST(LineReaderTest, KeepsAVeryLongLineWhole) {
    std::string big(2 * 1024 * 1024 + 7, 'x');
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < big.size(); at += 4093) chunks.push_back(big.substr(at, 4093));
    chunks.push_back("\r");
    chunks.push_back("\nend");
    EXPECT_EQ(ReadAll(chunks), (Lines{big, "end"}));
}

TEST(LineReaderTest, ManyLinesAcrossManyChunks) {
    std::string bytes;
    Lines expected;
    for (int i = 0; i < 20000; ++i) {
        expected.push_back("line " + std::to_string(i));
        bytes += expected.back() + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    }
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < bytes.size(); at += 1001)
        chunks.push_back(bytes.substr(at, 1001));
    EXPECT_EQ(ReadAll(chunks), expected);
}

}  // namespace
}  // namespace QuillopTool
