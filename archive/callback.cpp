/*
 * Puts the archive library's questions to the user during a run. CallbackProc flushes the log
 * before it opens either box. The volume choice goes back as the return value, the password
 * through the library's own buffer.
 */
#include "callback.h"

#include <stdlib.h>
#include <string.h>

#include "../dialogs/inputbox.h"
#include "../shell/quorvane.h"
#include "prompts.h"

char *VolumePromptText(const char *volumeName)
{
    return vstrcopy("\r\nInsert disk with ", volumeName,
                    " and press 'OK' or press 'Cancel' to exit ", (char *)NULL);
}

void JoinPassword(char *buffer, size_t size, const char *text)
{
    size_t held = strnlen(buffer, size);
    // Also catches size 0 and a buffer without a terminator in range, so the subtraction below
    // cannot wrap.
    if (held + 1 >= size)
        return;
    size_t room = size - 1 - held;
    size_t n = strlen(text);
    // With size 8 and "abc" held, room is 4, so "secret" goes in as "secr".
    if (n > room)
        n = room;
    memcpy(buffer + held, text, n);
    buffer[held + n] = '\0';
}

int RARCB CallbackProc(UINT msg, LPARAM, LPARAM p1, LPARAM p2)
{
    switch (msg) {
    case UCM_CHANGEVOLUME: {
        if (p2 != RAR_VOL_ASK)
            return 0;
        char *prompt = VolumePromptText((const char *)p1);
        FlushLog(); // the user sees the whole report behind the prompt
        int answer = MessageBoxA(hwnd, prompt, szAppName, MB_OKCANCEL | MB_ICONQUESTION | MB_SYSTEMMODAL);
        free(prompt);
        // -1 makes the library give up on the volume; 0 lets it go on.
        return answer == IDCANCEL ? -1 : 0;
    }
    case UCM_NEEDPASSWORD: {
        FlushLog();
        const char *entered = InputBox(hwnd, "Password:", szAppName);
        if (entered) {
            JoinPassword((char *)p1, (size_t)p2, entered);
            // The password goes no further than the library's buffer.
            ClearInputBox();
        }
        return 0;
    }
    default:
        return 0;
    }
}
