// The dialog template builder and the password box's template, byte for byte.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../dialogs/inputbox.h"
#include "../../dialogs/template.h"
#include "../doubles/alloc_trace_log.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Widens each byte with a zero high byte and includes the terminator: "OK" becomes 4F 00 4B 00 00
// 00. This is right only where the character code equals its Unicode value, as in ASCII.
Bytes Utf16(const char *text)
{
    Bytes out;
    for (const char *c = text;; c++) {
        out.push_back((unsigned char)*c);
        out.push_back(0);
        if (!*c)
            return out;
    }
}

// Copies a range out of the template. Nothing checks the bounds, so the range must lie within the
// allocated block.
Bytes At(size_t offset, size_t length)
{
    return Bytes(dialogTemplate + offset, dialogTemplate + offset + length);
}

// Begins with a zeroed block that counts as completely used, so the next append has to grow it.
void Start(int capacity)
{
    dialogTemplate = (unsigned char *)calloc(capacity, 1);
    totalBufferLength = usedBufferLength = capacity;
}

// The builder keeps its state in globals, so each test must release the block and reset the
// lengths and the allocation log for the next one.
struct Builder : ::testing::Test {
    void TearDown() override
    {
        free(dialogTemplate);
        dialogTemplate = nullptr;
        totalBufferLength = usedBufferLength = 0;
        allocationSizes.clear();
    }
};

// The first append needs 20 of 18 bytes, so the capacity becomes 18 + 2 * 2 = 22. The second fits
// exactly and must not grow. The third needs 32 and gives 22 + 2 * 10 = 42.
TEST_F(Builder, GrowsByTwiceTheRequestAndKeepsTheUsedBytes)
{
    Start(18);
    // Marks the last used byte, which has to survive both moves to a larger block.
    dialogTemplate[17] = 0x5A;
    AppendData("\x01\x02", 2);
    EXPECT_EQ(totalBufferLength, 22);
    AppendData("\x03\x04", 2); // exactly fills the block
    EXPECT_EQ(totalBufferLength, 22);
    EXPECT_EQ(usedBufferLength, 22);
    AppendData("0123456789", 10);
    EXPECT_EQ(totalBufferLength, 42);
    EXPECT_EQ(At(17, 5), (Bytes{0x5A, 1, 2, 3, 4}));
    // The end is moved back by one to leave out the literal's terminator, which was not appended.
    EXPECT_EQ(At(22, 10), Bytes(std::begin("0123456789"), std::end("0123456789") - 1));
    // Only the used bytes were copied: each new block is the new capacity.
    EXPECT_EQ(allocationSizes, (std::vector<size_t>{22, 42}));
}

TEST_F(Builder, AlignsOnlyWhenNeeded)
{
    Start(100);
    AlignData(4);
    EXPECT_EQ(usedBufferLength, 100);
    EXPECT_EQ(totalBufferLength, 100);
    // 126 leaves a remainder of 2 when divided by 4, so two bytes of padding are due.
    AppendData("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 26); // used 126
    AlignData(4);
    EXPECT_EQ(usedBufferLength, 128);
    EXPECT_LE(usedBufferLength, totalBufferLength);
}

TEST_F(Builder, StringsArriveAsUtf16WithTheirTerminator)
{
    Start(0);
    AppendString("");
    EXPECT_EQ(At(0, usedBufferLength), (Bytes{0, 0}));
    AppendString("OK");
    EXPECT_EQ(At(2, usedBufferLength - 2), (Bytes{0x4F, 0, 0x4B, 0, 0, 0}));
    AppendString("\x80\xe9"); // code page 1252: euro sign, e acute
    // The expected bytes are spelled out because Utf16 would give 80 00 for the euro sign, whose
    // Unicode value is 20AC.
    EXPECT_EQ(At(8, usedBufferLength - 8), (Bytes{0xAC, 0x20, 0xE9, 0, 0, 0}));
}

TEST_F(Builder, ComponentItemAfterAlignmentRaisesCdit)
{
    // The item cannot start at 158 and moves to 160. Its 18-byte head puts the class at 178 and
    // the title at 182.
    Start(158);
    dialogTemplate[8] = 3;
    AddStandardComponent(0x0080, "Cancel", 0x10010000, 0, 138, 42, 56, 13, 4);
    EXPECT_EQ(usedBufferLength, 196);
    // Little-endian fields: style and extended style of four bytes each, then x, y, width, height
    // and id of two bytes each, 18 in total.
    EXPECT_EQ(At(160, 18), (Bytes{0x00, 0x00, 0x01, 0x10, 0, 0, 0, 0, 0x8A, 0, 0x2A, 0, 0x38, 0,
                                  0x0D, 0, 0x04, 0}));
    // FFFF announces a class given by number instead of by name; 0080 is the button class.
    EXPECT_EQ(At(178, 4), (Bytes{0xFF, 0xFF, 0x80, 0x00}));
    EXPECT_EQ(At(182, 14), Utf16("Cancel"));
    EXPECT_EQ(At(8, 2), (Bytes{4, 0}));
}

TEST_F(Builder, CoordinatesKeepTheirLow16Bits)
{
    Start(20);
    AddStandardComponent(0x0081, "", 0, 0, -1, 0x12345, 65536 + 7, -32769, 2);
    // The coordinates follow eight style bytes, at 20 + 8 = 28. 0x12345 is cut to 0x2345, 65543 to
    // 7, and -32769 to 0x7FFF.
    EXPECT_EQ(At(28, 8), (Bytes{0xFF, 0xFF, 0x45, 0x23, 0x07, 0x00, 0xFF, 0x7F}));
}

// The header and the four items of the password box, independent of the
// builder's arithmetic: the byte map of the template.
void ExpectPasswordBox(const char *caption, size_t itemOffsets[4], size_t total)
{
    // Checked first, because the reads below rely on the template having its full length.
    ASSERT_EQ(size_t(usedBufferLength), total);
    EXPECT_EQ(At(0, 18), (Bytes{0x40, 0x08, 0xC0, 0x00, 0, 0, 0, 0, 4, 0, 0x0A, 0, 0x0A, 0, 0xC8,
                                0, 0x3C, 0}));
    // Two zero words: no menu and the default dialog class.
    EXPECT_EQ(At(18, 4), (Bytes{0, 0, 0, 0}));
    // The caption has variable length, so later offsets are counted from here. With "Quorvane" the
    // font size is at 40, the typeface at 42 and the header's end at 56.
    size_t at = 22;
    EXPECT_EQ(At(at, 2 * strlen(caption) + 2), Utf16(caption));
    at += 2 * strlen(caption) + 2;
    EXPECT_EQ(At(at, 2), (Bytes{8, 0}));
    EXPECT_EQ(At(at + 2, 14), Utf16("Tahoma"));

    struct Item {
        Bytes head;
        unsigned char ordinal;
        const char *title;
    } items[4] = {
        {{0, 0, 0, 0x10, 0, 0, 0, 0, 5, 0, 7, 0, 37, 0, 8, 0, 0xFF, 0xFF}, 0x82, "Password:"},
        {{0x20, 0, 1, 0x10, 0, 0, 2, 0, 48, 0, 7, 0, 131, 0, 11, 0, 2, 0}, 0x81, ""},
        {{1, 0, 1, 0x10, 0, 0, 0, 0, 5, 0, 42, 0, 56, 0, 13, 0, 3, 0}, 0x80, "OK"},
        {{0, 0, 1, 0x10, 0, 0, 0, 0, 138, 0, 42, 0, 56, 0, 13, 0, 4, 0}, 0x80, "Cancel"},
    };
    for (int i = 0; i < 4; i++) {
        size_t item = itemOffsets[i];
        // Windows requires every dialog item to start on a four-byte boundary.
        EXPECT_EQ(item % 4, 0u) << i;
        EXPECT_EQ(At(item, 18), items[i].head) << i;
        EXPECT_EQ(At(item + 18, 4), (Bytes{0xFF, 0xFF, items[i].ordinal, 0})) << i;
        Bytes title = Utf16(items[i].title);
        EXPECT_EQ(At(item + 22, title.size()), title) << i;
        EXPECT_EQ(At(item + 22 + title.size(), 2), (Bytes{0, 0})) << "creation data " << i;
    }
}

TEST_F(Builder, PasswordBoxTemplateForAnEightCharacterCaption)
{
    allocationSizes.clear();
    LayOutInputBox("Password:", "Quorvane");
    // The header ends at 22 + 18 + 2 + 14 = 56. The first item takes 44 bytes, up to 100; the
    // second ends at 126 and the third at 158, which round up to 128 and 160.
    size_t items[4] = {56, 100, 128, 160};
    ExpectPasswordBox("Quorvane", items, 198);
    // The template's blocks 18, 22, 58, 94, 134, 170, 206, between them the
    // temporary UTF-16 copies of caption, typeface and titles.
    EXPECT_EQ(allocationSizes,
              (std::vector<size_t>{18, 22, /*caption*/ 18, 58, /*Tahoma*/ 14, 94,
                                   /*Password:*/ 20, 134, /*""*/ 2, 170, /*OK*/ 6, 206,
                                   /*Cancel*/ 14}));
    EXPECT_EQ(totalBufferLength, 206);
}

TEST_F(Builder, PasswordBoxTemplateForANineCharacterCaption)
{
    LayOutInputBox("Password:", "Quorvane!");
    // One more character lengthens the header to 58, which is padded to 60, so every item moves by
    // four bytes rather than two.
    size_t items[4] = {60, 104, 132, 164};
    ExpectPasswordBox("Quorvane!", items, 202);
}

TEST_F(Builder, LayingOutLeavesOnlyTheTemplateBlock)
{
    // Compares with the count before the call, so blocks that are already live do not matter. The
    // one block left over is freed by TearDown.
    int before = liveBlocks;
    LayOutInputBox("Password:", "Quorvane");
    EXPECT_EQ(liveBlocks, before + 1);
}

} // namespace
