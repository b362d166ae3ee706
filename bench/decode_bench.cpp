// Decodes the same real archives with this library (through its public API,
// testing every file) and with libarchive (reading every entry's data), and
// reports the speed of each in unpacked bytes per second, then a table of
// both speeds and their ratio, and the memory peak of each library's runs.
// Figures only: nothing is asserted.
//
//   decode_bench CORPUS_DIR [benchmark options]
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "rararchive.h"

static std::string corpus;

// Intact archives the real archiver made, one or more of each kind of data:
// RAR 2.9 LZ, filters, binary data, PPMd across volumes; RAR 5.0 small,
// solid and several files. For a volume set, the first volume.
static const char *const archives[] = {
    "test_read_format_rar_compress_normal.rar", "test_read_format_rar_multi_lzss_blocks.rar",
    "test_read_format_rar_filter.rar",          "test_read_format_rar_binary_data.rar",
    "test_read_format_rar_multivolume.part0001.rar",
    "test_read_format_rar5_compressed.rar",     "test_read_format_rar5_solid.rar",
    "test_read_format_rar5_multiple_files.rar",
};

// libarchive is handed every volume of a set; this library finds them itself.
static std::vector<std::string> Volumes(const std::string &path)
{
    std::vector<std::string> names{path};
    const std::string tail = ".part0001.rar";
    if (path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0) {
        std::string stem = path.substr(0, path.size() - tail.size());
        for (int n = 2;; n++) {
            char part[32];
            std::snprintf(part, sizeof part, ".part%04d.rar", n);
            if (access((stem + part).c_str(), R_OK) != 0)
                break;
            names.push_back(stem + part);
        }
    }
    return names;
}

// Unpacked bytes of every file, and whether all of them tested good.
static uint64_t OursOnce(const std::string &path, bool &good)
{
    RAROpenArchiveDataEx open = {};
    open.ArcName = (char *)path.c_str();
    open.OpenMode = RAR_OM_EXTRACT;
    HANDLE h = RAROpenArchiveEx(&open);
    good = h != nullptr;
    if (!h)
        return 0;
    static RARHeaderDataEx hd;
    uint64_t bytes = 0;
    while (RARReadHeaderEx(h, &hd) == 0) {
        bytes += (uint64_t)hd.UnpSizeHigh << 32 | hd.UnpSize;
        good = RARProcessFile(h, RAR_TEST, nullptr, nullptr) == 0 && good;
    }
    RARCloseArchive(h);
    return bytes;
}

static uint64_t TheirsOnce(const std::string &path, bool &good)
{
    struct archive *a = archive_read_new();
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    std::vector<std::string> volumes = Volumes(path);
    std::vector<const char *> names;
    for (const std::string &v : volumes)
        names.push_back(v.c_str());
    names.push_back(nullptr);
    good = archive_read_open_filenames(a, names.data(), 1 << 16) == ARCHIVE_OK;
    uint64_t bytes = 0;
    struct archive_entry *entry;
    static char buffer[1 << 16];
    while (good && archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        la_ssize_t n;
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            bytes += (uint64_t)n;
        good = n == 0 && good;
    }
    archive_read_free(a);
    return bytes;
}

static void Run(benchmark::State &state, uint64_t (*once)(const std::string &, bool &), const char *name)
{
    std::string path = corpus + "/" + name;
    uint64_t bytes = 0;
    bool good = true;
    for (auto _ : state)
        bytes += once(path, good);
    state.SetBytesProcessed((int64_t)bytes);
    state.counters["good"] = good ? 1 : 0;
}

// Keeps each run's speed for the table at the end.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                speeds[r.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> speeds;
};

// The peak resident memory of decoding every archive once with one library,
// measured in a child process so that the other library's runs do not count.
static long PeakKiB(uint64_t (*once)(const std::string &, bool &))
{
    pid_t child = fork();
    if (child == 0) {
        for (const char *name : archives) {
            bool good;
            once(corpus + "/" + name, good);
        }
        _exit(0);
    }
    int status;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) < 0)
        return -1;
    return usage.ru_maxrss;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: decode_bench CORPUS_DIR [benchmark options]\n");
        return 2;
    }
    corpus = argv[1];
    for (const char *name : archives) {
        benchmark::RegisterBenchmark((std::string("ours/") + name).c_str(), Run, OursOnce, name);
        benchmark::RegisterBenchmark((std::string("libarchive/") + name).c_str(), Run, TheirsOnce, name);
    }
    argc--;
    argv++;
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-48s %12s %12s %7s\n", "archive", "ours MB/s", "libarchive", "ratio");
    for (const char *name : archives) {
        double ours = reporter.speeds[std::string("ours/") + name] / 1e6;
        double theirs = reporter.speeds[std::string("libarchive/") + name] / 1e6;
        if (ours == 0 && theirs == 0)
            continue; // filtered out
        std::printf("%-48s %12.1f %12.1f %7.2f\n", name, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    }
    std::printf("memory peak, every archive once: ours %ld KiB, libarchive %ld KiB\n", PeakKiB(OursOnce),
                PeakKiB(TheirsOnce));
    return 0;
}
