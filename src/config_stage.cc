/*
 * Reads and checks the configuration before any connection is made. RunConfigStage opens the
 * "Config" log section. LoadConfig checks that the path names an existing non-folder and parses
 * its bytes into a record. That record must then yield connection settings and name an existing
 * solution folder. Each failure goes to Program::ShowError with its own error code.
 */
#include "config_stage.h"

#include <sys/stat.h>

#include <optional>

#include "config_reader.h"
#include "errors.h"
#include "logger.h"

namespace QuillopTool {

namespace {

// stat follows symbolic links, so a link counts as what it points to. A
// NUL would cut the path short and name a different file.
std::optional<struct stat> StatusOf(const std::string& path) {
    struct stat status {};
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

bool IsExistingFile(const std::string& path) {
    // A trailing '/' can only name a folder, so such a path is refused without calling stat.
    if (path.ends_with('/')) return false;
    auto status = StatusOf(path);
    return status && !S_ISDIR(status->st_mode);
}

bool IsExistingFolder(const std::optional<std::string>& path) {
    if (!path) return false;
    auto status = StatusOf(*path);
    return status && S_ISDIR(status->st_mode);
}

}  // namespace

Config Program::LoadConfig(const std::string& path) {
    if (!IsExistingFile(path)) ShowError(ErrorCode::ConfigFileNotExist);
    std::optional<Config> config;
    try {
        config = ReadConfig(ReadConfigFileBytes(path));
    } catch (const std::exception& failure) {
        ShowError(ErrorCode::InvalidConfigFile, &failure);
    }
    // A document that is just the literal null parses without throwing but gives no record, so it
    // is reported as an invalid file as well.
    if (!config) ShowError(ErrorCode::InvalidConfigFile);
    return *config;
}

ConfigStageResult RunConfigStage(const std::string& configPath) {
    if (Program::CurrentLogger) Program::CurrentLogger->StartSection("Config");
    Config config = Program::LoadConfig(configPath);
    ConnectionSettings settings;
    try {
        settings = BuildConnectionSettings(config);
    } catch (const std::exception& failure) {
        Program::ShowError(ErrorCode::InvalidConfigFile, &failure);
    }
    if (!IsExistingFolder(config.SolutionFolder)) {
        Program::ShowError(ErrorCode::LocalFolderNotExist);
    }
    Program::Log("Config: Loaded.");
    return {std::move(config), std::move(settings)};
}

}  // namespace QuillopTool
