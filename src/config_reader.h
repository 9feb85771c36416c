#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config.h"

namespace QuillopTool {

// A configuration file that cannot be read or breaks a file rule. Messages
// give positions and kinds of fault but never quote the file: the password
// may stand anywhere in it, broken or not.
class ConfigFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The fixed binding between the Config record and the file's members.
class Metadata {
public:
    enum class ValueKind { Text, UInt16 };

    // One member: its name in the file (the member's own name), its kind and
    // where it lives in the record, which serves as both getter and setter.
    struct Property {
        std::string_view name;
        ValueKind kind;
        std::optional<std::string> Config::*text = nullptr;
        uint16_t Config::*number = nullptr;
    };

    struct ReadOptions {
        std::size_t maxDepth;  // the top-level object is level 1
        bool allowComments;
    };

    // The one binding of the process, made on first use.
    static const Metadata& Instance();

    // In the record's declaration order.
    std::span<const Property> Properties() const;
    // Exact, case-sensitive comparison; null for a name the record lacks.
    const Property* Find(std::string_view name) const;
    // Port 22, every text member absent.
    Config CreateRecord() const;
    const ReadOptions& Options() const;

private:
    Metadata() = default;
};

// Turns the file's bytes into a record: the byte-order mark picks the
// encoding, then the text must be one JSON object by the file rules. Empty
// when the document is the literal null; throws ConfigFileError otherwise.
std::optional<Config> ReadConfig(std::string_view bytes);

// The whole content of a file; throws ConfigFileError when it cannot be read.
std::string ReadConfigFileBytes(const std::string& path);

}  // namespace QuillopTool
