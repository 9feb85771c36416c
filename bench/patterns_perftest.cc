// Speed of the two hand-written pattern matchers against PCRE2 with JIT
// running the same pattern texts: the diagnostic listing over synthetic
// build logs, over hostile lines without a match, and the ignore test over
// a million paths.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "diagnostic_pattern.h"
#include "ignore_pattern.h"
#include "pcre2_oracle.h"

namespace {

namespace Program = QuillopTool::Program;
using QuillopTool::testkit::Pcre2Pattern;
using QuillopTool::testkit::Spans;

// A binary megabyte of 1,048,576 bytes, the unit for log sizes and for the hostile texts' total
// and longest line.
constexpr std::size_t kMegabyte = 1024 * 1024;

// Both bounds are inclusive, so the index runs from 0 to size() - 1; every caller passes a
// nonempty static list.
std::string Pick(std::mt19937& random, const std::vector<std::string>& words) {
    return words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(random)];
}

// Inclusive on both ends: Between(random, 0, 39) yields one of 40 values.
int Between(std::mt19937& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

std::string ProjectFolder(std::mt19937& random) {
    static const std::vector<std::string> names = {
        "Contoso.Billing", "Contoso.Billing.Api", "Fabrikam.Inventory.Core",
        "Northwind.Shared.Infrastructure", "Tailspin.Reporting.Worker"};
    // The project's name is the last path part, which BuildLog cuts out again with rfind('/').
    return "/home/builder/work/enterprise-platform/src/" + Pick(random, names);
}

std::string SourcePath(std::mt19937& random, const std::string& project) {
    // "Copy (2) of Mapper.cs" puts a space and a "(" into some paths before the diagnostic's own
    // "(line,column)".
    static const std::vector<std::string> folders = {"Services",
                                                     "Controllers",
                                                     "Domain/Entities",
                                                     "Infrastructure/Persistence/Configurations",
                                                     "Features/Orders/Commands/CreateOrder",
                                                     "Common/Behaviours"};
    static const std::vector<std::string> files = {
        "OrderService.cs",        "CustomerController.cs",        "InvoiceLineConfiguration.cs",
        "ValidationBehaviour.cs", "CreateOrderCommandHandler.cs", "Copy (2) of Mapper.cs"};
    return project + "/" + Pick(random, folders) + "/" + Pick(random, files);
}

// A `dotnet publish -v m` log of at least size bytes: restore and copy lines
// with long paths, blank lines, about one diagnostic per 40 lines, and, with
// longLines, as often again a line of one to four kilobytes full of paths.
std::string BuildLog(std::size_t size, bool longLines) {
    // A fixed seed gives the same log on every run, so match counts and timings compare between
    // runs.
    std::mt19937 random(42);
    std::string log;
    // The loop stops only once the size is passed, so the last line runs over; the extra room
    // takes some of that overrun.
    log.reserve(size + 4096);
    while (log.size() < size) {
        const std::string project = ProjectFolder(random);
        const std::string name = project.substr(project.rfind('/') + 1);
        // Forty equal cases: one diagnostic, one long or skipping line, two blank, three restore,
        // two output, one copy message and thirty compile lines.
        switch (Between(random, 0, 39)) {
            // A path, "(line,column)", "error" one time in four and "warning" otherwise, a
            // four-digit CS code, the message and the project file in brackets.
            case 0:
                log +=
                    SourcePath(random, project) + "(" + std::to_string(Between(random, 1, 2000)) +
                    "," + std::to_string(Between(random, 1, 120)) +
                    "): " + (Between(random, 0, 3) == 0 ? "error" : "warning") + " CS" +
                    std::to_string(Between(random, 1000, 9999)) +
                    ": Non-nullable property 'Customer' must contain a non-null value when exiting "
                    "constructor. Consider declaring the property as nullable. [" +
                    project + "/" + name + ".csproj]\n";
                break;
            case 1:
                // Without longLines this case is one short line and draws no further numbers.
                if (!longLines) {
                    log +=
                        "  Skipping target \"CoreCompile\" because all output files are "
                        "up-to-date.\n";
                    break;
                }
                log +=
                    "  Task \"Csc\" CommandLineArguments = /usr/share/dotnet/dotnet exec "
                    "\"/usr/share/dotnet/sdk/8.0.100/Roslyn/bincore/csc.dll\" /noconfig /unsafe- "
                    "/checked- /nowarn:1701,1702,1705 /fullpaths /nostdlib+ /errorreport:prompt "
                    "/warn:8 /define:TRACE;RELEASE;NET;NET8_0 /highentropyva+ /nullable:enable";
                // Between 5 and 40 reference pieces of 113 bytes each, all on one line with no
                // line feed until the loop ends.
                for (int n = Between(random, 5, 40); n > 0; --n) {
                    log +=
                        " /reference:/usr/share/dotnet/packs/Microsoft.NETCore.App.Ref/8.0.0/ref/"
                        "net8.0/"
                        "System.Runtime.InteropServices.dll";
                }
                log += "\n";
                break;
            case 2:
            case 3:
                log += "\n";
                break;
            case 4:
            case 5:
            case 6:
                log += "  Restored " + project + "/" + name + ".csproj (in " +
                       std::to_string(Between(random, 50, 900)) + " ms).\n";
                break;
            case 7:
            case 8:
                log += "  " + name + " -> " + project + "/bin/Release/net8.0/linux-x64/" + name +
                       ".dll\n";
                break;
            case 9:
                // A targets path with a "(5166,5)" position followed by "message" rather than
                // "error" or "warning".
                log +=
                    "/usr/share/dotnet/sdk/8.0.100/"
                    "Microsoft.Common.CurrentVersion.targets(5166,5): "
                    "message : Copying file from \"" +
                    project + "/obj/Release/net8.0/linux-x64/" + name + ".dll\" to \"" + project +
                    "/bin/Release/net8.0/linux-x64/publish/" + name + ".dll\".\n";
                break;
            // Cases 10 to 39, so three lines in four are compile progress lines.
            default:
                log += "  Compiling " + SourcePath(random, project) + " (" +
                       std::to_string(Between(random, 1, 99)) +
                       " of 412) [elapsed 00:00:" + std::to_string(Between(random, 10, 59)) +
                       ".4]\n";
                break;
        }
    }
    return log;
}

// The first megabytes of one log, cut after a line feed.
std::string_view LogOf(std::size_t megabytes, bool longLines) {
    // Each 64 MB log is built once, on the first call; both listing benchmarks call LogOf before
    // their timed loops, so building is never timed.
    static const std::string withLongLines = BuildLog(64 * kMegabyte, true);
    static const std::string withoutLongLines = BuildLog(64 * kMegabyte, false);
    const std::string& log = longLines ? withLongLines : withoutLongLines;
    // The view ends just after the last line feed at or before byte megabytes × kMegabyte - 1; for
    // 8 that is byte 8,388,607, so the view holds only whole lines and at most 8 MB.
    return std::string_view(log).substr(0, log.rfind('\n', megabytes * kMegabyte - 1) + 1);
}

const Pcre2Pattern& DiagnosticOracle() {
    // Compiled once on first use from the same pattern text the hand-written matcher holds, and
    // shared by every PCRE2 run of the listing.
    static const Pcre2Pattern oracle(Program::FindErrorRegex.Text(), true);
    return oracle;
}

const Pcre2Pattern& IgnoreOracle() {
    static const Pcre2Pattern oracle(Program::IgnoreFileRegex.Text(), true);
    return oracle;
}

void BM_DiagnosticListing(benchmark::State& state) {
    const std::string_view log =
        LogOf(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    std::size_t matches = 0;
    for (auto _ : state) {
        // A fresh list each iteration, so building the list is part of the measured cost.
        auto list = Program::FindErrorRegex.Matches(log);
        matches = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
    // The count is the last iteration's; it is the same in every iteration over the same log.
    state.counters["matches"] = static_cast<double>(matches);
}
// Second argument: 1 with the long lines, 0 without.
BENCHMARK(BM_DiagnosticListing)
    ->ArgsProduct({{8, 16, 32, 64}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

void BM_DiagnosticListingPcre2Jit(benchmark::State& state) {
    const std::string_view log =
        LogOf(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    const Pcre2Pattern& oracle = DiagnosticOracle();
    std::vector<Spans> list;
    for (auto _ : state) {
        // A false result means PCRE2 stopped at a limit; the run is then reported as an error
        // rather than a time.
        if (!oracle.AllMatches(log, list, false)) state.SkipWithError("PCRE2 reached a limit");
        benchmark::DoNotOptimize(list.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
    state.counters["matches"] = static_cast<double>(list.size());
    // The hand-written matcher's count is checked after the loop, so the check adds no time.
    if (list.size() != Program::FindErrorRegex.Matches(log).size())
        state.SkipWithError("match counts differ");
}
BENCHMARK(BM_DiagnosticListingPcre2Jit)
    ->ArgsProduct({{8, 16, 32, 64}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// 1 MB of lines of the given length made of "/", "(", "[", "." and a few
// letters, without a match anywhere.
std::string HostileLines(std::size_t lineLength, std::size_t total) {
    std::mt19937 random(7);
    // Ten characters: "/", "(", "[" and "." twice each, "a" and "b" once, so each of those four
    // punctuation marks has a chance of 2 in 10.
    const std::string alphabet = "/([.(/[.ab";
    std::string text;
    text.reserve(total);
    while (text.size() < total) {
        // Each line holds lineLength - 1 characters and its line feed: at 1024 that is exactly
        // 1024 lines in 1 MB, and at kMegabyte one single line.
        for (std::size_t i = 0; i < lineLength - 1 && text.size() < total; ++i) {
            text += alphabet[std::uniform_int_distribution<std::size_t>(
                0, alphabet.size() - 1)(random)];
        }
        text += '\n';
    }
    return text;
}

// Lines in which every "(" opens a position that leads on to a message but
// no project path ever closes: the worst case for the tail's runs.
std::string NearMissLines(std::size_t lineLength, std::size_t total) {
    // A 34-byte piece; with lineLength 1024 the loop adds pieces while i + 34 < 1024, so 30 pieces
    // (1020 bytes) and a line feed make 1021-byte lines.
    const std::string piece = "/src/x(12,5): error CS0001: [/a.b ";
    std::string text;
    text.reserve(total);
    while (text.size() < total) {
        for (std::size_t i = 0; i + piece.size() < lineLength && text.size() < total;
             i += piece.size()) {
            text += piece;
        }
        text += '\n';
    }
    return text;
}

// The caller builds the text in its argument before this runs, so generating it is never timed.
void RunOurs(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto list = Program::FindErrorRegex.Matches(text);
        // These texts are built to hold no diagnostic, so any match means the run is not measuring
        // the no-match case its name gives.
        if (!list.empty()) state.SkipWithError("hostile input matched");
        benchmark::DoNotOptimize(list.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void RunPcre2(benchmark::State& state, const std::string& text) {
    std::vector<Spans> list;
    for (auto _ : state) {
        // The oracle is built on its first call, which lands in this timed loop unless an earlier
        // benchmark already made it.
        if (!DiagnosticOracle().AllMatches(text, list, false))
            state.SkipWithError("PCRE2 reached a limit");
        benchmark::DoNotOptimize(list.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DiagnosticHostile(benchmark::State& state) {
    // At 1 KB the megabyte is 1024 short lines; at 1 MB it is one line.
    RunOurs(state, HostileLines(static_cast<std::size_t>(state.range(0)), kMegabyte));
}
BENCHMARK(BM_DiagnosticHostile)
    ->Arg(1024)
    ->Arg(10 * 1024)
    ->Arg(100 * 1024)
    ->Arg(kMegabyte)
    ->Unit(benchmark::kMillisecond);

void BM_DiagnosticNearMiss(benchmark::State& state) {
    RunOurs(state, NearMissLines(static_cast<std::size_t>(state.range(0)), kMegabyte));
}
BENCHMARK(BM_DiagnosticNearMiss)
    ->Arg(1024)
    ->Arg(10 * 1024)
    ->Arg(100 * 1024)
    ->Arg(kMegabyte)
    ->Unit(benchmark::kMillisecond);

// PCRE2's cost grows with the square of the line length here, so it runs
// over short lines only (still 1 MB in all).
void BM_DiagnosticHostilePcre2Jit(benchmark::State& state) {
    RunPcre2(state, HostileLines(static_cast<std::size_t>(state.range(0)), kMegabyte));
}
BENCHMARK(BM_DiagnosticHostilePcre2Jit)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);

void BM_DiagnosticHostileShortLines(benchmark::State& state) {
    // The same short lengths as the PCRE2 run above, so the two sets of times compare side by
    // side.
    RunOurs(state, HostileLines(static_cast<std::size_t>(state.range(0)), kMegabyte));
}
BENCHMARK(BM_DiagnosticHostileShortLines)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);

// A million paths as a solution folder's walk yields them: sources, project
// files, build output below bin and obj, user and symbol files.
const std::vector<std::string>& Paths() {
    // The lambda runs once, on the first call, and fills the static list with seed 3.
    static const std::vector<std::string> paths = [] {
        std::mt19937 random(3);
        // Five project folders, nine middles and eight file names give at most 360 distinct paths,
        // repeated across the million entries.
        const std::vector<std::string> middles = {
            "/Services/",
            "/Domain/Entities/",
            "/Features/Orders/Commands/CreateOrder/",
            "/bin/Release/net8.0/linux-x64/",
            "/obj/Debug/net8.0/",
            "/obj/",
            "/bin/publish/",
            "/wwwroot/lib/bootstrap/dist/css/",
            "/Properties/",
        };
        const std::vector<std::string> files = {
            "OrderService.cs", "App.csproj",          "App.csproj.user",   "App.pdb",
            "App.dll",         "project.assets.json", "bootstrap.min.css", "launchSettings.json"};
        std::vector<std::string> result;
        result.reserve(1'000'000);
        for (int i = 0; i < 1'000'000; ++i) {
            result.push_back(ProjectFolder(random) + Pick(random, middles) + Pick(random, files));
        }
        return result;
    }();
    return paths;
}

void BM_IgnoreTest(benchmark::State& state) {
    const auto& paths = Paths();
    std::size_t ignored = 0;
    for (auto _ : state) {
        // Reset each pass so the counter shows one pass's count; IsMatch adds 0 or 1 per path.
        ignored = 0;
        for (const std::string& path : paths) ignored += Program::IgnoreFileRegex.IsMatch(path);
        benchmark::DoNotOptimize(ignored);
    }
    state.counters["ignored"] = static_cast<double>(ignored);
    // The path count multiplied by iterations, divided by time and then inverted gives seconds per
    // path: a pass of a million paths in 50 ms reports 50 ns.
    state.counters["per_path"] = benchmark::Counter(
        static_cast<double>(paths.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IgnoreTest)->Unit(benchmark::kMillisecond);

void BM_IgnoreTestPcre2Jit(benchmark::State& state) {
    const auto& paths = Paths();
    const Pcre2Pattern& oracle = IgnoreOracle();
    std::size_t ignored = 0;
    for (auto _ : state) {
        ignored = 0;
        for (const std::string& path : paths) {
            // Any outcome other than a match, a reached limit included, counts as not ignored.
            ignored += oracle.Match(path, 0, nullptr, false) == Pcre2Pattern::Outcome::Match;
        }
        benchmark::DoNotOptimize(ignored);
    }
    state.counters["ignored"] = static_cast<double>(ignored);
    state.counters["per_path"] = benchmark::Counter(
        static_cast<double>(paths.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IgnoreTestPcre2Jit)->Unit(benchmark::kMillisecond);

}  // namespace

// Runs every benchmark registered above in the order of registration, after reading the library's
// command-line flags.
BENCHMARK_MAIN();
