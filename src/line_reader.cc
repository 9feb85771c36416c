#include "line_reader.h"

#include <array>
#include <exception>
#include <string_view>
#include <utility>

namespace QuillopTool {

namespace {

constexpr std::size_t kChunkSize = 16384;

// True while more bytes could still turn prefix into a longer byte-order
// mark: FF FE alone may yet become the UTF-32 mark FF FE 00 00.
bool MayGrowIntoMark(std::string_view prefix) {
    using namespace std::string_view_literals;
    constexpr std::array kMarks = {"\xEF\xBB\xBF"sv, "\xFE\xFF"sv, "\xFF\xFE\x00\x00"sv,
                                   "\x00\x00\xFE\xFF"sv};
    for (std::string_view mark : kMarks) {
        if (prefix.size() < mark.size() && mark.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

}  // namespace

LineReader::LineReader(Source source) : source_(std::move(source)) {}

LineReader::~LineReader() = default;

std::optional<std::string> LineReader::ReadLine() {
    for (;;) {
        if (auto line = TakeLine()) return line;
        if (ended_) break;
        ended_ = !ReadChunk();
    }
    if (start_ < text_.size()) {
        std::string last = text_.substr(start_);
        text_.clear();
        start_ = scanned_ = 0;
        return last;
    }
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return std::nullopt;
}

// Returns false at the end of the stream, after flushing what is held back.
bool LineReader::ReadChunk() {
    std::array<char, kChunkSize> buffer;
    std::size_t count = 0;
    try {
        count = source_(buffer.data(), buffer.size());
    } catch (...) {
        // A dropped connection: what arrived before it, above all the
        // unfinished line that usually says why, is handed out first, and
        // the failure only after it.
        failure_ = std::current_exception();
    }
    if (count == 0) {
        Decode({}, true);
        return false;
    }
    Decode({buffer.data(), count}, false);
    return true;
}

void LineReader::Decode(std::string_view bytes, bool flush) {
    std::string first;
    if (!decoder_) {
        prefix_.append(bytes);
        // Output must not wait for a mark that cannot come any more.
        if (!flush && MayGrowIntoMark(prefix_)) return;
        first = std::move(prefix_);
        ByteOrderMark mark = DetectByteOrderMark(first);
        decoder_ = std::make_unique<TextDecoder>(mark.encoding);
        bytes = std::string_view(first).substr(mark.length);
    }
    // Drop handed-out text now and then so a long run of lines stays small.
    if (start_ > 0 && start_ == text_.size()) {
        text_.clear();
        start_ = scanned_ = 0;
    } else if (start_ > kChunkSize) {
        text_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
    }
    decoder_->Decode(bytes, flush, text_);
}

std::optional<std::string> LineReader::TakeLine() {
    if (skipLineFeed_ && start_ < text_.size()) {
        skipLineFeed_ = false;
        if (text_[start_] == '\n') {
            ++start_;
            scanned_ = start_;
        }
    }
    std::size_t end = text_.find_first_of("\r\n", std::max(scanned_, start_));
    if (end == std::string::npos) {
        scanned_ = text_.size();
        return std::nullopt;
    }
    std::string line = text_.substr(start_, end - start_);
    // A CR at the end of what has arrived is a line end already; whether a LF
    // follows is only known later, so that LF is dropped when it comes.
    if (text_[end] == '\r') skipLineFeed_ = true;
    start_ = scanned_ = end + 1;
    return line;
}

}  // namespace QuillopTool
