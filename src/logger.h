#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "console.h"
#include "posix_file.h"

namespace QuillopTool {

// The run's output sink: every line goes to the console first, then to the
// run's log file, which receives it at once and never holds colour codes.
class Logger {
public:
    // Creates or truncates yyMMdd_HHmmss_<name>.log (local time) in the
    // working directory, and writes at its end; throws std::system_error when
    // it cannot, and when that name holds anything but a regular file (a
    // symbolic link, a named pipe, a socket, a device).
    explicit Logger(std::string_view name);
    // The run's Logger lives until the process ends; every line is in the
    // file already, so nothing is lost whenever that is.
    ~Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // "[name]" in white, after one empty line unless it is the first header.
    void StartSection(std::string_view name);
    // Each writes the text and a line feed; a failed write throws, except that
    // a closed stdout pipe silently drops the console part.
    void WriteLine(std::string_view text);
    void WriteLineColored(std::string_view text, ConsoleColor color);

    const std::string& FileName() const { return fileName_; }

private:
    void WriteToLog(std::string_view line);

    std::string fileName_;
    std::string writeFailure_;     // said when a line cannot be written
    posix::FileDescriptor Writer;  // the log file
    bool IsFirstSection = true;
};

namespace Program {

// The run's Logger: empty until Main creates it, then the same one until
// the process ends.
extern std::unique_ptr<Logger> CurrentLogger;

// A plain line through CurrentLogger; nothing at all while there is none.
void Log(std::string_view text);

}  // namespace Program

}  // namespace QuillopTool
