#include "program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "config_stage.h"
#include "console.h"
#include "download_stage.h"
#include "errors.h"
#include "logger.h"
#include "paths.h"
#include "publish_stage.h"
#include "ssh/ssh.h"
#include "text.h"
#include "upload_stage.h"

namespace QuillopTool {

namespace {

// The configuration file's name without its folder and its last extension;
// '\' is an ordinary character on Linux.
std::string LogNameOf(const std::string& configPath) {
    return std::string(WithoutExtension(LastComponent(configPath)));
}

// A standard descriptor that the caller closed would go to the next file
// opened, the log file among them, and every console line would land in the
// log a second time. On /dev/null the console part is dropped instead, as it
// is for a reader that has gone away.
void KeepStandardDescriptorsTaken() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is fd itself.
        int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

// The connections stay open until the process ends; keeping them reachable
// here means nothing tears them down on the way out.
ssh::SftpClient* keptSftpClient = nullptr;

}  // namespace

int Program::Main(std::span<const std::string> args) {
    // A server that drops the connection must show up as a failed operation,
    // and a closed stdout pipe must not end the run. Likewise a downloaded
    // file that grows past the process's size limit must show up as a failed
    // write (EFBIG).
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    KeepStandardDescriptorsTaken();

    if (args.empty() || IsBlank(args[0])) ShowUsage(ErrorCode::MissingFileName);
    const std::string& configPath = args[0];

    CurrentLogger = std::make_unique<Logger>(LogNameOf(configPath));

    auto [config, settings] = RunConfigStage(configPath);
    keptSftpClient = RunUploadStage(config, settings).release();
    std::string publishFolder = RunPublishStage(config, settings);
    std::string remoteFile = RunLookup(*keptSftpClient, publishFolder);
    RunDownloadStage(config, *keptSftpClient, remoteFile);

    CurrentLogger->WriteLineColored("Done.", ConsoleColor::Green);
    return 0;
}

int Program::EndUnguarded(const std::exception& failure) {
    std::string line = std::string("Exception: ") + failure.what();
    try {
        if (CurrentLogger) {
            CurrentLogger->WriteLineColored(line, ConsoleColor::Red);
        } else {
            Console::Write(line + '\n');
        }
    } catch (const std::exception&) {
        // The output itself is what failed; the exit status still tells.
    }
    return kUnguardedFailureStatus;
}

}  // namespace QuillopTool
