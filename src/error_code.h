#pragma once

#include <cstdint>

namespace QuillopTool {

// The code is also the exit status; the shell sees its low eight bits.
enum class ErrorCode : int32_t {
    MissingFileName = -1,
    ConfigFileNotExist = -2,
    InvalidConfigFile = -3,
    LocalFolderNotExist = -4,
    ConnectionTimeout = -11,
    CannotConnectToServer = -12,
    UploadFileFailed = -21,
    DotnetPublishFailed = -31,
    CannotFindPublishOutputFile = -32,
    DotnetSdkNotInstalled = -33,
    DownloadFileFailed = -41,
    IoError = -42,
};

// Exit status of a run that ends in a step without an error code.
inline constexpr int kUnguardedFailureStatus = 1;

}  // namespace QuillopTool
