#pragma once

#include <string>
#include <string_view>
#include <vector>

// Paths as texts: cut and joined the way the tool forms them, never resolved
// against a file system. Only '/' separates, except where a function says
// that '\' counts too.
namespace QuillopTool {

// The text after the last '/'; the whole path when it has none.
std::string_view LastComponent(std::string_view path);

// The name before its last '.'; the whole name when it has none.
std::string_view WithoutExtension(std::string_view name);

// The folder, a '/' unless the folder already ends with one, and the name.
std::string JoinPath(std::string_view folder, std::string_view name);

// A configured local folder without the '/' and '\' characters it may end
// in: "out/", "out\" and "out" are the same folder. Empty for "/" alone.
std::string_view WithoutTrailingSeparators(std::string_view folder);

// The local folder that holds a file: everything before the last '/', with
// the '/' run before it dropped. Empty when the path has no '/', or when
// the file lies in the root, which never needs making.
std::string LocalDirectoryPart(std::string_view path);

// The remote path of an uploaded file: the remote folder, then what follows
// the solution folder's text in the local path, every '\' of that rest
// turned into '/'. Nothing is put in between: "src" + "app" gives
// "app/lib/b.cs", "src/" + "app" gives "applib/b.cs".
std::string RemotePathOf(std::string_view localPath, std::string_view solutionFolder,
                         std::string_view remoteFolder);

// The piece "." or ".." that the rest of a local path after the solution
// folder's text holds once every '\' reads as '/'; empty when it holds none.
// The walk never hands out such a name itself, so only a name with '\' in
// it (a checkout made elsewhere) can hold one.
std::string_view DotPieceOf(std::string_view localPath, std::string_view solutionFolder);

// The remote folder that holds a file, as the text whose prefixes are tested
// on the server: the local rule, but a lone root '/' stays and every run of
// '/' is reduced to one, so that a remote folder written with a trailing '/'
// (app/ + /lib) costs no second test of a folder. A run of '\' in the
// remote folder itself is left, and RemoteFolderPrefixes cuts at each '\',
// so a folder can still be tested under two names: a\\b gives the prefixes
// a, a/ and a//b.
std::string RemoteDirectoryPart(std::string_view remotePath);

// The folders to make sure of for a remote file, outermost first: the
// directory part split at every '/' and '\', each prefix of the pieces joined
// with '/', empty prefixes left out. Nothing when the directory part is blank.
std::vector<std::string> RemoteFolderPrefixes(std::string_view remotePath);

}  // namespace QuillopTool
