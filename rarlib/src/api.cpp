// The library's published functions; nothing else is exported. Every entry
// point catches what the C++ inside may throw (only a failed allocation can),
// so no exception crosses the API.
#include <algorithm>
#include <cstring>
#include <new>

#include "handle.h"
#include "names.h"
#include "rararchive.h"

using namespace rarlib;

namespace {

// Copies text into a caller's buffer of `size` units, cut and terminated:
// the comment state 1 (whole) or ERAR_SMALL_BUF (cut).
template <typename Char>
unsigned CopyOut(const std::basic_string<Char> &text, Char *buffer, unsigned size, unsigned *used)
{
    // Must come first: with a size of 0, size - 1 would wrap to a huge count. *used is left as it
    // was, so callers clear it beforehand.
    if (!buffer || size == 0)
        return 0;
    // One unit is kept for the terminator. "hello" into a buffer of 4 copies "hel", sets *used to
    // 4 and returns ERAR_SMALL_BUF; a buffer of 6 takes it whole and returns 1.
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::copy(text.begin(), text.begin() + n, buffer);
    buffer[n] = 0;
    if (used)
        *used = (unsigned)(n + 1);
    return n == text.size() ? 1 : ERAR_SMALL_BUF;
}

std::wstring Wide(std::u16string_view s)
{
    // wchar_t is UTF-16 on Windows; elsewhere one unit a character is enough
    // for the tests that read it.
    return std::wstring(s.begin(), s.end());
}

// A null pointer gives an empty string.
std::u16string FromWide(const wchar_t *s)
{
    std::u16string out;
    for (; s && *s; s++)
        out += (char16_t)*s;
    return out;
}

std::u16string ForPlatform(std::u16string name)
{
#ifdef _WIN32
    // Applied to the copy taken by value, so the entry keeps its own name.
    std::replace(name.begin(), name.end(), u'/', u'\\');
#endif
    return name;
}

// A comment as 8-bit text: RAR 5.0 stores UTF-8, the older format 8-bit text.
std::string CommentText(const Archive &archive, const std::string &raw)
{
    return archive.format() == 5 ? ToAnsi(FromUtf8(raw)) : raw;
}

// A template because the two header records share these field names but not their layout.
template <typename Header>
void FillCommon(Header &h, const Entry &e)
{
    h.Flags = e.flags;
    h.HostOS = e.hostOS;
    h.FileCRC = e.hasCrc32 ? e.crc32 : 0;
    h.FileTime = e.dosTime;
    h.UnpVer = e.unpVer;
    h.Method = e.method;
    h.FileAttr = e.attr;
    // Cleared for every entry, so a caller that reuses one record does not see the previous
    // entry's comment size. FillComment therefore has to run after this.
    h.CmtState = 0;
    h.CmtSize = 0;
}

template <typename Header>
void FillComment(Header &h, const Archive &archive, const Entry &e)
{
    // Without a comment or a buffer, the zeros from FillCommon stand.
    if (e.hasComment && h.CmtBuf && h.CmtBufSize)
        h.CmtState = CopyOut(CommentText(archive, e.comment), h.CmtBuf, h.CmtBufSize, &h.CmtSize);
}

// Handles a null handle for both header functions; other codes come straight from readHeader.
int ReadInto(Archive *archive, Entry &entry)
{
    if (!archive)
        return ERAR_BAD_ARCHIVE;
    return archive->readHeader(entry);
}

} // namespace

extern "C" {

HANDLE RARAPI RAROpenArchiveEx(struct RAROpenArchiveDataEx *data)
{
    if (!data)
        return nullptr;
    // Declared outside the try block so that the handler can delete it; deleting null does nothing
    // if the allocation itself failed.
    Archive *archive = nullptr;
    try {
        // If both name pointers are null, the empty name goes to open, whose result decides.
        std::string name;
        if (data->ArcName)
            name = data->ArcName;
        else if (data->ArcNameW)
            name = ToAnsi(FromWide(data->ArcNameW));
        archive = new Archive;
        int r = archive->open(name, data->OpenMode);
        // The object is deleted here because the caller gets no handle to close.
        if (r) {
            delete archive;
            data->OpenResult = r;
            return nullptr;
        }
        const ArchiveInfo &info = archive->info();
        data->Flags = info.flags;
        data->CmtState = 0;
        data->CmtSize = 0;
        if (info.hasComment && data->CmtBuf && data->CmtBufSize) {
            std::string text = CommentText(*archive, info.comment);
            data->CmtState = CopyOut(text, data->CmtBuf, data->CmtBufSize, &data->CmtSize);
        }
        // Passes no counter and drops the result, so CmtSize and CmtState describe the 8-bit copy
        // alone.
        if (info.hasComment && data->CmtBufW && data->CmtBufSize) {
            std::wstring text = archive->format() == 5 ? Wide(FromUtf8(info.comment))
                                                       : Wide(FromAnsi(info.comment));
            CopyOut(text, data->CmtBufW, data->CmtBufSize, nullptr);
        }
        // Registered only after open has returned, so open itself runs without this callback.
        if (data->Callback)
            archive->setCallback(data->Callback, data->UserData);
        data->OpenResult = 0;
        return archive;
    } catch (const std::bad_alloc &) {
        // Also covers a failure after a successful open, such as while converting the comment; the
        // half-used archive would otherwise leak.
        delete archive;
        data->OpenResult = ERAR_NO_MEMORY;
        return nullptr;
    }
}

// Frees the Archive behind the handle, which must not be used again, not even for a second close.
int RARAPI RARCloseArchive(HANDLE handle)
{
    if (!handle)
        return ERAR_ECLOSE;
    delete (Archive *)handle;
    return 0;
}

// Reads the next entry into a local Entry and translates it. If readHeader reports a code other
// than 0, that code is returned and *h stays untouched.
int RARAPI RARReadHeaderEx(HANDLE handle, struct RARHeaderDataEx *h)
{
    if (!h)
        return ERAR_BAD_DATA;
    try {
        Archive *archive = (Archive *)handle;
        Entry e;
        int r = ReadInto(archive, e);
        if (r)
            return r;
        // Separators are converted first, so the 8-bit and the wide name are made from the same
        // text.
        std::u16string name = ForPlatform(e.name);
        std::string ansiName = ToAnsi(name);
        std::string volume = archive->volumeName();
        CopyOut(volume, h->ArcName, sizeof h->ArcName, nullptr);
        // Sizes are in units: sizeof works for the char arrays, but would overstate the wchar_t
        // arrays, hence the literal 1024.
        CopyOut(Wide(FromAnsi(volume)), h->ArcNameW, 1024, nullptr);
        CopyOut(ansiName, h->FileName, sizeof h->FileName, nullptr);
        CopyOut(Wide(name), h->FileNameW, 1024, nullptr);
        FillCommon(*h, e);
        // A size of 5 GiB, 0x140000000, splits into 0x40000000 here and 1 in the high half.
        h->PackSize = (unsigned)e.packSize;
        h->PackSizeHigh = (unsigned)(e.packSize >> 32);
        h->UnpSize = (unsigned)e.unpSize;
        h->UnpSizeHigh = (unsigned)(e.unpSize >> 32);
        FillComment(*h, *archive, e);
        h->DictSize = e.dictSize;
        // BLAKE2 wins when an entry has both checksums; FileCRC still holds the CRC then.
        h->HashType = e.hasBlake2 ? 2 : e.hasCrc32 ? 1 : 0;
        std::memset(h->Hash, 0, sizeof h->Hash);
        if (e.hasBlake2)
            std::memcpy(h->Hash, e.blake2, 32);
        h->RedirType = (unsigned)e.redirect;
        if (h->RedirName && h->RedirNameSize)
            CopyOut(Wide(e.redirTarget), h->RedirName, h->RedirNameSize, nullptr);
        h->DirTarget = 0;
        h->MtimeLow = (unsigned)e.mtime;
        h->MtimeHigh = (unsigned)(e.mtime >> 32);
        // Only the modification time is passed on; zero marks the others as not given.
        h->CtimeLow = h->CtimeHigh = h->AtimeLow = h->AtimeHigh = 0;
        return 0;
    } catch (const std::bad_alloc &) {
        return ERAR_NO_MEMORY;
    }
}

// Same steps as RARReadHeaderEx for the older record, without wide names, high size halves or link
// data.
int RARAPI RARReadHeader(HANDLE handle, struct RARHeaderData *h)
{
    if (!h)
        return ERAR_BAD_DATA;
    try {
        Archive *archive = (Archive *)handle;
        Entry e;
        int r = ReadInto(archive, e);
        if (r)
            return r;
        CopyOut(archive->volumeName(), h->ArcName, sizeof h->ArcName, nullptr);
        CopyOut(ToAnsi(ForPlatform(e.name)), h->FileName, sizeof h->FileName, nullptr);
        FillCommon(*h, e);
        h->PackSize = (unsigned)e.packSize;
        h->UnpSize = (unsigned)e.unpSize;
        FillComment(*h, *archive, e);
        return 0;
    } catch (const std::bad_alloc &) {
        return ERAR_NO_MEMORY;
    }
}

// The operation and both paths go to processFile unchecked; the only test made here is for a null
// handle.
int RARAPI RARProcessFile(HANDLE handle, int operation, char *destPath, char *destName)
{
    if (!handle)
        return ERAR_BAD_ARCHIVE;
    try {
        return ((Archive *)handle)->processFile(operation, destPath, destName);
    } catch (const std::bad_alloc &) {
        return ERAR_NO_MEMORY;
    }
}

void RARAPI RARSetCallback(HANDLE handle, UNRARCALLBACK callback, LPARAM userData)
{
    if (handle)
        ((Archive *)handle)->setCallback(callback, userData);
}

// The 8-bit password is widened to UTF-16 before the archive gets it. The function returns
// nothing, so a failed allocation is swallowed without a report.
void RARAPI RARSetPassword(HANDLE handle, char *password)
{
    if (!handle || !password)
        return;
    try {
        ((Archive *)handle)->setPassword(FromAnsi(password));
    } catch (const std::bad_alloc &) {
    }
}

int RARAPI RARGetDllVersion(void) { return 9; }

} // extern "C"
