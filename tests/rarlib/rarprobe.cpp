// rarprobe: runs an archive through the library's public API the way the
// program does (open, every header, test every file) and prints what each
// call gave, as one JSON object. Used by the corpus table and by people.
//
//   rarprobe [-l] ARCHIVE [PASSWORD]
//   rarprobe -x DIR ARCHIVE [PASSWORD]
// With -l it only lists (skips every file) and prints one line a file.
// With -x it extracts every file into DIR instead of testing it; the JSON
// then gives each file's extraction code under "extract".
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "names.h"
#include "rararchive.h"

static const char *password;

static int RARCB Callback(UINT msg, LPARAM, LPARAM p1, LPARAM p2)
{
    if (msg == UCM_NEEDPASSWORD && password) {
        std::snprintf((char *)p1, (size_t)p2, "%s", password);
        return 1;
    }
    if (msg == UCM_CHANGEVOLUME && p2 == RAR_VOL_ASK)
        return -1; // a missing volume is an error here, not a question
    return 0;
}

// The wide name as UTF-8, to compare with other readers' output.
static std::string Utf8(const wchar_t *w)
{
    std::u16string units;
    for (; *w; w++)
        units += (char16_t)*w;
    return rarlib::ToUtf8(units);
}

static std::string Json(const char *s)
{
    std::string out = "\"";
    for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += (char)*p;
        } else if (*p < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", *p);
            out += hex;
        } else {
            out += (char)*p;
        }
    }
    return out + "\"";
}

static int List(char *name)
{
    RAROpenArchiveDataEx open = {};
    open.ArcName = name;
    open.OpenMode = RAR_OM_LIST;
    HANDLE h = RAROpenArchiveEx(&open);
    if (!h) {
        std::printf("open failed: %u\n", open.OpenResult);
        return 1;
    }
    RARSetCallback(h, Callback, 0);
    static RARHeaderDataEx hd;
    int r;
    while ((r = RARReadHeaderEx(h, &hd)) == 0) {
        std::printf("%s\t%llu\n", hd.FileName, (unsigned long long)hd.UnpSizeHigh << 32 | hd.UnpSize);
        RARProcessFile(h, RAR_SKIP, nullptr, nullptr);
    }
    RARCloseArchive(h);
    return r == ERAR_END_ARCHIVE ? 0 : 1;
}

int main(int argc, char **argv)
{
    bool listOnly = argc > 1 && std::strcmp(argv[1], "-l") == 0;
    const char *into = nullptr;
    if (listOnly) {
        argv++;
        argc--;
    } else if (argc > 2 && std::strcmp(argv[1], "-x") == 0) {
        into = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: rarprobe [-l | -x DIR] ARCHIVE [PASSWORD]\n");
        return 2;
    }
    password = argc > 2 ? argv[2] : nullptr;
    if (listOnly)
        return List(argv[1]);

    // Extraction goes below the current directory with both destination
    // arguments NULL, as the program calls it; so the archive is named by its
    // full path (later volumes are found beside it) before moving into DIR.
    static char archive[PATH_MAX];
    if (into) {
        if (!realpath(argv[1], archive)) {
            std::perror(argv[1]);
            return 2;
        }
        if (chdir(into) != 0) {
            std::perror(into);
            return 2;
        }
    } else {
        std::snprintf(archive, sizeof archive, "%s", argv[1]);
    }

    static char comment[16384];
    RAROpenArchiveDataEx open = {};
    open.ArcName = archive;
    open.OpenMode = RAR_OM_EXTRACT;
    open.CmtBuf = comment;
    open.CmtBufSize = sizeof comment;
    HANDLE h = RAROpenArchiveEx(&open);
    std::printf("{\"open\": %u", open.OpenResult);
    if (open.OpenResult) {
        std::printf("}\n");
        return 0;
    }
    std::printf(", \"flags\": %u, \"cmtState\": %u", open.Flags, open.CmtState);
    if (open.CmtState == 1)
        std::printf(", \"comment\": %s", Json(comment).c_str());
    RARSetCallback(h, Callback, 0);
    std::printf(", \"files\": [");
    int r;
    const char *sep = "";
    const char *key = into ? "extract" : "test";
    static RARHeaderDataEx hd;
    while ((r = RARReadHeaderEx(h, &hd)) == 0) {
        unsigned long long size = (unsigned long long)hd.UnpSizeHigh << 32 | hd.UnpSize;
        int t = RARProcessFile(h, into ? RAR_EXTRACT : RAR_TEST, nullptr, nullptr);
        std::printf("%s\n  {\"name\": %s, \"size\": %llu, \"flags\": %u, \"%s\": %d}", sep,
                    Json(Utf8(hd.FileNameW).c_str()).c_str(), size, hd.Flags, key, t);
        sep = ",";
    }
    std::printf("\n], \"end\": %d}\n", r);
    RARCloseArchive(h);
    return 0;
}
