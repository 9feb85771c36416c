#pragma once

#include <string>
#include <vector>

namespace QuillopTool {

// The remote path of an uploaded file: the remote folder, then what follows
// the solution folder's text in the local path, every '\' of that rest
// turned into '/'. Nothing is put in between: "src" + "app" gives
// "app/lib/b.cs", "src/" + "app" gives "applib/b.cs".
std::string RemotePathOf(const std::string& localPath, const std::string& solutionFolder,
                         const std::string& remoteFolder);

// The folder part of a remote file path: the text before its last '/',
// without the '/' run before that point (a leading '/' stays), every run of
// '/' reduced to one. Empty when the path has no '/'.
std::string RemoteDirectoryPart(const std::string& remotePath);

// The folders to make sure of for a remote file, outermost first: the
// directory part split at every '/' and '\', each prefix of the pieces joined
// with '/', empty prefixes left out. Nothing when the directory part is blank.
std::vector<std::string> RemoteFolderPrefixes(const std::string& remotePath);

}  // namespace QuillopTool
