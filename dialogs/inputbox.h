// The password box: one masked line of text, OK and Cancel.
#ifndef QUORVANE_DIALOGS_INPUTBOX_H
#define QUORVANE_DIALOGS_INPUTBOX_H

// Lays out the box's template in the template builder's block; the caller
// hands it to the dialog manager and frees it.
void LayOutInputBox(const char *prompt, const char *caption);

#include "../shell/quorvane.h"

// The entered text (valid until the next OK or ClearInputBox), or null after Cancel.
const char *InputBox(HWND parent, const char *prompt, const char *caption);

// Wipes the entered text once the caller has taken it.
void ClearInputBox(void);

#ifdef _WIN32
INT_PTR CALLBACK InputBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
#endif

#endif
