// The password box's template: header, then static, edit, OK and Cancel.
#include <stdlib.h>
#include <string.h>

#include "inputbox.h"
#include "template.h"

enum : uint32_t {
    BOX_STYLE = 0x00C00840,   // WS_CAPTION | DS_CENTER | DS_SETFONT: no close button
    STATIC_STYLE = 0x10000000, // WS_VISIBLE
    EDIT_STYLE = 0x10010020,   // WS_VISIBLE | WS_TABSTOP | ES_PASSWORD
    EDIT_EXSTYLE = 0x00020000, // WS_EX_STATICEDGE
    OK_STYLE = 0x10010001,     // WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON
    CANCEL_STYLE = 0x10010000, // WS_VISIBLE | WS_TABSTOP
};
enum : uint16_t { CLASS_BUTTON = 0x0080, CLASS_EDIT = 0x0081, CLASS_STATIC = 0x0082 };

// Overwrites dialogTemplate without freeing it, so the previous block must be gone by then;
// InputBox frees it after each dialog.
static void StartTemplate(uint32_t style, int16_t x, int16_t y, int16_t cx, int16_t cy)
{
    // The fields are stored low byte first: style 0x00C00840 becomes 40 08 C0 00.
    const unsigned char header[18] = {
        (unsigned char)style, (unsigned char)(style >> 8), (unsigned char)(style >> 16),
        (unsigned char)(style >> 24), 0, 0, 0, 0, // dwExtendedStyle
        0, 0,                                     // cdit, raised by each item
        (unsigned char)x, (unsigned char)(x >> 8), (unsigned char)y, (unsigned char)(y >> 8),
        (unsigned char)cx, (unsigned char)(cx >> 8), (unsigned char)cy, (unsigned char)(cy >> 8)};
    dialogTemplate = (unsigned char *)malloc(sizeof header);
    if (!dialogTemplate)
        abort();
    memcpy(dialogTemplate, header, sizeof header);
    // The block starts full, so the first append already makes it grow: 2 bytes raise the capacity
    // from 18 to 22.
    usedBufferLength = totalBufferLength = sizeof header;
}

// The dialog manager reads these fields by position, so the order of the appends is fixed: menu,
// class, caption, font, then the items.
void LayOutInputBox(const char *prompt, const char *caption)
{
    static const uint16_t zero = 0;
    static const uint16_t pointSize = 8;

    StartTemplate(BOX_STYLE, 10, 10, 200, 60);
    AppendData(&zero, 2); // no menu
    AppendData(&zero, 2); // the predefined dialog class
    AppendString(caption);
    // Point size and face name belong here only because BOX_STYLE includes DS_SETFONT; change them
    // together.
    AppendData(&pointSize, 2);
    AppendString("Tahoma");

    AddStandardComponent(CLASS_STATIC, prompt, STATIC_STYLE, 0, 5, 7, 37, 8, 0xFFFF);
    // Each item ends with a zero word: it has no creation data.
    AppendData(&zero, 2);
    // The last arguments 2, 3 and 4 of the edit and the buttons must match ID_EDIT, ID_OK and
    // ID_CANCEL, which InputBoxProc tests.
    AddStandardComponent(CLASS_EDIT, "", EDIT_STYLE, EDIT_EXSTYLE, 48, 7, 131, 11, 2);
    AppendData(&zero, 2);
    AddStandardComponent(CLASS_BUTTON, "OK", OK_STYLE, 0, 5, 42, 56, 13, 3);
    AppendData(&zero, 2);
    AddStandardComponent(CLASS_BUTTON, "Cancel", CANCEL_STYLE, 0, 138, 42, 56, 13, 4);
    AppendData(&zero, 2);
}
