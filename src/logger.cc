#include "logger.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace QuillopTool {

namespace {

// yyMMdd_HHmmss from the local clock, in ASCII digits whatever the locale.
std::string LocalTimeStamp() {
    std::time_t now = std::time(nullptr);
    // localtime_r need not look at TZ again by itself.
    ::tzset();
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) {
        throw std::system_error(errno, std::system_category(), "Cannot read the local time");
    }
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d_%02d%02d%02d", local.tm_year % 100,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return stamp;
}

std::string Line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    return line;
}

}  // namespace

std::unique_ptr<Logger> Program::CurrentLogger;

void Program::Log(std::string_view text) {
    if (CurrentLogger) CurrentLogger->WriteLine(text);
}

// Plain open(2) with no lock: other processes may read the log while the
// run goes on, and the mode is 0666 less the umask. The name is predictable,
// so a symbolic link planted under it is refused rather than followed to
// truncate its target, and so is a named pipe, a socket or a device, which
// would take the lines away or hold the run in its open. Two runs of the
// same name that start in the same second share the file; appending puts
// each line whole at the end instead of over the other run's lines at this
// run's own offset.
Logger::Logger(std::string_view name)
    : fileName_(LocalTimeStamp() + "_" + std::string(name) + ".log"),
      writeFailure_("Cannot write to the log file " + fileName_),
      Writer(posix::OpenRegularFile(fileName_, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW,
                                    "Cannot create the log file " + fileName_, 0666)) {}

void Logger::StartSection(std::string_view name) {
    if (IsFirstSection) {
        IsFirstSection = false;
    } else {
        WriteLine("");
    }
    std::string header = "[";
    header.append(name);
    header.push_back(']');
    WriteLineColored(header, ConsoleColor::White);
}

void Logger::WriteLine(std::string_view text) {
    std::string line = Line(text);
    Console::Write(line);
    WriteToLog(line);
}

void Logger::WriteLineColored(std::string_view text, ConsoleColor color) {
    std::string line = Line(text);
    Console::SetForegroundColor(color);
    Console::Write(line);
    WriteToLog(line);
    Console::ResetColor();
}

// One write(2) per line and no buffer of our own, so the file holds every
// line as soon as it is written, even if the process ends abruptly.
void Logger::WriteToLog(std::string_view line) {
    posix::WriteAll(Writer.Get(), line, writeFailure_);
}

}  // namespace QuillopTool
