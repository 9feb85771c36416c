#include "download_stage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config.h"

namespace QuillopTool {
namespace {

using Text = std::optional<std::string>;

TEST(DownloadStageTest, FormsTheLocalPathFromFolderAndName) {
    struct Case {
        Text downloadFolder;
        Text fileName;
        std::string remoteFile;
        std::string localPath;
    };
    const Case cases[] = {
        {{}, {}, "/srv/pub/App", "./App"},
        {"", " ", "/srv/pub/App", "./App"},
        {"\t", {}, "/srv/pub/App", "./App"},
        {"out", {}, "/srv/pub/App", "out/App"},
        // Trailing separators of either kind go; nothing else is touched.
        {"out/", {}, "/srv/pub/App", "out/App"},
        {"out//\\\\/", {}, "/srv/pub/App", "out/App"},
        {" out ", {}, "/srv/pub/App", " out /App"},
        {"~/bin", {}, "/srv/pub/App", "~/bin/App"},
        {"$HOME", {}, "/srv/pub/App", "$HOME/App"},
        {"a\\b", {}, "/srv/pub/App", "a\\b/App"},
        // Only separators: the file lands in the root directory.
        {"/", {}, "/srv/pub/App", "/App"},
        {"//\\", {}, "/srv/pub/App", "/App"},
        // A configured name wins over the remote one and may hold folders.
        {"out", "Tool", "/srv/pub/App", "out/Tool"},
        {"out", "sub/dir/Tool", "/srv/pub/App", "out/sub/dir/Tool"},
        {"out", "/Tool", "/srv/pub/App", "out//Tool"},
        {{}, " Tool ", "/srv/pub/App", "./ Tool "},
        // A remote path without '/' is its own name.
        {{}, {}, "App", "./App"},
        {{}, {}, "pub/App.exe", "./App.exe"},
    };
    for (const auto& c : cases) {
        Config config;
        config.DownloadFolder = c.downloadFolder;
        config.FileName = c.fileName;
        EXPECT_EQ(FormLocalPath(config, c.remoteFile), c.localPath)
            << c.downloadFolder.value_or("<absent>") << " | " << c.fileName.value_or("<absent>");
    }
}

}  // namespace
}  // namespace QuillopTool
