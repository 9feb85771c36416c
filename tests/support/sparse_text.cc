/*
 * Backs a huge, mostly NUL text with an anonymous read-only mapping, and makes only the pages that
 * Put touches writable, and only for the moment of the copy.
 */
#include "support/sparse_text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace QuillopTool::testkit {

SparseText::SparseText(std::size_t size) {
    // Read-only private pages count against no commit limit until written.
    void* base =
        ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // On failure base_ stays null and size_ stays 0, so View is empty and Put throws.
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    size_ = size;
}

SparseText::~SparseText() {
    if (base_ != nullptr) ::munmap(base_, size_);
}

std::size_t SparseText::Put(std::size_t offset, std::string_view bytes) {
    if (base_ == nullptr || offset > size_ || bytes.size() > size_ - offset) {
        throw std::out_of_range("SparseText::Put outside the text");
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // mprotect needs a page-aligned start: with 4096-byte pages, offset 5000 and 10 bytes give
    // first = 4096 and length = 914, which reaches the last byte written.
    const std::size_t first = offset / page * page;
    const std::size_t length = offset + bytes.size() - first;
    if (::mprotect(base_ + first, length, PROT_READ | PROT_WRITE) != 0) {
        throw std::runtime_error("SparseText::Put cannot write the pages");
    }
    std::memcpy(base_ + offset, bytes.data(), bytes.size());
    ::mprotect(base_ + first, length, PROT_READ);
    return offset;
}

std::string_view SparseText::View() const { return {base_, size_}; }

}  // namespace QuillopTool::testkit
