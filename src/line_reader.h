#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "text.h"

namespace QuillopTool {

// Reads text lines from a byte stream as they arrive. The stream is UTF-8
// unless it starts with a byte-order mark (UTF-8, UTF-16 or UTF-32), which is
// honoured and dropped; ill-formed bytes become U+FFFD. A line ends at LF, CR
// or CRLF, and the end is not part of the line; the text after the last line
// end is one more line.
class LineReader {
public:
    // Fills the buffer with at least one byte, waiting as long as it takes;
    // returns 0 at the end of the stream.
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

    explicit LineReader(Source source);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, waiting until it is complete; none once the stream has
    // ended and nothing is left. When the source throws, the text received
    // before is still handed out, an unfinished last line as a line of its
    // own, and then the read that would come next throws the same failure.
    std::optional<std::string> ReadLine();

private:
    bool ReadChunk();
    void Decode(std::string_view bytes, bool flush);
    std::optional<std::string> TakeLine();

    Source source_;
    std::string prefix_;  // the first bytes, held until the byte-order mark is known
    std::unique_ptr<TextDecoder> decoder_;
    std::string text_;           // decoded, not yet handed out
    std::size_t start_ = 0;      // where the current line begins in text_
    std::size_t scanned_ = 0;    // text_ before this holds no line end of the current line
    bool skipLineFeed_ = false;  // the last line ended in CR: a LF right after belongs to it
    bool ended_ = false;
    std::exception_ptr failure_;  // the source's, thrown once the text is out
};

}  // namespace QuillopTool
