#include "publish_file_lookup.h"

#include <cstdint>
#include <ctime>
#include <limits>

#include "sftp_client_extension.h"
#include "text.h"

namespace QuillopTool {

namespace {

bool EndsWithDbg(std::string_view name) {
    constexpr std::string_view kSuffix = ".dbg";
    return name.size() >= kSuffix.size() &&
           AsciiLower(name.substr(name.size() - kSuffix.size())) == kSuffix;
}

// A reading of the local clock as a count of seconds: the local date and
// time read as if they were UTC. Comparing these rather than the true UTC
// seconds is what makes a file written in the second pass of the hour that
// repeats when summer time ends count as the older one.
constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

int64_t LocalClockReading(const std::optional<uint32_t>& utcSeconds) {
    if (!utcSeconds) return kNoTime;
    std::time_t time = static_cast<std::time_t>(*utcSeconds);
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr) return kNoTime;
    return static_cast<int64_t>(::timegm(&local));
}

}  // namespace

std::optional<std::string> ChoosePublishFile(const std::vector<ssh::DirectoryEntry>& entries) {
    const ssh::DirectoryEntry* choice = nullptr;
    int64_t choiceTime = kNoTime;
    for (const auto& entry : entries) {
        if (!entry.IsRegularFile || !entry.IsOwnerExecutable) continue;
        if (EndsWithDbg(entry.Name)) continue;
        int64_t time = LocalClockReading(entry.ModificationTime);
        if (choice == nullptr || time > choiceTime) {
            choice = &entry;
            choiceTime = time;
        }
    }
    if (choice == nullptr) return std::nullopt;
    return choice->FullPath;
}

std::optional<std::string> SftpClientExtension::FindPossiblePublishFile(ssh::SftpClient& client,
                                                                        const std::string& folder) {
    if (!client.Exists(folder)) return std::nullopt;
    return ChoosePublishFile(client.ListDirectory(folder));
}

}  // namespace QuillopTool
