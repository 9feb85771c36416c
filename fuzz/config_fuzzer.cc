// Every input must end as a record, as the null document, or as a
// ConfigFileError; any other exception or a crash is a fault.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config_reader.h"
#include "text.h"

namespace {

using QuillopTool::Config;

// The record's text comes from decoded input, so it must be well-formed
// UTF-8: a replacement character only where the bytes spell one.
bool IsWellFormed(const std::optional<std::string>& text) {
    if (!text) return true;
    std::string_view view = *text;
    for (std::size_t pos = 0; pos < view.size();) {
        std::size_t start = pos;
        if (QuillopTool::NextCodePoint(view, pos) == QuillopTool::kReplacementCharacter &&
            view.substr(start, pos - start) != "\xEF\xBF\xBD") {
            return false;
        }
    }
    return true;
}

// Messages are made of our own words and numbers, never of the input.
bool IsPlainMessage(std::string_view message) {
    for (char c : message) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return !message.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        std::optional<Config> record = QuillopTool::ReadConfig(bytes);
        if (record) {
            for (const auto* text :
                 {&record->Server, &record->Account, &record->Password, &record->SolutionFolder,
                  &record->RemoteFolder, &record->ProjectFile, &record->DownloadFolder,
                  &record->FileName, &record->Publish}) {
                if (!IsWellFormed(*text)) __builtin_trap();
            }
        }
    } catch (const QuillopTool::ConfigFileError& failure) {
        if (!IsPlainMessage(failure.what())) __builtin_trap();
    }
    return 0;
}
