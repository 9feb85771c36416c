// Placeholder until the console and log output land: plain lines only.
#include "logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace QuillopTool {

Logger::Logger(std::string_view name) : fileName_(std::string(name) + ".log") {
    Writer = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

Logger::~Logger() = default;

void Logger::StartSection(std::string_view name) {
    if (!IsFirstSection) WriteLine("");
    IsFirstSection = false;
    WriteLine("[" + std::string(name) + "]");
}

void Logger::WriteLine(std::string_view text) {
    std::string line = std::string(text) + "\n";
    (void)!::write(1, line.data(), line.size());
    (void)!::write(Writer, line.data(), line.size());
}

void Logger::WriteLineColored(std::string_view text, ConsoleColor) { WriteLine(text); }

}  // namespace QuillopTool
