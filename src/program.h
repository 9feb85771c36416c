#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error_code.h"

namespace QuillopTool {

class Logger;
struct Config;
class IgnoreFilePattern;
class DiagnosticPattern;
struct FileWalkOptions;

// The tool's static operations around the one entry routine. Each concern
// defines its members in its own source file.
class Program {
public:
    Program() = delete;

    static int Main(std::span<const std::string> args);

    // Connection time-out for every wait while a connection is made.
    static constexpr std::chrono::milliseconds ConnectTimeout{3000};

    static const FileWalkOptions& FileEnumerationOptions;
    static const IgnoreFilePattern& IgnoreFileRegex;
    static const DiagnosticPattern& FindErrorRegex;
    static std::unique_ptr<Logger> CurrentLogger;

    static const IgnoreFilePattern& CreateIgnoreFileRegex();
    static const DiagnosticPattern& CreateFindErrorRegex();

    // Reads the configuration file; ends the process with -2 or -3 on failure.
    static Config LoadConfig(const std::string& path);

    static void ListPublishErrors(std::string_view output);
    static bool TryGetPublishFolder(std::string_view output, std::optional<std::string>& folder);

    static std::string_view GetErrorMessage(int32_t code);
    [[noreturn]] static void ShowError(ErrorCode code, const std::exception* failure = nullptr);
    [[noreturn]] static void ShowUsage(ErrorCode code);

    static void Log(std::string_view text);

    // A failure outside every guard: "Exception: " and its message, to the
    // log and console when possible, and the exit status 1, which no error
    // code shares.
    static int EndUnguarded(const std::exception& failure);
};

}  // namespace QuillopTool
