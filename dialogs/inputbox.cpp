// Runs the password box modally from its in-memory template.
#include <windows.h>

#include <stdlib.h>

#include "../shell/quorvane.h"
#include "inputbox.h"
#include "template.h"

enum { ID_EDIT = 2, ID_OK = 3, ID_CANCEL = 4 };

static char enteredText[256];

const char *InputBox(HWND parent, const char *prompt, const char *caption)
{
    LayOutInputBox(prompt, caption);
    INT_PTR result = DialogBoxIndirectParamA(hThisApp, (LPCDLGTEMPLATEA)dialogTemplate, parent,
                                             InputBoxProc, 0);
    free(dialogTemplate);
    dialogTemplate = NULL;
    // A box that could not be created gives -1 (or 0); the caller knows only
    // a text or null, so that counts as cancelled.
    if (result != (INT_PTR)enteredText)
        return NULL;
    return enteredText;
}

void ClearInputBox(void) { SecureZeroMemory(enteredText, sizeof enteredText); }

INT_PTR CALLBACK InputBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        SetFocus(GetDlgItem(dialog, ID_EDIT));
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == ID_CANCEL) {
            EndDialog(dialog, 0);
        } else if (LOWORD(wParam) == ID_OK) {
            GetDlgItemTextA(dialog, ID_EDIT, enteredText, sizeof enteredText);
            EndDialog(dialog, (INT_PTR)enteredText);
        }
        break;
    }
    // FALSE for every message, so the focus stays where WM_INITDIALOG put it.
    return FALSE;
}
