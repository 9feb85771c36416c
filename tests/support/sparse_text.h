#pragma once

#include <cstddef>
#include <string_view>

namespace QuillopTool::testkit {

// A text longer than INT32_MAX bytes that costs no memory: an anonymous
// mapping of NUL bytes whose pages are only read, except the few that the
// test writes its own bytes into. Positions past 2 GiB can be tested this
// way on a machine that could not hold such a text.
class SparseText {
public:
    static constexpr std::size_t kPastInt32 = (std::size_t{1} << 31) + 4096;

    explicit SparseText(std::size_t size = kPastInt32);
    ~SparseText();
    SparseText(const SparseText&) = delete;
    SparseText& operator=(const SparseText&) = delete;

    // False when the system refused the mapping; the text is then empty.
    bool Mapped() const { return base_ != nullptr; }

    // Writes bytes at offset; returns offset, for building texts in place.
    std::size_t Put(std::size_t offset, std::string_view bytes);
    // Writes bytes so that they end the text; returns where they start.
    std::size_t PutAtEnd(std::string_view bytes) { return Put(size_ - bytes.size(), bytes); }

    std::string_view View() const;

private:
    char* base_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace QuillopTool::testkit
