// The library through its published API, on archives the fixture writer
// makes: what the program (or any caller) sees, in both formats.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "rararchive.h"
#include "rarwriter.h"
#include "test_support.h"

#ifdef _WIN32
#include <direct.h>
#define chdir _chdir
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using fixture::ArchiveSpec;
using fixture::FileSpec;

namespace {

// By name, so that windows.h's ReadFile and WriteFile are never candidates.
using testsupport::File_;
using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A scratch folder that is also the current directory while a test runs,
// with a sibling folder "outside" that extraction must never touch.
struct Scratch {
    // The archives lie in `root`, next to `work`, so a test can demand that `work` is empty. A
    // name that climbs one level out of `work` lands in `root`, where it can be looked for:
    // "../x1" would become root/x1.
    fs::path root, work, outside, previous;
    Scratch()
    {
        root = MakeTempDir("rarlib-api-");
        work = root / "work";
        outside = root / "outside";
        fs::create_directories(work);
        fs::create_directories(outside);
        // Read before the change of directory, because the destructor goes back to it.
        previous = fs::current_path();
        fs::current_path(work);
    }
    // Tests declare their Scratch before their Opened. Locals die in reverse order, so the archive
    // is closed before its folder is deleted.
    ~Scratch()
    {
        // Step out of `work` first: Windows does not remove a folder that is some process's
        // current directory.
        fs::current_path(previous);
        std::error_code ignored;
        // The overload with an error code reports a failed removal without throwing, which in a
        // destructor would end the test program.
        fs::remove_all(root, ignored);
    }
    std::string archive(const char *name = "test.rar") const { return (root / name).string(); }
};

// Answers the library's callback from a test's script and records the calls.
struct Calls {
    std::vector<std::pair<UINT, LPARAM>> seen; // message, P2
    std::vector<std::string> volumes;          // names asked for or notified
    // The default answer of 0 settles nothing: after a volume request the library asks again, and
    // after the wide password request it goes on to the 8-bit one.
    std::function<int(UINT, LPARAM, LPARAM)> answer = [](UINT, LPARAM, LPARAM) { return 0; };
    // What P2 holds depends on the message: for a volume change it tells a request from a
    // notification, for a password it is the size of the buffer.
    int asks(UINT msg, LPARAM p2) const
    {
        int n = 0;
        for (auto &s : seen)
            n += s.first == msg && s.second == p2;
        return n;
    }
};

// `user` is the address given to RARSetCallback, so the Calls object has to live as long as the
// archive is read.
int RARCB Record(UINT msg, LPARAM user, LPARAM p1, LPARAM p2)
{
    Calls *calls = (Calls *)user;
    // Recorded before the answer is worked out, so an `answer` that calls asks() already counts
    // the call it is answering.
    calls->seen.push_back({msg, p2});
    if (msg == UCM_CHANGEVOLUME)
        calls->volumes.push_back((const char *)p1);
    return calls->answer(msg, p1, p2);
}

// Answers the 8-bit password request with `password`, or cancels with null.
std::function<int(UINT, LPARAM, LPARAM)> Password(const char *password)
{
    // The lambda keeps the pointer and not the text, so the string must outlive it; the tests pass
    // literals. An empty string is still an answer (1), unlike null, which cancels (-1).
    return [password](UINT msg, LPARAM p1, LPARAM p2) {
        if (msg != UCM_NEEDPASSWORD)
            return 0;
        if (!password)
            return -1;
        // P2 is the size of the buffer at P1; snprintf cuts a longer password to fit and always
        // ends it with a zero.
        std::snprintf((char *)p1, (size_t)p2, "%s", password);
        return 1;
    };
}

// Owns an open archive and closes it on leaving the scope. `data` points into this object's own
// `comment` once Open has run, and a copy would close the handle a second time, so pass it by
// reference only.
struct Opened {
    HANDLE h = nullptr;
    RAROpenArchiveDataEx data = {};
    char comment[16384] = {};
    ~Opened()
    {
        if (h)
            RARCloseArchive(h);
    }
};

// `cmtSize` may be smaller than the real buffer to provoke a cut comment, but never larger than
// the 16384 bytes of Opened::comment.
void Open(Opened &o, const std::string &path, unsigned mode = RAR_OM_EXTRACT,
          unsigned cmtSize = 16384)
{
    // Callers pass temporaries such as s.archive(), so ArcName is good only until this call
    // returns; do not read it from `data` later.
    o.data.ArcName = (char *)path.c_str();
    o.data.OpenMode = mode;
    o.data.CmtBuf = o.comment;
    o.data.CmtBufSize = cmtSize;
    o.h = RAROpenArchiveEx(&o.data);
}

struct Listed {
    std::string name;
    unsigned long long size;
    unsigned flags;
    int result;
};

// Reads every header and applies `operation` to each file; the last element's
// name is "<end>" with the code that ended the loop.
std::vector<Listed> RunAll(HANDLE h, int operation)
{
    // The header record is static, so it starts zeroed and is shared by every call. Each read
    // overwrites it, which is why the values are copied into a Listed at once. This also makes the
    // function unfit for two threads.
    std::vector<Listed> out;
    static RARHeaderDataEx hd;
    int r;
    while ((r = RARReadHeaderEx(h, &hd)) == 0) {
        // A failure here is only noted and the loop goes on to the next header, so one bad file
        // does not hide those after it. With null for folder and name, extraction goes to the
        // current directory under the stored names.
        int p = RARProcessFile(h, operation, nullptr, nullptr);
        // The high half is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined. For example, high 1 and low 0x40000005 give 0x140000005.
        out.push_back({hd.FileName, (unsigned long long)hd.UnpSizeHigh << 32 | hd.UnpSize, hd.Flags, p});
    }
    // The list is therefore one longer than the number of headers read. A normal end carries
    // ERAR_END_ARCHIVE, a damaged header or a missing volume its own error code.
    out.push_back({"<end>", 0, 0, r});
    return out;
}

std::vector<std::string> Write(const ArchiveSpec &spec, const std::string &path)
{
    std::string error;
    auto files = fixture::WriteArchive(spec, path, &error);
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value and do not compile in a
    // function with a result. After a failure the caller gets the empty list.
    EXPECT_FALSE(files.empty()) << error;
    return files;
}

// Archives store "/" between folders, but on Windows the library reports "\", so expected names
// pass through here: "sub/b.txt" becomes "sub\b.txt".
std::string Native(std::string name)
{
#ifdef _WIN32
    for (char &c : name)
        if (c == '/')
            c = '\\';
#endif
    return name;
}

// Each TEST_P below runs twice, once per format; the parameter is the format number, and Spec()
// hands it on to the writer.
struct Api : ::testing::TestWithParam<int> {
    ArchiveSpec Spec()
    {
        ArchiveSpec s;
        s.format = GetParam();
        s.log2Count = 10; // keeps key derivation quick; the format allows it
        return s;
    }
};

// The suffix makes the runs readable in gtest's output. It may hold only letters, digits and
// underscores, and must differ for each parameter.
INSTANTIATE_TEST_SUITE_P(Formats, Api, ::testing::Values(4, 5),
                         [](const auto &info) { return info.param == 4 ? "Rar4" : "Rar5"; });

TEST_P(Api, OpenReportsFlagsAndTheCommentWholeOrCut)
{
    Scratch s;
    ArchiveSpec spec = Spec();
    spec.comment = "A comment\r\nof two lines, 100% plain";
    spec.locked = true;
    spec.solid = true;
    spec.files = {File_("a.txt", "hello")};
    Write(spec, s.archive());

    Opened whole;
    Open(whole, s.archive());
    ASSERT_EQ(whole.data.OpenResult, 0u);
    // The mask keeps the nine lowest flag bits. Here exactly comment (2), locked (4) and solid (8)
    // may be set, so a stray volume or encryption bit fails as well.
    EXPECT_EQ(whole.data.Flags & 0x1FF, 0x002u | 0x004u | 0x008u);
    EXPECT_EQ(whole.data.CmtState, 1u);
    EXPECT_STREQ(whole.comment, spec.comment.c_str());

    Opened cut;
    // Room for 4 bytes means three characters and the closing zero, hence "A c". The open itself
    // still succeeds; only CmtState tells of the cut.
    Open(cut, s.archive(), RAR_OM_LIST, 4);
    EXPECT_EQ(cut.data.CmtState, (unsigned)ERAR_SMALL_BUF);
    EXPECT_STREQ(cut.comment, "A c");

    spec.comment.clear();
    spec.locked = spec.solid = false;
    Write(spec, s.archive());
    Opened none;
    Open(none, s.archive());
    EXPECT_EQ(none.data.CmtState, 0u);
    EXPECT_EQ(none.data.Flags & 0x1FF, 0u);
}

TEST_P(Api, OpenRefusesWhatIsNoArchive)
{
    Scratch s;
    Opened missing;
    Open(missing, s.archive("missing.rar"));
    EXPECT_EQ(missing.data.OpenResult, (unsigned)ERAR_EOPEN);
    EXPECT_EQ(missing.h, nullptr);

    WriteFile(s.archive("text.rar"), "just some text, no archive here\n");
    Opened text;
    Open(text, s.archive("text.rar"));
    EXPECT_EQ(text.data.OpenResult, (unsigned)ERAR_BAD_ARCHIVE);

    ArchiveSpec spec = Spec();
    spec.files = {File_("a.txt", "hello")};
    Write(spec, s.archive());
    std::string bytes = ReadFile(s.archive());
    // The signature takes 8 bytes in RAR 5.0 and 7 in the older format, and the main header's
    // checksum follows it. Offsets 13 and 15 lie behind both, so the file is still recognised as
    // an archive but its header no longer matches the checksum: ERAR_BAD_DATA, not
    // ERAR_BAD_ARCHIVE.
    bytes[GetParam() == 5 ? 13 : 15] ^= 0x40; // inside the main header
    WriteFile(s.archive("broken.rar"), bytes);
    Opened broken;
    Open(broken, s.archive("broken.rar"));
    EXPECT_EQ(broken.data.OpenResult, (unsigned)ERAR_BAD_DATA);

    // The same archive behind a self-extractor stub: the signature is no longer at offset 0 and
    // has to be searched for.
    spec.sfxStub = true;
    Write(spec, s.archive("sfx.exe"));
    Opened sfx;
    Open(sfx, s.archive("sfx.exe"));
    ASSERT_EQ(sfx.data.OpenResult, 0u);
    auto listed = RunAll(sfx.h, RAR_TEST);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "a.txt");
    EXPECT_EQ(listed[0].result, 0);
}

TEST_P(Api, ListsNamesSizesAndFlags)
{
    Scratch s;
    ArchiveSpec spec = Spec();
    FileSpec dir;
    dir.name = "sub";
    dir.directory = true;
    FileSpec big;
    big.name = "big.iso";
    // Over 4 GiB, so the size is right only if both UnpSizeHigh and UnpSize are filled in.
    big.declaredSize = 0x140000005ull;
    // The stored names are UTF-8. The literal is split before the "e" because a hex escape takes
    // every hex digit that follows: "\x9fe" would be read as one number.
    spec.files = {File_("a.txt", "hello"), dir, File_("sub/b.txt", std::string(1000, 'b')), big,
                  File_("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac.txt", "x"),
                  File_("\xe6\x97\xa5\xe6\x9c\xac.txt", "y")};
    Write(spec, s.archive());

    Opened o;
    Open(o, s.archive(), RAR_OM_LIST);
    ASSERT_EQ(o.data.OpenResult, 0u);
    auto listed = RunAll(o.h, RAR_SKIP);
    // Only the directory bit (0x20) is compared, so that one table of expected values serves both
    // formats.
    std::vector<std::tuple<std::string, unsigned long long, unsigned>> got;
    for (auto &l : listed)
        got.push_back({l.name, l.size, l.flags & 0x20});
#ifdef _WIN32
    const char *grusse = "Gr\xfc\xdf" "e \x80.txt"; // the ANSI code page, 1252 here
#else
    const char *grusse = "Gr\xfc\xdf" "e \x80.txt";
#endif
    std::vector<std::tuple<std::string, unsigned long long, unsigned>> want = {
        {"a.txt", 5, 0},
        {"sub", 0, 0x20},
        {Native("sub/b.txt"), 1000, 0},
        {"big.iso", 0x140000005ull, 0},
        {grusse, 1, 0},
        {"??.txt", 1, 0},
        {"<end>", 0, 0},
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(listed.back().result, ERAR_END_ARCHIVE);
}

TEST_P(Api, OldHeaderRecordCutsLongNames)
{
    Scratch s;
    ArchiveSpec spec = Spec();
    // 304 characters, while the old record's FileName has room for 260 with the closing zero. 259
    // must arrive, and the cut must not upset the reading that follows.
    std::string longName = std::string(300, 'n') + ".txt";
    spec.files = {File_(longName, "z")};
    Write(spec, s.archive());
    Opened o;
    Open(o, s.archive(), RAR_OM_LIST);
    RARHeaderData hd = {};
    ASSERT_EQ(RARReadHeader(o.h, &hd), 0);
    EXPECT_EQ(std::string(hd.FileName), longName.substr(0, 259));
    EXPECT_EQ(hd.UnpSize, 1u);
    EXPECT_EQ(RARProcessFile(o.h, RAR_SKIP, nullptr, nullptr), 0);
    EXPECT_EQ(RARReadHeader(o.h, &hd), ERAR_END_ARCHIVE);
}

TEST_P(Api, TestsAndExtractsIntoTheCurrentDirectory)
{
    Scratch s;
    ArchiveSpec spec = Spec();
    FileSpec dir;
    dir.name = "empty";
    dir.directory = true;
    // The division by 251 keeps the pattern from repeating every 256 bytes: bytes 256 apart differ
    // by 1 or 2, so a block written at the wrong place shows.
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i * 7 + i / 251);
    spec.files = {File_("a.txt", "hello"), dir, File_("deep/er/b.bin", big), File_("zero", "")};
    // High half 0x5A8E: year 45 after 1980, month 4, day 14. Low half 0x5C21: hour 11, minute 33,
    // and 1 unit of two seconds.
    spec.files[0].dosTime = 0x5A8E5C21; // 2025-04-14 11:33:02
    Write(spec, s.archive());

    {
        Opened t;
        Open(t, s.archive());
        for (auto &l : RunAll(t.h, RAR_TEST))
            EXPECT_EQ(l.result, l.name == "<end>" ? ERAR_END_ARCHIVE : 0) << l.name;
    }
    EXPECT_TRUE(fs::is_empty(s.work)) << "testing writes nothing";

    // The old content has 22 characters against 5 in the archive, so a file opened without being
    // truncated would keep a visible tail.
    WriteFile(s.work / "a.txt", "an older, longer a.txt");
    Opened x;
    Open(x, s.archive());
    for (auto &l : RunAll(x.h, RAR_EXTRACT))
        EXPECT_EQ(l.result, l.name == "<end>" ? ERAR_END_ARCHIVE : 0) << l.name;
    EXPECT_EQ(ReadFile(s.work / "a.txt"), "hello") << "an existing file is overwritten";
    EXPECT_TRUE(fs::is_directory(s.work / "empty"));
    EXPECT_EQ(ReadFile(s.work / "deep/er/b.bin"), big);
    EXPECT_TRUE(fs::exists(s.work / "zero"));
    EXPECT_EQ(fs::file_size(s.work / "zero"), 0u);
    EXPECT_TRUE(fs::is_empty(s.outside));

    struct stat st;
    // The relative name works because Scratch made `work` the current directory.
    ASSERT_EQ(stat("a.txt", &st), 0);
    // A DOS time carries no zone; the expected value takes it as UTC.
    EXPECT_EQ((long long)st.st_mtime, 1744630382ll) << "2025-04-14 11:33:02 UTC";
}

TEST_P(Api, DamagedHeaderAndWrongChecksumAtTheirFile)
{
    Scratch s;
    ArchiveSpec spec = Spec();
    spec.files = {File_("1.txt", "one"), File_("2.txt", "two"), File_("3.txt", "three"),
                  File_("4.txt", "four")};
    spec.files[1].badCrc = true;
    spec.files[2].badHeader = true;
    Write(spec, s.archive());

    Opened o;
    Open(o, s.archive());
    auto listed = RunAll(o.h, RAR_TEST);
    // 1.txt, 2.txt and the end. A wrong checksum costs only its own file, but a damaged header
    // ends the reading, so 4.txt is never reached.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].result, 0);
    EXPECT_EQ(listed[1].name, "2.txt");
    EXPECT_EQ(listed[1].result, ERAR_BAD_DATA);
    EXPECT_EQ(listed[2].result, ERAR_BAD_DATA) << "the third header is damaged";
}

TEST_P(Api, NamesThatLeaveTheFolderAreRefused)
{
    Scratch s;
    ArchiveSpec spec = Spec();
    // Climbing at once, climbing after going down, an absolute path, a drive path and a
    // drive-relative path. The drive forms must be refused on every platform, not just on Windows.
    // The harmless ok.txt comes last to show that refusals do not stop the run.
    spec.files = {File_("../x1", "1"), File_("a/../../x2", "2"), File_("/tmp/x3", "3"),
                  File_("C:\\x4", "4"), File_("C:x5", "5"), File_("ok.txt", "ok")};
    Write(spec, s.archive());

    Opened o;
    Open(o, s.archive());
    auto listed = RunAll(o.h, RAR_EXTRACT);
    ASSERT_EQ(listed.size(), 7u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(listed[i].result, ERAR_ECREATE) << listed[i].name;
    EXPECT_EQ(listed[5].result, 0);
    EXPECT_EQ(ReadFile(s.work / "ok.txt"), "ok");
    EXPECT_TRUE(fs::is_empty(s.outside));
    // Both climbing names resolve to `root`: work/../x1 is root/x1, and work/a/../../x2 is
    // root/x2.
    for (const char *n : {"x1", "x2", "outside/x1", "outside/x2"})
        EXPECT_FALSE(fs::exists(s.root / n)) << n;
    // Some other program may own a file of this name in the shared folder, so only one with this
    // archive's content counts as a failure.
    EXPECT_FALSE(fs::exists("/tmp/x3") && ReadFile("/tmp/x3") == "3");
}

TEST_P(Api, LinksBecomeCopiesOnlyWhenTheirTargetStaysInside)
{
    Scratch s;
    // The climbing link's target really exists, so its refusal cannot be put down to a missing
    // file.
    WriteFile(s.outside / "secret", "outside data");
    ArchiveSpec spec = Spec();
    FileSpec inside, climbing, absolute;
    inside.name = "link";
    inside.symlinkTarget = "a.txt";
    climbing.name = "sub/up";
    // Taken from the link's own folder: work/sub/../../outside/secret is root/outside/secret.
    climbing.symlinkTarget = "../../outside/secret";
    absolute.name = "abs";
    absolute.symlinkTarget = "/etc/passwd";
    // Goes over pointers to change the three originals, and has to come before spec.files takes
    // its copies.
    for (FileSpec *f : {&inside, &climbing, &absolute})
        f->unixHost = true;
    // a.txt stands before the link, so the file to copy from is already extracted when the link's
    // turn comes.
    spec.files = {File_("a.txt", "target text"), inside, climbing, absolute};
    Write(spec, s.archive());

    Opened o;
    Open(o, s.archive());
    auto listed = RunAll(o.h, RAR_EXTRACT);
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[1].result, 0);
    EXPECT_FALSE(fs::is_symlink(s.work / "link"));
    EXPECT_EQ(ReadFile(s.work / "link"), "target text");
    EXPECT_EQ(listed[2].result, ERAR_ECREATE);
    EXPECT_EQ(listed[3].result, ERAR_ECREATE);
    EXPECT_FALSE(fs::exists(s.work / "sub/up"));
    EXPECT_FALSE(fs::exists(s.work / "abs"));
}

#ifndef _WIN32
TEST_P(Api, NothingIsWrittenThroughALinkAlreadyOnDisk)
{
    Scratch s;
    fs::create_directory_symlink(s.outside, s.work / "sub");
    // The target does not exist yet. Opening file.txt for writing and following the link would
    // create it, and the check that `outside` is empty would catch that.
    fs::create_symlink(s.outside / "planted", s.work / "file.txt");
    ArchiveSpec spec = Spec();
    spec.files = {File_("sub/x.txt", "through a folder link"), File_("file.txt", "through a file link")};
    Write(spec, s.archive());
    Opened o;
    Open(o, s.archive());
    auto listed = RunAll(o.h, RAR_EXTRACT);
    EXPECT_EQ(listed[0].result, ERAR_ECREATE);
    EXPECT_EQ(listed[1].result, ERAR_ECREATE);
    EXPECT_TRUE(fs::is_empty(s.outside));
}
#endif

// What was asked of the writer, and the paths of the volumes it made, first volume first.
struct VolumeSet {
    ArchiveSpec spec;
    std::vector<std::string> files;
};

VolumeSet MakeVolumes(ArchiveSpec spec, const Scratch &s, bool oldNaming)
{
    spec.oldNaming = oldNaming;
    spec.volumeSize = 3000;
    // 7000 bytes cannot fit into two volumes of 3000, so span.bin runs through a whole middle
    // volume; small.txt comes before it and after.txt behind it.
    spec.files = {File_("small.txt", "small"), File_("span.bin", std::string(7000, 's')),
                  File_("after.txt", "after")};
    std::string first = s.archive(oldNaming ? "set.rar" : "set.part1.rar");
    return {spec, Write(spec, first)};
}

TEST_P(Api, VolumeSetsListAndTestWhole)
{
    for (bool oldNaming : {false, true}) {
        if (GetParam() == 5 && oldNaming)
            continue; // RAR 5.0 has only the new scheme
        Scratch s;
        VolumeSet set = MakeVolumes(Spec(), s, oldNaming);
        ASSERT_GE(set.files.size(), 3u);
        Calls calls;
        Opened o;
        Open(o, set.files[0]);
        ASSERT_EQ(o.data.OpenResult, 0u);
        // Volume (0x001), new naming (0x010) and first volume (0x100): 0x111 for a set.part1.rar,
        // 0x101 for a set.rar.
        EXPECT_EQ(o.data.Flags & 0x111, 0x001u | 0x100u | (oldNaming ? 0u : 0x010u));
        RARSetCallback(o.h, Record, (LPARAM)&calls);
        auto listed = RunAll(o.h, RAR_TEST);
        ASSERT_EQ(listed.size(), 4u) << "each file once, however many volumes it spans";
        EXPECT_EQ(listed[1].name, "span.bin");
        EXPECT_EQ(listed[1].size, 7000u);
        for (auto &l : listed)
            EXPECT_EQ(l.result, l.name == "<end>" ? ERAR_END_ARCHIVE : 0) << l.name;
        EXPECT_EQ(calls.asks(UCM_CHANGEVOLUME, RAR_VOL_ASK), 0);
        // One notice for each step to a next volume, so a set of three gives two. As every volume
        // is in place, none is asked for.
        EXPECT_EQ(calls.asks(UCM_CHANGEVOLUME, RAR_VOL_NOTIFY), (int)set.files.size() - 1);
        EXPECT_EQ(calls.volumes.back(), set.files.back());
    }
}

TEST_P(Api, MissingVolumeIsAskedForUntilItAppearsOrTheCallerStops)
{
    Scratch s;
    VolumeSet set = MakeVolumes(Spec(), s, false);
    // Takes away the second volume, which span.bin needs, under a name the library will not look
    // for.
    std::string away = set.files[1] + ".away";
    fs::rename(set.files[1], away);

    Calls calls;
    // Returning 0 to a request makes the library try again. Record counts the call before it comes
    // here, so the third request is the one that sees 3 and brings the file back, and the retry
    // after it succeeds.
    calls.answer = [&](UINT msg, LPARAM, LPARAM p2) {
        if (msg == UCM_CHANGEVOLUME && p2 == RAR_VOL_ASK &&
            calls.asks(UCM_CHANGEVOLUME, RAR_VOL_ASK) == 3)
            fs::rename(away, set.files[1]); // put back between two asks
        return 0;
    };
    {
        // The inner scope closes the archive before the volume is renamed again; Windows may
        // refuse to rename a file that is still open.
        Opened o;
        Open(o, set.files[0]);
        RARSetCallback(o.h, Record, (LPARAM)&calls);
        auto listed = RunAll(o.h, RAR_TEST);
        for (auto &l : listed)
            EXPECT_EQ(l.result, l.name == "<end>" ? ERAR_END_ARCHIVE : 0) << l.name;
        EXPECT_EQ(calls.asks(UCM_CHANGEVOLUME, RAR_VOL_ASK), 3);
        EXPECT_EQ(calls.volumes.front(), set.files[1]);
    }

    fs::rename(set.files[1], away);
    Calls stop;
    // Only the request is turned down with -1; notices still get 0, so the steps between volumes
    // that exist are not disturbed.
    stop.answer = [](UINT msg, LPARAM, LPARAM p2) {
        return msg == UCM_CHANGEVOLUME && p2 == RAR_VOL_ASK ? -1 : 0;
    };
    Opened o;
    Open(o, set.files[0]);
    RARSetCallback(o.h, Record, (LPARAM)&stop);
    auto listed = RunAll(o.h, RAR_TEST);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].name, "span.bin");
    EXPECT_EQ(listed[1].result, ERAR_EOPEN);
    EXPECT_EQ(listed[2].result, ERAR_EOPEN) << "reading on asks again, and stops again";
    // One request while span.bin is tested and one when the next header is read; the end of the
    // list carries the second refusal.
    EXPECT_EQ(stop.asks(UCM_CHANGEVOLUME, RAR_VOL_ASK), 2);
}

TEST_P(Api, LaterVolumeOpensWithItsOwnFlagsAndFiles)
{
    Scratch s;
    VolumeSet set = MakeVolumes(Spec(), s, false);
    Opened o;
    Open(o, set.files[1], RAR_OM_LIST);
    ASSERT_EQ(o.data.OpenResult, 0u);
    // The mask takes the volume bit and the first-volume bit; only the former may be set.
    EXPECT_EQ(o.data.Flags & 0x101, 0x001u) << "a volume, not the first";
    RARHeaderDataEx hd = {};
    ASSERT_EQ(RARReadHeaderEx(o.h, &hd), 0);
    // small.txt ended in the first volume, so this one begins with the middle of span.bin.
    EXPECT_STREQ(hd.FileName, "span.bin");
    EXPECT_EQ(hd.Flags & 0x01, 0x01u) << "continued from the previous volume";
}

TEST_P(Api, EncryptedFilesNeedTheRightPassword)
{
    Scratch s;
    ArchiveSpec spec = Spec();
    spec.password = "secret";
    spec.files = {File_("a.txt", "encrypted hello"), File_("b.bin", std::string(5000, 'e'))};
    for (auto &f : spec.files)
        f.encrypted = true;
    Write(spec, s.archive());

    struct Case {
        const char *answer;
        // Passwords are case-sensitive, and a wrong, an empty and a cancelled one all end in the
        // same ERAR_BAD_DATA.
        int result;
    } cases[] = {{"secret", 0}, {"Secret", ERAR_BAD_DATA}, {"", ERAR_BAD_DATA}, {nullptr, ERAR_BAD_DATA}};
    for (const Case &c : cases) {
        Calls calls;
        calls.answer = Password(c.answer);
        Opened o;
        Open(o, s.archive());
        RARSetCallback(o.h, Record, (LPARAM)&calls);
        auto listed = RunAll(o.h, RAR_EXTRACT);
        ASSERT_EQ(listed.size(), 3u);
        // The headers are not encrypted here, so the names and the encrypted bit (0x04) can be
        // read whatever the password.
        EXPECT_EQ(listed[0].flags & 0x04, 0x04u);
        EXPECT_EQ(listed[0].result, c.result) << (c.answer ? c.answer : "(cancelled)");
        // The contents are checked for the right password only: all cases share one folder, and
        // the files of the first case still lie there during the others.
        if (c.result == 0) {
            EXPECT_EQ(listed[1].result, 0);
            EXPECT_EQ(ReadFile(s.work / "a.txt"), "encrypted hello");
            EXPECT_EQ(ReadFile(s.work / "b.bin"), std::string(5000, 'e'));
            // Asked once for the archive: the wide request, then the 8-bit one.
            ASSERT_GE(calls.seen.size(), 2u);
            EXPECT_EQ(calls.seen[0].first, (UINT)UCM_NEEDPASSWORDW);
            EXPECT_EQ(calls.seen[1].first, (UINT)UCM_NEEDPASSWORD);
            // 128 is the size of the buffer offered for the password. Exactly one request for two
            // encrypted files shows that the answer is kept for the archive.
            EXPECT_EQ(calls.asks(UCM_NEEDPASSWORD, 128), 1);
        }
    }

    Opened none; // no callback at all: no password
    Open(none, s.archive());
    EXPECT_EQ(RunAll(none.h, RAR_TEST)[0].result, ERAR_BAD_DATA);
}

TEST_P(Api, EncryptedHeadersAskForThePasswordAtTheFirstRead)
{
    Scratch s;
    ArchiveSpec spec = Spec();
    spec.password = "pw";
    spec.encryptHeaders = true;
    spec.comment = "hidden comment";
    spec.files = {File_("one.txt", "1"), File_("two.txt", "22")};
    for (auto &f : spec.files)
        f.encrypted = true;
    Write(spec, s.archive());

    Opened o;
    Open(o, s.archive());
    // Opening succeeds without a password, as no callback can be set before there is a handle. The
    // encrypted-headers bit (0x080) is the caller's sign to expect the question.
    ASSERT_EQ(o.data.OpenResult, 0u);
    EXPECT_EQ(o.data.Flags & 0x080, 0x080u);
    EXPECT_EQ(o.data.CmtState, 0u) << "the comment is behind the password";

    Calls right;
    right.answer = Password("pw");
    // Has to come before the first header is read, since that is when the password is needed.
    RARSetCallback(o.h, Record, (LPARAM)&right);
    auto listed = RunAll(o.h, RAR_TEST);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].name, "one.txt");
    EXPECT_EQ(listed[1].name, "two.txt");
    EXPECT_EQ(listed[0].result, 0);
    EXPECT_EQ(listed[1].result, 0);
    // The one answer serves the headers as well as the data of both files.
    EXPECT_EQ(right.asks(UCM_NEEDPASSWORD, 128), 1);

    // The cast gives both list elements one type; a string literal beside a bare nullptr leaves
    // the loop's list without a type to deduce.
    for (const char *wrong : {"PW", static_cast<const char *>(nullptr)}) {
        Calls calls;
        calls.answer = Password(wrong);
        Opened w;
        Open(w, s.archive());
        RARSetCallback(w.h, Record, (LPARAM)&calls);
        RARHeaderDataEx hd = {};
        EXPECT_EQ(RARReadHeaderEx(w.h, &hd), ERAR_BAD_DATA) << (wrong ? wrong : "(cancelled)");
    }
}

TEST(ApiCorpus, Rar5PasswordCheckValueAcceptsOnlyTheRightPassword)
{
    CORPUS_OR_SKIP(files, "test_read_format_rar5_encrypted.rar");
    CORPUS_OR_SKIP(headers, "test_read_format_rar5_encrypted_filenames.rar");
    // b.txt is encrypted with "password"; d.txt, like its twin in the
    // older-format archive, with "password2". Both are compressed: with the
    // right password they decode and pass, with any other the check value
    // refuses them.
    for (const char *pw : {"password", "password2", "Password", "password1", ""}) {
        Calls calls;
        calls.answer = Password(pw);
        Opened o;
        Open(o, files);
        RARSetCallback(o.h, Record, (LPARAM)&calls);
        int encrypted = 0;
        for (auto &l : RunAll(o.h, RAR_TEST)) {
            // Skips the end mark and the files that are not encrypted, whose result does not
            // depend on the password.
            if (l.name == "<end>" || !(l.flags & 0x04))
                continue;
            encrypted++;
            const char *right = l.name == "b.txt" ? "password" : "password2";
            // With "password2", for example, b.txt must fail and d.txt must pass in the same run,
            // so a failure at one file must not spoil the next.
            EXPECT_EQ(l.result, std::strcmp(pw, right) == 0 ? 0 : ERAR_BAD_DATA)
                << pw << " " << l.name;
        }
        // Makes sure the comparisons above took place; with no encrypted file found, the loop
        // would pass without checking a thing.
        EXPECT_EQ(encrypted, 2);

        // The second archive encrypts its headers, so here the very first header read already
        // tells right from wrong.
        Calls hc;
        hc.answer = Password(pw);
        Opened h;
        Open(h, headers);
        RARSetCallback(h.h, Record, (LPARAM)&hc);
        RARHeaderDataEx hd = {};
        EXPECT_EQ(RARReadHeaderEx(h.h, &hd), std::strcmp(pw, "password") == 0 ? 0 : ERAR_BAD_DATA)
            << pw;
    }
}

TEST(ApiCorpus, StoredVolumeSetsListAndTestWhole)
{
    struct {
        const char *first;
        size_t files;
    } sets[] = {{"test_rar_multivolume_uncompressed_files.part01.rar", 16},
                {"test_read_format_rar5_multiarchive.part01.rar", 2}};
    for (auto &set : sets) {
        CORPUS_OR_SKIP(path, set.first);
        Calls calls;
        // Refuses a request for a volume, so that an incomplete set ends with an error where an
        // answer of 0 would bring the same request again.
        calls.answer = [](UINT msg, LPARAM, LPARAM p2) {
            return msg == UCM_CHANGEVOLUME && p2 == RAR_VOL_ASK ? -1 : 0;
        };
        Opened o;
        Open(o, path);
        RARSetCallback(o.h, Record, (LPARAM)&calls);
        auto listed = RunAll(o.h, RAR_TEST);
        // The count includes the end mark: 17 entries for the first set, 3 for the second. A file
        // listed again in its next volume would raise it.
        ASSERT_EQ(listed.size(), set.files + 1) << set.first;
        EXPECT_EQ(listed.back().result, ERAR_END_ARCHIVE);
        for (auto &l : listed) {
            if (l.name != "<end>") {
                EXPECT_EQ(l.result, 0) << l.name;
            }
        }
        EXPECT_EQ(calls.asks(UCM_CHANGEVOLUME, RAR_VOL_ASK), 0);
    }
}

TEST(ApiCorpus, CompressedDataOfBothFormatsTestsAndExtracts)
{
    struct {
        const char *archive;
        size_t files;
    } cases[] = {{"test_read_format_rar5_solid.rar", 7},
                 {"test_read_format_rar_compress_normal.rar", 6},
                 {"test_read_format_rar_filter.rar", 1},
                 {"test_read_format_rar_multivolume.part0001.rar", 7}};
    for (auto &c : cases) {
        CORPUS_OR_SKIP(path, c.archive);
        // A new folder for every archive, so files of the same name from two archives cannot meet.
        Scratch s;
        // No callback is set, so the multivolume archive has to find its later volumes without
        // help.
        Opened o;
        Open(o, path);
        auto listed = RunAll(o.h, RAR_EXTRACT);
        ASSERT_EQ(listed.size(), c.files + 1) << c.archive;
        // No contents are compared here; a result of 0 is what stands for each file having been
        // decoded and passed.
        for (auto &l : listed)
            EXPECT_EQ(l.result, l.name == "<end>" ? ERAR_END_ARCHIVE : 0) << c.archive << " " << l.name;
    }
}

} // namespace
