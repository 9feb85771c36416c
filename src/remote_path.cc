/*
 * Maps local upload paths to remote ones and finds the remote folders a file needs. RemotePathOf
 * cuts the solution folder's length from the local path without comparing the text;
 * RemoteFolderPrefixes builds on RemoteDirectoryPart to list each enclosing folder in turn.
 */
#include "remote_path.h"

#include <algorithm>

#include "text.h"

namespace QuillopTool {

std::string RemotePathOf(const std::string& localPath, const std::string& solutionFolder,
                         const std::string& remoteFolder) {
    // A local path shorter than the solution folder leaves an empty rest, so the result is the
    // remote folder alone.
    std::string rest = localPath.substr(std::min(solutionFolder.size(), localPath.size()));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return remoteFolder + rest;
}

std::string RemoteDirectoryPart(const std::string& remotePath) {
    auto last = remotePath.rfind('/');
    if (last == std::string::npos) return "";
    // For "/a//b" the last '/' is at 3 and this finds 'a' at 1, giving "/a".
    auto end = remotePath.find_last_not_of('/', last);
    // Only slashes up to the last one: the root.
    std::string folder = end == std::string::npos ? "/" : remotePath.substr(0, end + 1);
    std::string reduced;
    for (char c : folder) {
        if (c == '/' && !reduced.empty() && reduced.back() == '/') continue;
        reduced += c;
    }
    return reduced;
}

std::vector<std::string> RemoteFolderPrefixes(const std::string& remotePath) {
    const std::string folder = RemoteDirectoryPart(remotePath);
    std::vector<std::string> prefixes;
    if (IsBlank(folder)) return prefixes;
    std::string prefix;
    std::size_t start = 0;
    // "/a/b/c.txt" gives "/a" and "/a/b"; the empty first piece adds nothing.
    for (bool first = true;; first = false) {
        std::size_t cut = folder.find_first_of("/\\", start);
        if (!first) prefix += '/';
        prefix += folder.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        if (!prefix.empty()) prefixes.push_back(prefix);
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    return prefixes;
}

}  // namespace QuillopTool
