/*
 * Splits and joins path texts without touching a file system. RemotePathOf builds an uploaded
 * file's remote path from what follows the solution folder's text. RemoteDirectoryPart turns that
 * into a folder with every '/' run reduced to one. RemoteFolderPrefixes cuts the folder into the
 * prefixes to test on the server, outermost first. DotPieceOf reads the same rest as RemotePathOf
 * to find a "." or ".." piece.
 */
#include "paths.h"

#include <algorithm>

#include "text.h"

namespace QuillopTool {

std::string_view LastComponent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// With no '.', rfind gives npos and substr keeps the whole name; "a.tar.gz" gives "a.tar".
std::string_view WithoutExtension(std::string_view name) { return name.substr(0, name.rfind('.')); }

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string_view WithoutTrailingSeparators(std::string_view folder) {
    const std::size_t last = folder.find_last_not_of("/\\");
    // When the text is empty or holds only separators, find_last_not_of gives npos and the result
    // is empty.
    return folder.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

std::string LocalDirectoryPart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    // Steps back over the '/' run that ends at the last slash: "a//b" keeps "a", while "/b" finds
    // nothing before it and gives empty.
    const std::size_t end = path.find_last_not_of('/', slash);
    return std::string(path.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

namespace {

// What follows the solution folder's text in a local path.
std::string_view RestOf(std::string_view localPath, std::string_view solutionFolder) {
    // Clamped so that a local path shorter than the folder text gives an empty rest instead of
    // substr throwing out_of_range.
    return localPath.substr(std::min(solutionFolder.size(), localPath.size()));
}

}  // namespace

std::string RemotePathOf(std::string_view localPath, std::string_view solutionFolder,
                         std::string_view remoteFolder) {
    std::string rest(RestOf(localPath, solutionFolder));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return std::string(remoteFolder) + rest;
}

std::string_view DotPieceOf(std::string_view localPath, std::string_view solutionFolder) {
    const std::string_view rest = RestOf(localPath, solutionFolder);
    // The bound includes rest.size() so that the piece after the last separator is checked; after
    // it, start passes the end and the loop stops.
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t cut = std::min(rest.find_first_of("/\\", start), rest.size());
        const std::string_view piece = rest.substr(start, cut - start);
        if (piece == "." || piece == "..") return piece;
        start = cut + 1;
    }
    return {};
}

std::string RemoteDirectoryPart(std::string_view remotePath) {
    if (remotePath.find('/') == std::string_view::npos) return "";
    const std::string folder = LocalDirectoryPart(remotePath);
    // Only slashes up to the last one: the root.
    if (folder.empty()) return "/";
    std::string reduced;
    for (char c : folder) {
        if (c == '/' && !reduced.empty() && reduced.back() == '/') continue;
        reduced += c;
    }
    return reduced;
}

std::vector<std::string> RemoteFolderPrefixes(std::string_view remotePath) {
    const std::string folder = RemoteDirectoryPart(remotePath);
    std::vector<std::string> prefixes;
    if (IsBlank(folder)) return prefixes;
    std::string prefix;
    std::size_t start = 0;
    // The first piece gets no '/' before it, so "/a/b" gives an empty prefix (left out), then "/a"
    // and "/a/b"; a lone "/" gives just "/".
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
