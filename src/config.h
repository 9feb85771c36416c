#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace QuillopTool {

// The configuration file's record. Absent and empty text are different
// values: an empty Password is a password, an absent one is not.
struct Config {
    std::optional<std::string> Server;
    uint16_t Port = 22;
    std::optional<std::string> Account;
    std::optional<std::string> Password;
    std::optional<std::string> SolutionFolder;
    std::optional<std::string> RemoteFolder;
    std::optional<std::string> ProjectFile;
    std::optional<std::string> DownloadFolder;
    std::optional<std::string> FileName;
    std::optional<std::string> Publish;

    bool operator==(const Config&) const = default;
};

}  // namespace QuillopTool
