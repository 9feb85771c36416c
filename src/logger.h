#pragma once

#include <string>
#include <string_view>

namespace QuillopTool {

enum class ConsoleColor { White, Red, Green, Magenta, Yellow };

// The run's output sink: every line goes to the console first, then to the
// run's log file, which receives it at once and never holds colour codes.
class Logger {
public:
    // Creates or truncates yyMMdd_HHmmss_<name>.log in the working directory;
    // throws std::system_error when it cannot.
    explicit Logger(std::string_view name);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void StartSection(std::string_view name);
    void WriteLine(std::string_view text);
    void WriteLineColored(std::string_view text, ConsoleColor color);

    const std::string& FileName() const { return fileName_; }

private:
    int Writer = -1;  // the log file's descriptor; left open until the process ends
    bool IsFirstSection = true;
    std::string fileName_;
};

}  // namespace QuillopTool
