// Reads one configuration per line, written in hexadecimal, and prints the
// reader's verdict on each, one per line: "accept", or "refuse" and the
// reader's message. compare.py puts the same texts to Python's json.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "config_reader.h"

namespace {

std::optional<std::string> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

}  // namespace

int main() {
    std::string line;
    std::size_t number = 0;
    while (std::getline(std::cin, line)) {
        ++number;
        const std::optional<std::string> bytes = FromHex(line);
        if (!bytes) {
            std::cerr << "config_verdicts: line " << number << " is not lower-case hexadecimal\n";
            return 2;
        }
        // Any failure but the reader's own is a fault of the reader: it
        // escapes and ends the driver, which the script reports.
        try {
            QuillopTool::ReadConfig(*bytes);
            std::cout << "accept\n";
        } catch (const QuillopTool::ConfigFileError& failure) {
            std::cout << "refuse " << failure.what() << '\n';
        }
    }
    return 0;
}
