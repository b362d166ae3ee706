// Start-up logic: the command tail, its split, the mode letter and the texts.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "../../shell/quorvane.h"
#include "../../shell/startup.h"

namespace {

// A row pairs a whole command line with the exact text CommandTail must return for it, so blanks
// at the end of the tail count too.
struct TailCase {
    const char *line;
    const char *tail;
};

const TailCase tailCases[] = {
    {"", ""},
    {"quorvane.exe", ""},
    {"quorvane.exe Lx.rar", "Lx.rar"},
    {"quorvane.exe \t \t Lx.rar", "Lx.rar"},
    {"\t  quorvane.exe\tLx.rar", "Lx.rar"},
    {"C:\\bin\\quorvane.exe L a b.rar  ", "L a b.rar  "},
    {"\"C:\\Program Files\\quorvane.exe\" L\"x y.rar\"", "L\"x y.rar\""},
    {"\"C:\\Program Files\\quorvane.exe\"\t \tT\t a.rar\t", "T\t a.rar\t"},
    // A closing quote directly followed by the letter ends the name there.
    {"\"quorvane.exe\"Lx.rar", "Lx.rar"},
    // Without a closing quote the whole rest is the program name.
    {"\"C:\\quorvane.exe Lx.rar", ""},
    {"  \"\"  X file", "X file"},
    // Quotes inside an unquoted name belong to it.
    {"quor\"vane\".exe Ly", "Ly"},
};

TEST(CommandTail, SkipsProgramNameAndTheBlanksAroundIt)
{
    for (const TailCase &c : tailCases)
        EXPECT_STREQ(CommandTail(c.line), c.tail) << "line: [" << c.line << "]";
}

TEST(CommandTail, PointsIntoTheLineItself)
{
    // The name takes five characters and the blanks three, so the tail starts at index 8.
    // Comparing pointers rather than texts shows that no copy is made.
    const char *line = "q.exe   Lpath";
    EXPECT_EQ(CommandTail(line), line + 8);
}

// The buffers SplitTail fills: p takes the letter and its terminator, f the longest accepted path
// and its terminator.
struct SplitFixture : ::testing::Test {
    char p[2];
    char f[MAX_ARCHIVE_PATH + 1];
    void SetUp() override
    {
        // The fill contains no null, so an untouched buffer can be told from one that was written,
        // even with an empty string.
        memset(p, 'p', sizeof p);
        memset(f, 'f', sizeof f);
    }
};

TEST_F(SplitFixture, ShortTailsAskForTheAboutBox)
{
    // A letter alone is not enough to run: a tail needs at least one character after it.
    for (const char *tail : {"", "L", "x"}) {
        EXPECT_EQ(SplitTail(tail, p, f), TAIL_ABOUT) << tail;
        EXPECT_EQ(p[0], 'p');
        EXPECT_EQ(f[0], 'f');
    }
}

TEST_F(SplitFixture, TakesLetterAndPathUnchanged)
{
    // Everything after the first character is the path, with its blanks and quotes kept. The \xe9
    // row covers a letter that is negative where char is signed.
    struct {
        const char *tail, *letter, *path;
    } cases[] = {
        {"La", "L", "a"},
        {"x C:\\a b\\c.rar ", "x", " C:\\a b\\c.rar "},
        {"T\"q.rar\"", "T", "\"q.rar\""},
        {"\xe9\t\tz", "\xe9", "\t\tz"},
    };
    for (const auto &c : cases) {
        // This must be an ASSERT: without TAIL_RUN the buffers may still hold only the fill, and
        // the string comparisons below would run past their ends.
        ASSERT_EQ(SplitTail(c.tail, p, f), TAIL_RUN) << c.tail;
        EXPECT_STREQ(p, c.letter);
        EXPECT_STREQ(f, c.path);
    }
}

TEST_F(SplitFixture, HoldsA511CharacterPathAndRefusesA512CharacterOne)
{
    std::string tail = "L" + std::string(MAX_ARCHIVE_PATH, 'a');
    ASSERT_EQ(SplitTail(tail.c_str(), p, f), TAIL_RUN);
    EXPECT_EQ(strlen(f), size_t(MAX_ARCHIVE_PATH));
    EXPECT_EQ(std::string(f), tail.substr(1));

    // The accepted tail left 'L' and 'a' in the buffers, so the fill is restored before checking
    // that a refusal writes nothing.
    SetUp();
    tail += "b";
    EXPECT_EQ(SplitTail(tail.c_str(), p, f), TAIL_TOO_LONG);
    EXPECT_EQ(p[0], 'p') << "nothing is taken from a refused tail";
    EXPECT_EQ(f[0], 'f');
}

TEST(ModeOf, FoldsOnlyAsciiLetters)
{
    // '\xcc' is 'L' (0x4C) with the high bit set, so a fold that dropped that bit would wrongly
    // yield MODE_LIST.
    struct {
        char letter;
        ModeRun mode;
    } cases[] = {
        {'X', MODE_EXTRACT}, {'x', MODE_EXTRACT}, {'T', MODE_TEST}, {'t', MODE_TEST},
        {'L', MODE_LIST},    {'l', MODE_LIST},    {'Q', MODE_INVALID}, {'1', MODE_INVALID},
        {'?', MODE_INVALID}, {' ', MODE_INVALID}, {'\xe9', MODE_INVALID}, {'\xcc', MODE_INVALID},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ModeOf(c.letter), c.mode) << int((unsigned char)c.letter);
}

TEST(Vstrcopy, JoinsUpToTheFirstNull)
{
    // The end marker is cast because a bare NULL passed through variable arguments need not have
    // pointer size. The text after it must not be read.
    char *s = vstrcopy("a", "bc", "", "def", (char *)NULL, "never");
    EXPECT_STREQ(s, "abcdef");
    free(s);

    s = vstrcopy("alone", (char *)NULL);
    EXPECT_STREQ(s, "alone");
    free(s);

    s = vstrcopy("", (char *)NULL);
    EXPECT_STREQ(s, "");
    free(s);

    // A null first argument gives a null result, unlike the empty string above, which gives an
    // allocated empty text.
    EXPECT_EQ(vstrcopy((char *)NULL, "ignored", (char *)NULL), nullptr);
}

TEST(Texts, AboutTextHasThreeLinesAndTitleNamesTheVersion)
{
    char *about = AboutText();
    std::string text = about;
    free(about);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(text.rfind("Quorvane for Win32\nVersion 2.1.1.309\nwritten by ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(text.back(), ']');
    EXPECT_NE(text.find(" ["), std::string::npos);

    char *title = WindowTitle();
    EXPECT_STREQ(title, "Quorvane v2.1.1.309");
    free(title);
}

} // namespace
