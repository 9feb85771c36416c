#include "publish_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "diagnostic_pattern.h"
#include "logger.h"
#include "support/run_tool.h"
#include "support/sample_diagnostics.h"
#include "support/sparse_text.h"

namespace QuillopTool {
namespace {

using testkit::kError;
using testkit::kWarning;

const std::string kFolderLine = "App -> /srv/build/App/bin/Release/net8.0/linux-x64/publish/";

// Runs ListPublishErrors with a Logger whose log file lies in a fresh working
// directory, and gives back what reached the log file and the console.
class ListPublishErrorsTest : public testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override {
        Program::CurrentLogger.reset();
        std::filesystem::current_path(previous_);
    }

    void List(const std::string& output) {
        testing::internal::CaptureStdout();
        Program::CurrentLogger = std::make_unique<Logger>("publish");
        Program::ListPublishErrors(output);
        Program::CurrentLogger.reset();
        console_ = testing::internal::GetCapturedStdout();
        const auto logs = testkit::LogFilesIn(dir_.path());
        ASSERT_EQ(logs.size(), 1u);
        log_ = testkit::ReadFile(logs[0]);
        std::filesystem::remove(logs[0]);
    }

    testkit::TempDir dir_;
    std::filesystem::path previous_;
    std::string log_;
    std::string console_;
};

TEST_F(ListPublishErrorsTest, WritesOneShortLinePerDiagnosticInOutputOrder) {
    struct Case {
        std::string output;
        std::string log;
    };
    const Case cases[] = {
        {kError + "\n", "App.csproj: Error CS1002 on Program.cs(12,5).\n"},
        {kWarning + "\n", "App.csproj: Warning CS0168 on Util.cs(8,13).\n"},
        {"", ""},
        {"Build started\n  Restored /srv/build/App/App.csproj (in 90 ms).\n" + kFolderLine + "\n",
         ""},
        // A diagnostic that occurs twice is listed twice.
        {"x\n" + kWarning + "\n\n" + kError + "\n" + kWarning + "\n" + kFolderLine + "\n",
         "App.csproj: Warning CS0168 on Util.cs(8,13).\n"
         "App.csproj: Error CS1002 on Program.cs(12,5).\n"
         "App.csproj: Warning CS0168 on Util.cs(8,13).\n"},
        {"/(,): error A000: [/.]\n", ".: Error A000 on (,).\n"},
    };
    for (const auto& c : cases) {
        List(c.output);
        EXPECT_EQ(log_, c.log) << c.output;
        // Not a terminal: the console gets the same words and no colour.
        EXPECT_EQ(console_, c.log) << c.output;
    }
}

TEST_F(ListPublishErrorsTest, WritesNothingWithoutALogger) {
    testing::internal::CaptureStdout();
    Program::ListPublishErrors(kError + "\n" + kWarning + "\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(testkit::LogFilesIn(dir_.path()).empty());
}

TEST(PublishOutputTest, ErrorsAreMagentaEverythingElseYellow) {
    struct Case {
        std::string severity;
        ConsoleColor color;
    };
    const Case cases[] = {
        {"Error", ConsoleColor::Magenta}, {"Warning", ConsoleColor::Yellow},
        {"error", ConsoleColor::Yellow},  {"ERROR", ConsoleColor::Yellow},
        {"Error ", ConsoleColor::Yellow},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiagnosticColor(c.severity), c.color) << c.severity;
    }
}

TEST(PublishOutputTest, TakesThePublishFolderFromTheLastNonBlankLine) {
    struct Case {
        std::string output;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {kFolderLine + "\n", "/srv/build/App/bin/Release/net8.0/linux-x64/publish/"},
        {kFolderLine, "/srv/build/App/bin/Release/net8.0/linux-x64/publish/"},
        // Empty and blank lines after the folder line are passed over.
        {kFolderLine + "\n\n   \n", "/srv/build/App/bin/Release/net8.0/linux-x64/publish/"},
        {"Build\n" + kError + "\n" + kFolderLine + "\n\t\n\u00A0\u3000\n",
         "/srv/build/App/bin/Release/net8.0/linux-x64/publish/"},
        // White space around the line changes nothing.
        {" \t" + kFolderLine + " \r\n", "/srv/build/App/bin/Release/net8.0/linux-x64/publish/"},
        // Blanks next to the arrow stay in the parts.
        {"App ->  /srv/x/\n", " /srv/x/"},
        {"App  -> /srv/x\n", "/srv/x"},
        // The cut is left to right without overlap: " -> -> " holds one arrow and a rest.
        {"App -> -> x\n", "-> x"},
        {"App -> /srv/ünï/\n", "/srv/ünï/"},
        // No folder.
        {"", std::nullopt},
        {"\n\n \n\t\r\n", std::nullopt},
        {"App -> /srv/x -> /srv/y\n", std::nullopt},
        {"App->/srv/x\n", std::nullopt},
        {"App => /srv/x\n", std::nullopt},
        {"App -> \n", std::nullopt},
        {"App ->    \n", std::nullopt},
        {" -> /srv/x\n", std::nullopt},
        // The folder line must be the last non-blank one.
        {kFolderLine + "\nBuild succeeded.\n", std::nullopt},
        {kFolderLine + "\n" + kError + "\n", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<std::string> folder = "left over";
        EXPECT_EQ(Program::TryGetPublishFolder(c.output, folder), c.folder.has_value()) << c.output;
        EXPECT_EQ(folder, c.folder) << c.output;
    }
}

// One line of more than INT32_MAX bytes, such as a build that writes without
// line feeds, is trimmed at its far end like any other.
TEST(PublishOutputTest, TakesTheFolderFromALineLongerThanTwoGibibytes) {
    testkit::SparseText sparse;
    if (!sparse.Mapped()) GTEST_SKIP() << "no room for a 2 GiB mapping";
    sparse.PutAtEnd("App -> /srv/out/\u00A0\r");
    std::optional<std::string> folder;
    EXPECT_TRUE(Program::TryGetPublishFolder(sparse.View(), folder));
    EXPECT_EQ(folder, "/srv/out/");
}

}  // namespace
}  // namespace QuillopTool
