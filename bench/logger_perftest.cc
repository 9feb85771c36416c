// Cost of one logged line: the console write, the log write (one write(2)
// each, no buffer in between) and, for a non-UTF-8 locale, the conversion.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "console.h"
#include "logger.h"

namespace {

const std::string kLine =
    "  Program.cs(12,5): warning CS0168: The variable 'caf\u00E9' is declared but never used";

// Runs the benchmark in a fresh folder with the console on /dev/null, so the
// log file lies on the machine's temporary file system.
class QuietRun {
public:
    QuietRun() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillop-bench-XXXXXX");
        folder_ = ::mkdtemp(pattern.data());
        (void)!::chdir(folder_.c_str());
        savedStdout_ = ::dup(STDOUT_FILENO);
        ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
    }
    ~QuietRun() {
        ::dup2(savedStdout_, STDOUT_FILENO);
        std::filesystem::remove_all(folder_);
    }

private:
    std::filesystem::path folder_;
    int savedStdout_;
};

void BM_LoggerWriteLine(benchmark::State& state) {
    QuietRun quiet;
    QuillopTool::Logger logger("bench");
    for (auto _ : state) logger.WriteLine(kLine);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLine.size() + 1));
}
BENCHMARK(BM_LoggerWriteLine);

void BM_EncodeLine(benchmark::State& state, const char* charset) {
    QuillopTool::ConsoleEncoder encoder(charset);
    for (auto _ : state) benchmark::DoNotOptimize(encoder.Encode(kLine));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_EncodeLine, utf8, "UTF-8");
BENCHMARK_CAPTURE(BM_EncodeLine, latin1, "ISO-8859-1");
BENCHMARK_CAPTURE(BM_EncodeLine, latin9, "ISO-8859-15");

}  // namespace

BENCHMARK_MAIN();
