#include "publish_stage.h"

#include <memory>
#include <optional>
#include <string>

#include "command_line.h"
#include "connect_guard.h"
#include "errors.h"
#include "line_reader.h"
#include "logger.h"
#include "publish_output.h"
#include "ssh/ssh.h"

namespace QuillopTool {

namespace {

// Neither the connection nor the command is ever torn down by the run: both
// stay reachable here, idle, until the process ends.
ssh::SshClient* keptSshClient = nullptr;
ssh::RemoteCommand* keptCommand = nullptr;

// Echoes each line as it arrives and returns them all, each with "\n". A
// quiet build gets no time limit.
std::string EchoAndCollectOutput(ssh::RemoteCommand& command) {
    LineReader reader(
        [&](char* buffer, std::size_t size) { return command.ReadOutput(buffer, size); });
    std::string output;
    while (std::optional<std::string> line = reader.ReadLine()) {
        output += *line;
        output += '\n';
        Program::Log(*line);
    }
    return output;
}

}  // namespace

std::string RunPublishStage(const Config& config, const ConnectionSettings& settings) {
    if (Program::CurrentLogger) Program::CurrentLogger->StartSection("Publish");
    keptSshClient = new ssh::SshClient(settings);
    ConnectGuarded(*keptSshClient);

    keptCommand = keptSshClient->StartCommand(BuildPublishCommandLine(config)).release();
    std::string output = EchoAndCollectOutput(*keptCommand);
    keptCommand->WaitForEnd();

    std::optional<int> exitStatus = keptCommand->ExitStatus();
    if (exitStatus == 127) Program::ShowError(ErrorCode::DotnetSdkNotInstalled);
    Program::Log("ExitCode: " + (exitStatus ? std::to_string(*exitStatus) : std::string()));

    Program::ListPublishErrors(output);
    std::optional<std::string> publishFolder;
    if (!Program::TryGetPublishFolder(output, publishFolder)) {
        Program::ShowError(ErrorCode::DotnetPublishFailed);
    }
    return *publishFolder;
}

}  // namespace QuillopTool
