#include "errors.h"

#include <cstdlib>
#include <string>

#include "console.h"
#include "logger.h"

namespace QuillopTool {

std::string_view Program::GetErrorMessage(int32_t code) {
    switch (static_cast<ErrorCode>(code)) {
        case ErrorCode::MissingFileName:
            return "Error: Missing file name.";
        case ErrorCode::ConfigFileNotExist:
            return "Error: Config file not exist.";
        case ErrorCode::InvalidConfigFile:
            return "Error: Invalid config file.";
        case ErrorCode::LocalFolderNotExist:
            return "Error: Local folder not exist.";
        case ErrorCode::ConnectionTimeout:
            return "Error: Connection timeout.";
        case ErrorCode::CannotConnectToServer:
            return "Error: Cannot connect to server.";
        case ErrorCode::UploadFileFailed:
            return "Error: Upload file failed.";
        case ErrorCode::DotnetPublishFailed:
            return "Error: Dotnet publish failed.";
        case ErrorCode::CannotFindPublishOutputFile:
            return "Error: Cannot find publish output file.";
        case ErrorCode::DotnetSdkNotInstalled:
            return "Error: Dotnet SDK not installed.";
        case ErrorCode::DownloadFileFailed:
            return "Error: Download file failed.";
        case ErrorCode::IoError:
            return "Error: I/O error.";
    }
    return "Error: Unknown.";
}

// _Exit: the run ends here, leaving open files and connections to the
// system, and nothing registered with atexit or static destructors runs. Every
// line is already on the console and in the log.
void Program::ShowError(ErrorCode code, const std::exception* failure) {
    try {
        if (CurrentLogger && failure != nullptr) {
            CurrentLogger->WriteLineColored(std::string("Exception: ") + failure->what(),
                                            ConsoleColor::Red);
        }
        if (CurrentLogger) {
            CurrentLogger->WriteLineColored(GetErrorMessage(static_cast<int32_t>(code)),
                                            ConsoleColor::Red);
        }
    } catch (const std::exception&) {
        // The report itself could not be written; the error code would claim
        // it was, so the run ends like any other failure without a code.
        std::_Exit(kUnguardedFailureStatus);
    }
    std::_Exit(static_cast<int>(code));
}

// Runs before the Logger exists: console only, never coloured.
void Program::ShowUsage(ErrorCode code) {
    try {
        std::string message(GetErrorMessage(static_cast<int32_t>(code)));
        Console::Write(message + "\n");
        Console::Write("\nUsage: Quillop <config_file>\n\n");
    } catch (const std::exception&) {
        // Nothing else could say what went wrong; the exit status still does.
    }
    std::_Exit(static_cast<int>(code));
}

}  // namespace QuillopTool
