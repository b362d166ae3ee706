// Reports, the library callback and the two runs, against a scripted
// archive library, a recording log and scripted prompts.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../archive/callback.h"
#include "../../archive/prompts.h"
#include "../../archive/rarlib.h"
#include "../../archive/reports.h"
#include "../../archive/runs.h"
#include "../doubles/program_doubles.h"

namespace {

using Calls = std::vector<std::string>;

// Drives the report texts, CallbackProc, ListArchive and ExtractArchive against test doubles. A
// test scripts the archive in library, or the prompts' answers in boxAnswer and inputBoxAnswer,
// makes the call, and compares the text in logText and the order of calls in libraryCalls or
// events. These doubles are global, so they are reset before each test, and loops that need a
// fresh state reset them again. Most expectations are whole texts or whole call lists, so an
// additional line or call fails as well.
struct Program : ::testing::Test {
    void SetUp() override { ResetDoubles(); }
};

// Builds the expected block with one line a flag bit, values[i] belonging to bit i. Flag 0x002
// therefore shows in the second line, "Comment:", and 0x080 in the eighth, "Encr.headers:".
std::string InfoBlock(const char *path, const char *values[9])
{
    static const char *labels[9] = {"Volume:\t\t",    "Comment:\t",     "Locked:\t\t",
                                    "Solid:\t\t",     "New naming:\t",  "Authenticity:\t",
                                    "Recovery:\t",    "Encr.headers:\t", "First volume:\t"};
    std::string text = std::string("\r\nArchive ") + path + "\r\n";
    for (int i = 0; i < 9; i++)
        text += std::string("\r\n") + labels[i] + values[i];
    return text + "\r\n-------------------------------------\r\n";
}

// The values for flags of zero; the last line has a longer text for a clear bit than the others.
const char *const allNo[9] = {"no", "no", "no", "no", "no", "no", "no", "no", "no or older than 3.0"};

TEST_F(Program, InformationBlockReadsOnlyTheNineLowBits)
{
    const char *allYes[9] = {"yes", "yes", "yes", "yes", "yes", "yes", "yes", "yes", "yes"};
    const char *encrypted[9] = {"no", "no", "no", "no", "no", "no", "no", "yes", "no or older than 3.0"};
    // 0x1FF sets all nine bits, 0x080 only bit 7, and 0xFFFFFE00 every bit except those nine,
    // which must read the same as zero.
    struct {
        unsigned int flags;
        const char *const *values;
    } cases[] = {{0, allNo}, {0x1FF, allYes}, {0x080, encrypted}, {0xFFFFFE00u, allNo}};
    for (const auto &c : cases) {
        logText.clear();
        // The "%s" in the path must come out as it stands, which fails if the path is ever used as
        // a format string.
        ShowArcInfo(c.flags, "C:\\a 100%s.rar");
        EXPECT_EQ(logText, InfoBlock("C:\\a 100%s.rar", (const char **)c.values)) << std::hex << c.flags;
    }
}

TEST_F(Program, CommentBlockHoldsTheCommentWhole)
{
    ShowComment("");
    EXPECT_EQ(logText, "\r\nComment:\r\n\r\n");
    logText.clear();
    // With its terminating zero this comment fills 16384 bytes. The percent sign set at position
    // 100 must be logged literally.
    std::string full(16383, 'c');
    full[100] = '%';
    ShowComment(full.c_str());
    EXPECT_EQ(logText, "\r\nComment:\r\n" + full + "\r\n");
}

TEST_F(Program, OpenErrorTexts)
{
    // The name holds "%d" to show that it is inserted as plain text. Codes without a text, among
    // them 0 and the end of the archive, must log nothing.
    struct {
        int code;
        const char *text;
    } rows[] = {
        {ERAR_NO_MEMORY, "\r\nNot enough memory"},
        {ERAR_BAD_DATA, "\r\nx%d.rar: archive header broken"},
        {ERAR_BAD_ARCHIVE, "\r\nx%d.rar is not RAR archive"},
        {ERAR_UNKNOWN_FORMAT, "\r\nUnknown archive format"},
        {ERAR_EOPEN, "\r\nCannot open x%d.rar"},
        {ERAR_ECREATE, "\r\nFile create error"},
        {ERAR_ECLOSE, "\r\nFile close error"},
        {ERAR_EREAD, "\r\nRead error"},
        {ERAR_EWRITE, "\r\nWrite error"},
        {ERAR_UNKNOWN, "Unknown error"},
        {ERAR_SMALL_BUF, ""}, {0, ""}, {ERAR_END_ARCHIVE, ""}, {22, ""}, {-1, ""},
    };
    for (const auto &row : rows) {
        logText.clear();
        OutOpenArchiveError(row.code, "x%d.rar");
        EXPECT_EQ(logText, row.text) << row.code;
    }
}

TEST_F(Program, FileErrorTexts)
{
    // These texts have no leading line break because they finish a line that already holds the
    // file's name. The same code can read differently than at opening: ERAR_BAD_DATA is a CRC
    // error here and a broken header there.
    struct {
        int code;
        const char *text;
    } rows[] = {
        {ERAR_NO_MEMORY, "Not enough memory"}, {ERAR_BAD_DATA, "CRC error"},
        {ERAR_BAD_ARCHIVE, "Bad volume"},      {ERAR_UNKNOWN_FORMAT, "Unknown archive format"},
        {ERAR_EOPEN, "Volume open error"},     {ERAR_ECREATE, "File create error"},
        {ERAR_ECLOSE, "File close error"},     {ERAR_EREAD, "Read error"},
        {ERAR_EWRITE, "Write error"},          {ERAR_UNKNOWN, "Unknown error"},
        {ERAR_SMALL_BUF, ""}, {0, ""}, {10, ""}, {22, ""}, {-1, ""},
    };
    for (const auto &row : rows) {
        logText.clear();
        OutProcessFileError(row.code);
        EXPECT_EQ(logText, row.text) << row.code;
    }
}

TEST_F(Program, FileLinesPadNamesToFortyFiveAndNeverCut)
{
    std::string ten = "0123456789", exact(45, 'n'), longest(1023, 'l');
    // Ten characters get 35 spaces to reach 45, a name of exactly 45 gets none, and one of 1023 is
    // kept whole. The size is high * 2^32 + low, so high 1 and low 0 print 4294967296.
    struct {
        std::string name;
        unsigned low, high;
        std::string line;
    } cases[] = {
        {ten, 5, 0, "\r\n" + ten + std::string(35, ' ') + " [5]"},
        {exact, 0, 1, "\r\n" + exact + " [4294967296]"},
        {longest, 0xFFFFFFFF, 0xFFFFFFFF, "\r\n" + longest + " [18446744073709551615]"},
    };
    for (const auto &c : cases) {
        // The line is allocated for the caller, who releases it with free.
        char *line = ListLineText(c.name.c_str(), c.low, c.high);
        EXPECT_EQ(line, c.line);
        free(line);
    }
    char *testing = FileLineText("Testing ", ten.c_str());
    // The error text joins the padded name directly, without the space that comes before a size in
    // a listing.
    EXPECT_EQ(std::string(testing) + ProcessFileErrorText(ERAR_BAD_DATA),
              "\r\nTesting " + ten + std::string(35, ' ') + "CRC error");
    free(testing);
}

// The scripted archive of three files a, b and c.
void ThreeFiles()
{
    // Flag 0x002 turns the "Comment:" line of the information block to "yes", while cmtState 1
    // makes the comment itself appear. The two are scripted separately.
    library.flags = 0x002;
    library.cmtState = 1;
    library.comment = "hello";
    for (const char *name : {"a", "b", "c"}) {
        ScriptedHeader h;
        h.name = name;
        h.sizeLow = 3;
        library.headers.push_back(h);
    }
}

// Pads as the file lines do. The name must not be longer than 45 characters, or the unsigned
// subtraction wraps round to a huge count.
std::string Pad(const std::string &name) { return name + std::string(45 - name.size(), ' '); }

TEST_F(Program, FailedOpenWritesOnlyItsTextAndClosesNothing)
{
    for (int code : {ERAR_EOPEN, ERAR_BAD_ARCHIVE, ERAR_SMALL_BUF}) {
        // Run 0 lists and opens with mode 0; run 1 tests and opens with mode 1.
        for (int run = 0; run < 2; run++) {
            ResetDoubles();
            library.openResult = code;
            char path[] = "missing.rar";
            run ? ExtractArchive(path, 1) : ListArchive(path);
            // Gives null for a code without a text, such as ERAR_SMALL_BUF, and the log must then
            // stay empty. free accepts null.
            char *text = OpenErrorText(code, path);
            EXPECT_EQ(logText, text ? text : "") << code;
            free(text);
            // The open call stands alone: after a failure no callback is set and nothing is
            // closed.
            EXPECT_EQ(libraryCalls, Calls({run ? "open 1 cmt" : "open 0 cmt"}));
        }
    }
}

TEST_F(Program, ListingOfAnEmptyArchive)
{
    char path[] = "empty.rar";
    ListArchive(path);
    EXPECT_EQ(logText, InfoBlock(path, (const char **)allNo) + "\r\nFiles:" +
                           "\r\n-------------------------------------");
    // Even without files one header read is needed to learn that the archive has ended, and the
    // archive is still closed.
    EXPECT_EQ(libraryCalls, Calls({"open 0 cmt", "callback", "readex cmt", "close"}));
}

TEST_F(Program, ListingShowsCommentsSizesAndABrokenThirdHeader)
{
    ThreeFiles();
    library.headers[0].sizeHigh = 1;
    library.headers[0].sizeLow = 0;
    library.headers[1].comment = "about b";
    library.headers[1].cmtState = 1;
    // The third header can't be read, so its name must not appear and no skip follows the read;
    // the listing ends with the error text and the close.
    library.headers[2].readResult = ERAR_BAD_DATA;
    char path[] = "three.rar";
    ListArchive(path);
    const char *values[9] = {"no", "yes", "no", "no", "no", "no", "no", "no", "no or older than 3.0"};
    // A file's own comment follows its line directly, before the next file is read.
    EXPECT_EQ(logText, InfoBlock(path, values) + "\r\nComment:\r\nhello\r\n" + "\r\nFiles:" +
                           "\r\n-------------------------------------" + "\r\n" + Pad("a") +
                           " [4294967296]" + "\r\n" + Pad("b") + " [3]" +
                           "\r\nComment:\r\nabout b\r\n" + "\r\nFile header broken");
    // "process 0" is the skip that takes the listing from one file to the next.
    EXPECT_EQ(libraryCalls, Calls({"open 0 cmt", "callback", "readex cmt", "process 0", "readex cmt",
                                   "process 0", "readex cmt", "close"}));
}

TEST_F(Program, ListingStopsAtAFailingSkip)
{
    ThreeFiles();
    // The skip after the first file fails, as it can when the next volume will not open.
    library.headers[0].processResult = ERAR_EOPEN;
    char path[] = "vol.rar";
    ListArchive(path);
    // The error text lands on the line of the file that was being skipped, right after its size.
    EXPECT_NE(logText.find("\r\n" + Pad("a") + " [3]Volume open error"), std::string::npos);
    EXPECT_EQ(logText.find("File header broken"), std::string::npos);
    EXPECT_EQ(libraryCalls.back(), "close");
    EXPECT_EQ(libraryCalls.size(), 5u) << "open, callback, read, skip, close";
}

TEST_F(Program, TestRunStopsAtTheFirstFailingFile)
{
    ThreeFiles();
    library.headers[1].processResult = ERAR_BAD_DATA;
    char path[] = "t.rar";
    ExtractArchive(path, 1);
    const char *values[9] = {"no", "yes", "no", "no", "no", "no", "no", "no", "no or older than 3.0"};
    // "CRC error" stands where "[Ok]" would, and the third file is neither read nor named.
    EXPECT_EQ(logText, InfoBlock(path, values) + "\r\nComment:\r\nhello\r\n" + "\r\nTesting " +
                           Pad("a") + "[Ok]" + "\r\nTesting " + Pad("b") + "CRC error");
    // Testing asks the library for operation 1 on each file and reads headers with the plain call,
    // not the extended one used for listing.
    EXPECT_EQ(libraryCalls,
              Calls({"open 1 cmt", "callback", "read", "process 1", "read", "process 1", "close"}));
}

TEST_F(Program, ExtractRunUsesTheSameOpenModeAndABrokenHeader)
{
    ThreeFiles();
    library.cmtState = 20; // cut: no comment block
    library.headers[1].readResult = ERAR_BAD_DATA;
    char path[] = "x.rar";
    ExtractArchive(path, 0);
    // The information block has its own "Comment:" line, but a tab follows it there. Searching
    // with the line break finds only the comment block.
    EXPECT_EQ(logText.find("Comment:\r\n"), std::string::npos);
    EXPECT_NE(logText.find("\r\nExtracting " + Pad("a") + "[Ok]\r\nFile header broken"),
              std::string::npos);
    // Extraction opens with mode 1 just as testing does; only the operation differs, 2 instead of
    // 1.
    EXPECT_EQ(libraryCalls, Calls({"open 1 cmt", "callback", "read", "process 2", "read", "close"}));
}

TEST_F(Program, CallbackDecisions)
{
    char name[] = "set.part2.rar";
    // Only a change of volume with RAR_VOL_ASK may show the box, where OK gives 0 and Cancel gives
    // -1. The other rows script Cancel as the answer, so a box shown by mistake would also change
    // the result.
    struct {
        UINT msg;
        LPARAM p2;
        int answer;
        int result;
        bool shown;
    } cases[] = {
        {UCM_CHANGEVOLUME, RAR_VOL_ASK, IDOK, 0, true},
        {UCM_CHANGEVOLUME, RAR_VOL_ASK, IDCANCEL, -1, true},
        {UCM_CHANGEVOLUME, RAR_VOL_NOTIFY, IDCANCEL, 0, false},
        {UCM_CHANGEVOLUME, 5, IDCANCEL, 0, false},
        {UCM_PROCESSDATA, 0, IDCANCEL, 0, false},
        {7, 0, IDCANCEL, 0, false},
    };
    for (const auto &c : cases) {
        // Each case runs with a zero and a nonzero user value, since the result must not depend on
        // it.
        for (LPARAM user : {(LPARAM)0, (LPARAM)&c}) {
            ResetDoubles();
            boxAnswer = c.answer;
            EXPECT_EQ(CallbackProc(c.msg, user, (LPARAM)name, c.p2), c.result) << c.msg << " " << c.p2;
            EXPECT_EQ(boxCalls.size(), c.shown ? 1u : 0u);
        }
    }
    ResetDoubles();
    CallbackProc(UCM_CHANGEVOLUME, 0, (LPARAM)name, RAR_VOL_ASK);
    ASSERT_EQ(boxCalls.size(), 1u);
    EXPECT_EQ(boxCalls[0].text, "\r\nInsert disk with set.part2.rar and press 'OK' or press 'Cancel' to exit ");
    EXPECT_EQ(boxCalls[0].caption, "Quorvane");
    // 0x1021 combines OK and Cancel buttons (0x1), the question icon (0x20) and system modal
    // (0x1000).
    EXPECT_EQ(boxCalls[0].style, 0x1021u);
    EXPECT_EQ(events, Calls({"flush", "box"})) << "the log is whole before the prompt shows";

    // A name of 1023 characters must fit in the prompt uncut. The text is allocated and the caller
    // frees it.
    std::string longName(1023, 'v');
    char *prompt = VolumePromptText(longName.c_str());
    EXPECT_EQ(std::string(prompt), "\r\nInsert disk with " + longName +
                                       " and press 'OK' or press 'Cancel' to exit ");
    free(prompt);
}

TEST_F(Program, PasswordIsJoinedIntoTheLibrarysBufferWithinItsSize)
{
    // What is entered is added after the text already held, so "pre" and "fix" give "prefix". A
    // buffer of 100 holds 99 characters and the terminating zero, so with 99 held nothing more
    // fits.
    struct {
        std::string held;
        size_t size;
        const char *entered;
        std::string result;
    } cases[] = {
        {"", 128, "abcde", "abcde"},
        {"pre", 128, "fix", "prefix"},
        {"", 100, nullptr, ""},                 // cancelled: untouched
        {"keep", 100, "", "keep"},              // empty OK
        {std::string(99, 'h'), 100, "x", std::string(99, 'h')}, // full already
    };
    std::string long255(255, 'p');
    for (const auto &c : cases) {
        ResetDoubles();
        // The eight "#" bytes past the stated size are a guard that shows any write beyond the
        // end.
        std::vector<char> buffer(c.size + 8, '#');
        memcpy(buffer.data(), c.held.c_str(), c.held.size() + 1);
        inputBoxAnswer = c.entered;
        // The callback returns 0 in each case, also when the prompt is cancelled; only the buffer
        // tells the outcomes apart.
        EXPECT_EQ(CallbackProc(UCM_NEEDPASSWORD, 0, (LPARAM)buffer.data(), (LPARAM)c.size), 0);
        EXPECT_STREQ(buffer.data(), c.result.c_str());
        EXPECT_EQ(std::string(buffer.data() + c.size, 8), std::string(8, '#')) << "nothing past the buffer";
        EXPECT_EQ(events.front(), "flush");
        EXPECT_EQ(events[1], "inputbox Password: Quorvane");
        // A cancelled prompt leaves nothing to wipe, so the prompt itself stays the last event. An
        // empty OK is still followed by the wipe.
        EXPECT_EQ(events.back(), c.entered ? "clear" : "inputbox Password: Quorvane")
            << "the entered text is wiped once joined";
    }

    std::vector<char> buffer(100 + 8, '#');
    // The buffer must hold a terminated string beforehand, because joining starts at the end of
    // the text it holds.
    buffer[0] = '\0';
    inputBoxAnswer = long255.c_str();
    CallbackProc(UCM_NEEDPASSWORD, 0, (LPARAM)buffer.data(), 100);
    // Of the 255 characters entered, 99 are kept and the last of the 100 bytes is the terminating
    // zero.
    EXPECT_EQ(std::string(buffer.data()), std::string(99, 'p'));
    EXPECT_EQ(std::string(buffer.data() + 100, 8), std::string(8, '#'));
}

} // namespace
