#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ssh/ssh.h"

namespace QuillopTool {

// The entry to download from a publish folder's listing: the newest regular
// file that its owner may execute and whose name does not end in ".dbg" (any
// letter case). Times are compared as local clock readings; on equal times
// the entry listed first stays, and an entry without a time is older than
// any with one. Returns its full path, or none.
std::optional<std::string> ChoosePublishFile(const std::vector<ssh::DirectoryEntry>& entries);

}  // namespace QuillopTool
