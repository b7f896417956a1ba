/* Start-up cost of the message catalog: finding and loading a catalog from a
 * file with tagged catalogs (the catalog file of the build, and this very
 * executable, which embeds them), against the floor of one zlib uncompress
 * of the same blob from memory. Then the whole process: `qzqmc-mgt
 * --version` and `--help` against a C++ program that prints a line and
 * links the same libraries (and /bin/true), all spawned and reaped in
 * turn, with the ratios of the medians of their wall times (the peak memory of a process is
 * the view benchmark's: one spawned from this large process would count its
 * parent's pages). Prints the ratios at the end. */
#include "messages/catalog_layout.h"
#include "messages/qzmres.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

std::string self_path()
{
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

const std::string CATALOG_FILE = QZ_BENCH_CATALOG_BIN;

/* Blob 1 of a catalog in the catalog file, read independently of the loader. */
struct Blob {
    std::vector<unsigned char> compressed;
    size_t inflated_size = 0;
};

Blob blob_of(const std::string &catalog)
{
    std::ifstream in(CATALOG_FILE, std::ios::binary);
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    namespace layout = catalog_layout;
    std::string tag(reinterpret_cast<const char *>(layout::TAG_PREFIX), layout::TAG_PREFIX_SIZE);
    tag += catalog;
    tag.push_back('\0');
    auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end());
    Blob blob;
    if (at == file.end() ||
        static_cast<size_t>(file.end() - at) < layout::TAG_BLOCK_SIZE + layout::HEADER_SIZE)
        return blob;
    const unsigned char *header = &*at + layout::TAG_BLOCK_SIZE;
    const uint32_t offset = layout::read_le32(header + layout::HEADER_BLOB1_OFFSET);
    const uint32_t size = layout::read_le32(header + layout::HEADER_BLOB1_COMPRESSED);
    blob.inflated_size = layout::read_le32(header + layout::HEADER_BLOB1_SIZE);
    blob.compressed.assign(header + offset, header + offset + size);
    return blob;
}

void open_catalog(benchmark::State &state, const std::string &path, const char *catalog)
{
    for (auto _ : state) {
        QzmRes *handle = nullptr;
        if (qzmres_open_embedded(catalog, path.c_str(), &handle, "UTF-8") != QZMRES_OK) {
            state.SkipWithError("catalog not loaded");
            return;
        }
        benchmark::DoNotOptimize(handle->table);
        qzmres_close(handle);
    }
}

/* The floor: one uncompress into a fresh block of the table's size, as any
 * loader needs at least. */
void uncompress_floor(benchmark::State &state, const char *catalog)
{
    Blob blob = blob_of(catalog);
    if (blob.compressed.empty()) {
        state.SkipWithError("catalog file not found");
        return;
    }
    for (auto _ : state) {
        auto *out = static_cast<Bytef *>(malloc(blob.inflated_size));
        uLongf produced = blob.inflated_size;
        if (uncompress(out, &produced, blob.compressed.data(), blob.compressed.size()) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out);
        free(out);
    }
}

void BM_UncompressFloor_en(benchmark::State &s)
{
    uncompress_floor(s, "resource_en.qzr");
}
void BM_UncompressFloor_de(benchmark::State &s)
{
    uncompress_floor(s, "resource_de.qzr");
}
void BM_OpenCatalogFile_en(benchmark::State &s)
{
    open_catalog(s, CATALOG_FILE, "resource_en.qzr");
}
void BM_OpenCatalogFile_de(benchmark::State &s)
{
    open_catalog(s, CATALOG_FILE, "resource_de.qzr");
}
void BM_OpenExecutable_en(benchmark::State &s)
{
    open_catalog(s, self_path(), "resource_en.qzr");
}
void BM_OpenExecutable_de(benchmark::State &s)
{
    open_catalog(s, self_path(), "resource_de.qzr");
}

BENCHMARK(BM_UncompressFloor_en)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_UncompressFloor_de)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_OpenCatalogFile_en)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_OpenCatalogFile_de)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_OpenExecutable_en)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_OpenExecutable_de)->Unit(benchmark::kMicrosecond)->Repetitions(7);

/* Keeps each benchmark's fastest repetition (time per iteration) for the
 * ratios: the least disturbed by other work on the machine. */
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            const double per_iteration = run.real_accumulated_time / static_cast<double>(run.iterations);
            if (seconds.count(name) == 0 || per_iteration < seconds[name])
                seconds[name] = per_iteration;
        }
    }
};

/* One spawned run of a program: wall time from spawn to reap. */
struct ProcessRun {
    double seconds = 0;
    bool ok = false;
};

ProcessRun spawn_and_reap(const std::vector<const char *> &argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char path_variable[] = "PATH=/usr/bin:/bin";
    char lang_variable[] = "LANG=C";
    char *environment[] = {path_variable, lang_variable, nullptr};
    std::vector<char *> arguments;
    for (const char *argument : argv)
        arguments.push_back(const_cast<char *>(argument));
    arguments.push_back(nullptr);

    ProcessRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t child;
    if (posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environment) == 0) {
        int status = 0;
        if (waitpid(child, &status, 0) == child) {
            run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

/* A program spawned in the whole-process comparison. */
struct Contender {
    const char *label;
    std::vector<const char *> command;
    std::vector<double> seconds;
};

/* /bin/true, the line-printing floor and the client's --version and --help,
 * in turn round after round, so that all meet the same load on the
 * machine; the medians of their wall times (with the quartiles), and the
 * ratios of the client's medians to the floor's. */
void compare_whole_process(const char *client, const char *print_line, int rounds)
{
    std::vector<Contender> contenders = {
        {"/bin/true", {"/bin/true"}, {}},
        {"print-line floor", {print_line}, {}},
        {"qzqmc-mgt --version", {client, "--version"}, {}},
        {"qzqmc-mgt --help", {client, "--help"}, {}},
    };
    for (Contender &contender : contenders)
        spawn_and_reap(contender.command); /* all from the page cache from here on */
    for (int round = 0; round < rounds; ++round) {
        for (Contender &contender : contenders) {
            const ProcessRun run = spawn_and_reap(contender.command);
            if (!run.ok) {
                printf("whole process: %s failed\n", contender.label);
                return;
            }
            contender.seconds.push_back(run.seconds);
        }
    }
    printf("whole process, %d interleaved runs each (median, quartiles of the wall time):\n", rounds);
    for (const Contender &contender : contenders)
        printf("  %-22s %.3f ms (%.3f to %.3f)\n", contender.label, median(contender.seconds) * 1e3,
               percentile(contender.seconds, 0.25) * 1e3, percentile(contender.seconds, 0.75) * 1e3);
    const double floor = median(contenders[1].seconds);
    printf("ratio print-line floor / /bin/true: %.2fx\n", floor / median(contenders[0].seconds));
    for (size_t i = 2; i < contenders.size(); ++i)
        printf("ratio %s / print-line floor (medians of wall time): %.2fx (goal: at most 1.25x)\n",
               contenders[i].label, median(contenders[i].seconds) / floor);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *language : {"en", "de"}) {
        const std::string floor = std::string("BM_UncompressFloor_") + language;
        if (reporter.seconds.count(floor) == 0)
            continue;
        for (const char *source : {"OpenCatalogFile", "OpenExecutable"}) {
            const std::string name = std::string("BM_") + source + "_" + language;
            if (reporter.seconds.count(name) != 0)
                printf("ratio %s / %s (fastest repetitions): %.2fx\n", name.c_str(), floor.c_str(),
                       reporter.seconds[name] / reporter.seconds[floor]);
        }
    }
    compare_whole_process(QZ_BENCH_CLIENT, QZ_BENCH_PRINT_LINE, 401);
    benchmark::Shutdown();
    return 0;
}
