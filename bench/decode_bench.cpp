// Decodes the same real archives with this library (through its public API,
// testing every file) and with libarchive (reading every entry's data), and
// reports the speed of each in unpacked bytes per second. Memory peaks are
// printed at the end. Figures only: nothing is asserted.
//
//   decode_bench CORPUS_DIR [benchmark options]
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rararchive.h"

static std::string corpus;

static const char *const archives[] = {
    "test_read_format_rar_compress_normal.rar", "test_read_format_rar_multi_lzss_blocks.rar",
    "test_read_format_rar_filter.rar",          "test_read_format_rar_binary_data.rar",
    "test_read_format_rar5_compressed.rar",     "test_read_format_rar5_solid.rar",
    "test_read_format_rar5_multiple_files.rar", "test_read_format_rar5_arm_filter_on_window_boundary.rar",
};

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
    good = archive_read_open_filename(a, path.c_str(), 1 << 16) == ARCHIVE_OK;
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
    benchmark::RunSpecifiedBenchmarks();
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("memory peak of the whole run: %ld KiB\n", usage.ru_maxrss);
    return 0;
}
