// The line reader over random bytes cut into random chunks must give the
// lines of the whole text decoded at once and split at LF, CR and CRLF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "line_reader.h"
#include "text.h"

namespace {

std::vector<std::string> SplitDecoded(std::string_view bytes) {
    std::string text = QuillopTool::DecodeText(bytes);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\r' && text[at] != '\n') continue;
        lines.push_back(text.substr(start, at - start));
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
        start = at + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte seeds the chunk sizes; the rest is the stream.
    unsigned seed = data[0];
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t offset = 0;
    QuillopTool::LineReader reader([&](char* buffer, std::size_t room) -> std::size_t {
        if (offset == bytes.size()) return 0;
        seed = seed * 1103515245u + 12345u;
        std::size_t count =
            std::min<std::size_t>({1 + (seed >> 16) % 9, room, bytes.size() - offset});
        std::memcpy(buffer, bytes.data() + offset, count);
        offset += count;
        return count;
    });
    std::vector<std::string> lines;
    while (auto line = reader.ReadLine()) {
        if (line->find_first_of("\r\n") != std::string::npos) std::abort();
        lines.push_back(std::move(*line));
    }
    if (lines != SplitDecoded(bytes)) std::abort();
    return 0;
}
