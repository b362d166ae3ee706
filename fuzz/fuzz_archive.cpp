// libFuzzer target: any bytes as an archive, through the public API the way
// the program uses it: open, every header, test every file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rararchive.h"

static int RARCB Callback(UINT msg, LPARAM, LPARAM p1, LPARAM p2)
{
    if (msg == UCM_NEEDPASSWORD) {
        // A password lets encrypted paths run; key derivation is bounded by
        // the format's own limit on rounds.
        std::snprintf((char *)p1, (size_t)p2, "password");
        return 1;
    }
    if (msg == UCM_CHANGEVOLUME && p2 == RAR_VOL_ASK)
        return -1; // never wait for a volume
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path = [] {
        const char *dir = std::getenv("TMPDIR");
        return std::string(dir ? dir : "/tmp") + "/rarlib-fuzz-" + std::to_string(getpid()) + ".rar";
    }();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    static char comment[16384];
    RAROpenArchiveDataEx open = {};
    open.ArcName = (char *)path.c_str();
    open.OpenMode = RAR_OM_EXTRACT;
    open.CmtBuf = comment;
    open.CmtBufSize = sizeof comment;
    HANDLE h = RAROpenArchiveEx(&open);
    if (!h)
        return 0;
    RARSetCallback(h, Callback, 0);
    static RARHeaderDataEx header;
    // At most 64 KiB of output an input, by the sizes the headers claim (the
    // decoders never give more than that): the parsers and the way the API
    // drives the decoders are what this target is for; the decoders have
    // targets of their own.
    uint64_t budget = 64u << 10;
    for (int files = 0; files < 10000 && RARReadHeaderEx(h, &header) == 0; files++) {
        uint64_t size = (uint64_t)header.UnpSizeHigh << 32 | header.UnpSize;
        if (size > budget)
            break;
        budget -= size;
        if (RARProcessFile(h, RAR_TEST, nullptr, nullptr) != 0 && files > 100)
            break;
    }
    RARCloseArchive(h);
    return 0;
}
