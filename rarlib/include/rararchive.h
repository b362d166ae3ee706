// The published API of the archive library (unrar.dll), as the library
// exports it. The program keeps its own copy of these declarations; a test
// checks that both agree field by field.
#ifndef RARLIB_RARARCHIVE_H
#define RARLIB_RARARCHIVE_H

#ifdef _WIN32
#include <windows.h>
// PASCAL and CALLBACK both mean __stdcall on 32-bit Windows, where the callee pops the arguments.
// The library, its callers and their callbacks have to agree on this, or the stack is left
// unbalanced.
#define RARAPI PASCAL
#define RARCB CALLBACK
#ifdef RARLIB_BUILDING
// Only a build that defines RARLIB_BUILDING exports the functions; a program that merely includes
// the header gets plain declarations.
#define RAREXPORT __declspec(dllexport)
#else
#define RAREXPORT
#endif
#else
// Native build of the platform-free logic: same records, host types.
#include <stdint.h>
#include <wchar.h>
typedef void *HANDLE;
// Pointer-sized, so a callback argument can carry an address as well as a number.
typedef intptr_t LPARAM;
typedef unsigned int UINT;
#define RARAPI
#define RARCB
// Keeps these functions visible even when the rest is built with hidden symbols.
#define RAREXPORT __attribute__((visibility("default")))
#endif

// Zero is success everywhere. RAROpenArchiveEx stores its code in OpenResult, the other int
// functions return theirs. ERAR_SMALL_BUF also serves as the CmtState of a comment that was cut.
// Callers are compiled against these numbers, so they cannot be renumbered.
enum {
    ERAR_SUCCESS = 0,
    ERAR_END_ARCHIVE = 10,
    ERAR_NO_MEMORY = 11,
    ERAR_BAD_DATA = 12,
    ERAR_BAD_ARCHIVE = 13,
    ERAR_UNKNOWN_FORMAT = 14,
    ERAR_EOPEN = 15,
    ERAR_ECREATE = 16,
    ERAR_ECLOSE = 17,
    ERAR_EREAD = 18,
    ERAR_EWRITE = 19,
    ERAR_SMALL_BUF = 20,
    ERAR_UNKNOWN = 21
};

enum { RAR_OM_LIST = 0, RAR_OM_EXTRACT = 1 };
enum { RAR_SKIP = 0, RAR_TEST = 1, RAR_EXTRACT = 2 };
enum { RAR_VOL_ASK = 0, RAR_VOL_NOTIFY = 1 };
enum {
    UCM_CHANGEVOLUME = 0,
    UCM_PROCESSDATA = 1,
    UCM_NEEDPASSWORD = 2,
    UCM_CHANGEVOLUMEW = 3,
    UCM_NEEDPASSWORDW = 4
};

// UserData is the value the caller registered together with the function, through RAROpenArchiveEx
// or RARSetCallback.
typedef int(RARCB *UNRARCALLBACK)(UINT msg, LPARAM UserData, LPARAM P1, LPARAM P2);

// Older record with 32-bit sizes only: RARReadHeader stores the low halves, so a 5 GiB entry shows
// as 1 GiB. RARHeaderDataEx has the high halves too.
struct RARHeaderData {
    char ArcName[260];
    char FileName[260];
    unsigned int Flags;
    unsigned int PackSize;
    unsigned int UnpSize;
    unsigned int HostOS;
    unsigned int FileCRC;
    unsigned int FileTime;
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr;
    // Set by the caller before the call, together with CmtBufSize. The library tests and writes
    // through this pointer, so it must be null or point to a real buffer, never be left
    // uninitialised.
    char *CmtBuf;
    unsigned int CmtBufSize;
    // Characters written including the terminating zero; 0 when no comment was copied.
    unsigned int CmtSize;
    // 0 for no comment copied, 1 for a whole one, ERAR_SMALL_BUF for one cut to fit.
    unsigned int CmtState;
};

// Extended record: names in 8-bit and wide form, 64-bit sizes in two halves, checksum and link
// target. CmtBuf and RedirName are inputs as well, so clear the record or set them before the
// first call.
struct RARHeaderDataEx {
    char ArcName[1024];
    wchar_t ArcNameW[1024];
    char FileName[1024];
    wchar_t FileNameW[1024];
    unsigned int Flags;
    unsigned int PackSize;
    // Upper 32 bits; the full size is PackSizeHigh * 2^32 + PackSize.
    unsigned int PackSizeHigh;
    unsigned int UnpSize;
    unsigned int UnpSizeHigh;
    unsigned int HostOS;
    unsigned int FileCRC;
    unsigned int FileTime;
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr;
    char *CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
    unsigned int DictSize;
    // 2 when Hash holds a BLAKE2 digest, 1 when only FileCRC is present, 0 for neither.
    unsigned int HashType;
    // Raw digest bytes, not text, so there is no terminator; all zero unless HashType is 2.
    char Hash[32];
    unsigned int RedirType;
    // Caller's buffer for the link target, or null to skip it. RedirNameSize counts wchar_t units,
    // not bytes.
    wchar_t *RedirName;
    unsigned int RedirNameSize;
    unsigned int DirTarget;
    unsigned int MtimeLow;
    unsigned int MtimeHigh;
    unsigned int CtimeLow;
    unsigned int CtimeHigh;
    unsigned int AtimeLow;
    unsigned int AtimeHigh;
    // Not written by RARReadHeaderEx, but part of the record's fixed size.
    unsigned int Reserved[1024];
};

// Filled partly by the caller (names, mode, buffers, callback) and partly by RAROpenArchiveEx
// (result, flags, comment size and state).
struct RAROpenArchiveDataEx {
    // Takes precedence: ArcNameW is looked at only when this is null.
    char *ArcName;
    wchar_t *ArcNameW;
    unsigned int OpenMode;
    // The reason when the returned handle is null, 0 after success.
    unsigned int OpenResult;
    char *CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
    unsigned int Flags;
    UNRARCALLBACK Callback;
    LPARAM UserData;
    unsigned int OpFlags;
    // Optional wide copy of the comment. It shares CmtBufSize with CmtBuf, counted here in wchar_t
    // units, so both buffers need room for that many characters.
    wchar_t *CmtBufW;
    unsigned int Reserved[32];
};

#ifdef __cplusplus
extern "C" {
#endif
// Returns null on failure. A handle that is not null belongs to the caller until RARCloseArchive.
RAREXPORT HANDLE RARAPI RAROpenArchiveEx(struct RAROpenArchiveDataEx *ArchiveData);
RAREXPORT int RARAPI RARCloseArchive(HANDLE hArcData);
RAREXPORT int RARAPI RARReadHeader(HANDLE hArcData, struct RARHeaderData *HeaderData);
RAREXPORT int RARAPI RARReadHeaderEx(HANDLE hArcData, struct RARHeaderDataEx *HeaderData);
RAREXPORT int RARAPI RARProcessFile(HANDLE hArcData, int Operation, char *DestPath,
                                    char *DestName);
RAREXPORT void RARAPI RARSetCallback(HANDLE hArcData, UNRARCALLBACK Callback, LPARAM UserData);
RAREXPORT void RARAPI RARSetPassword(HANDLE hArcData, char *Password);
RAREXPORT int RARAPI RARGetDllVersion(void);
#ifdef __cplusplus
}
#endif

#if defined(_WIN32) && !defined(_WIN64) && defined(__cplusplus)
#include <cstddef>
// The offsets below hold for 32-bit Windows, with 4-byte pointers and 2-byte wchar_t; other builds
// skip them. A failing line means a field was added, moved or resized, which would break programs
// already compiled against the old layout.
static_assert(sizeof(wchar_t) == 2, "wide text is UTF-16 on Windows");
static_assert(offsetof(RAROpenArchiveDataEx, ArcNameW) == 4, "layout");
static_assert(offsetof(RAROpenArchiveDataEx, OpenMode) == 8, "layout");
static_assert(offsetof(RAROpenArchiveDataEx, OpenResult) == 12, "layout");
static_assert(offsetof(RAROpenArchiveDataEx, CmtBuf) == 16, "layout");
static_assert(offsetof(RAROpenArchiveDataEx, CmtBufSize) == 20, "layout");
static_assert(offsetof(RAROpenArchiveDataEx, CmtSize) == 24, "layout");
static_assert(offsetof(RAROpenArchiveDataEx, CmtState) == 28, "layout");
static_assert(offsetof(RAROpenArchiveDataEx, Flags) == 32, "layout");
static_assert(offsetof(RAROpenArchiveDataEx, Callback) == 36, "layout");
static_assert(offsetof(RAROpenArchiveDataEx, UserData) == 40, "layout");
static_assert(offsetof(RAROpenArchiveDataEx, OpFlags) == 44, "layout");
static_assert(offsetof(RAROpenArchiveDataEx, CmtBufW) == 48, "layout");
static_assert(offsetof(RAROpenArchiveDataEx, Reserved) == 52, "layout");
// 52 bytes of fields and 32 reserved words of 4 bytes make 180.
static_assert(sizeof(RAROpenArchiveDataEx) == 52 + 32 * 4, "layout");

static_assert(offsetof(RARHeaderData, FileName) == 260, "layout");
static_assert(offsetof(RARHeaderData, Flags) == 520, "layout");
static_assert(offsetof(RARHeaderData, PackSize) == 524, "layout");
static_assert(offsetof(RARHeaderData, UnpSize) == 528, "layout");
static_assert(offsetof(RARHeaderData, HostOS) == 532, "layout");
static_assert(offsetof(RARHeaderData, FileCRC) == 536, "layout");
static_assert(offsetof(RARHeaderData, FileTime) == 540, "layout");
static_assert(offsetof(RARHeaderData, UnpVer) == 544, "layout");
static_assert(offsetof(RARHeaderData, Method) == 548, "layout");
static_assert(offsetof(RARHeaderData, FileAttr) == 552, "layout");
static_assert(offsetof(RARHeaderData, CmtBuf) == 556, "layout");
static_assert(offsetof(RARHeaderData, CmtBufSize) == 560, "layout");
static_assert(offsetof(RARHeaderData, CmtSize) == 564, "layout");
static_assert(offsetof(RARHeaderData, CmtState) == 568, "layout");
static_assert(sizeof(RARHeaderData) == 572, "layout");

static_assert(offsetof(RARHeaderDataEx, ArcNameW) == 1024, "layout");
// 1024 bytes of ArcName plus 1024 wide characters of 2 bytes give 3072.
static_assert(offsetof(RARHeaderDataEx, FileName) == 3072, "layout");
static_assert(offsetof(RARHeaderDataEx, FileNameW) == 4096, "layout");
static_assert(offsetof(RARHeaderDataEx, Flags) == 6144, "layout");
static_assert(offsetof(RARHeaderDataEx, PackSize) == 6148, "layout");
static_assert(offsetof(RARHeaderDataEx, PackSizeHigh) == 6152, "layout");
static_assert(offsetof(RARHeaderDataEx, UnpSize) == 6156, "layout");
static_assert(offsetof(RARHeaderDataEx, UnpSizeHigh) == 6160, "layout");
static_assert(offsetof(RARHeaderDataEx, HostOS) == 6164, "layout");
static_assert(offsetof(RARHeaderDataEx, FileCRC) == 6168, "layout");
static_assert(offsetof(RARHeaderDataEx, FileTime) == 6172, "layout");
static_assert(offsetof(RARHeaderDataEx, UnpVer) == 6176, "layout");
static_assert(offsetof(RARHeaderDataEx, Method) == 6180, "layout");
static_assert(offsetof(RARHeaderDataEx, FileAttr) == 6184, "layout");
static_assert(offsetof(RARHeaderDataEx, CmtBuf) == 6188, "layout");
static_assert(offsetof(RARHeaderDataEx, CmtBufSize) == 6192, "layout");
static_assert(offsetof(RARHeaderDataEx, CmtSize) == 6196, "layout");
static_assert(offsetof(RARHeaderDataEx, CmtState) == 6200, "layout");
static_assert(offsetof(RARHeaderDataEx, DictSize) == 6204, "layout");
static_assert(offsetof(RARHeaderDataEx, HashType) == 6208, "layout");
static_assert(offsetof(RARHeaderDataEx, Hash) == 6212, "layout");
// The 32 hash bytes from 6212 end exactly here, so no padding is needed before the next word.
static_assert(offsetof(RARHeaderDataEx, RedirType) == 6244, "layout");
static_assert(offsetof(RARHeaderDataEx, RedirName) == 6248, "layout");
static_assert(offsetof(RARHeaderDataEx, RedirNameSize) == 6252, "layout");
static_assert(offsetof(RARHeaderDataEx, DirTarget) == 6256, "layout");
static_assert(offsetof(RARHeaderDataEx, MtimeLow) == 6260, "layout");
// The four fields between MtimeLow and this one are covered indirectly: 6260 plus five words of 4
// bytes is 6280.
static_assert(offsetof(RARHeaderDataEx, AtimeHigh) == 6280, "layout");
static_assert(offsetof(RARHeaderDataEx, Reserved) == 6284, "layout");
// 6284 plus 1024 reserved words of 4 bytes is 10380.
static_assert(sizeof(RARHeaderDataEx) == 10380, "layout");
#endif

#endif
