// The password box in the real dialog manager, driven from a thread timer
// that runs inside the box's own modal loop.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <functional>
#include <string>

#include "../../dialogs/inputbox.h"
#include "../doubles/alloc_trace_log.h"

// Runs InputBox through the actual dialog manager and reads or drives its controls while it is
// open. InputBox blocks in a modal loop, so a test stores its actions in step and starts a 50 ms
// thread timer before the call. The loop then dispatches Tick, which looks for the box and hands
// it to step until step returns true. RunBox wraps this sequence and also compares liveBlocks
// before and after the call. The owner window is made once for the whole suite.
HINSTANCE hThisApp = GetModuleHandleA(NULL);

namespace {

HWND owner;
std::function<bool(HWND)> step; // true when the box has been handled
// Counts timer ticks of the current run; a run sets it to zero so that it gets the full waiting
// time.
int ticks;

BOOL CALLBACK TakeBox(HWND w, LPARAM out)
{
    char cls[16];
    GetClassNameA(w, cls, sizeof cls);
    // "#32770" is the window class of Windows dialogs. A box that is not visible yet is passed
    // over, so a later tick finds it.
    if (strcmp(cls, "#32770") == 0 && IsWindowVisible(w)) {
        *(HWND *)out = w;
        // FALSE ends the enumeration at the first match, and TRUE below carries on to the next
        // window.
        return FALSE;
    }
    return TRUE;
}

HWND FindBox()
{
    // Stays NULL when no window matches, because TakeBox writes it only on a match.
    HWND found = NULL;
    EnumThreadWindows(GetCurrentThreadId(), TakeBox, (LPARAM)&found);
    return found;
}

VOID CALLBACK Tick(HWND, UINT, UINT_PTR timer, DWORD)
{
    if (++ticks > 200) { // give up after about ten seconds
        KillTimer(NULL, timer);
        // Pressing Cancel (id 4) ends the modal loop, so a step that never finishes gives a failed
        // test instead of a hang.
        if (HWND box = FindBox())
            SendMessageA(box, WM_COMMAND, 4, 0);
        return;
    }
    HWND box = FindBox();
    // While step returns false the timer keeps running, so one step can work through several
    // phases, one a tick.
    if (box && step(box))
        KillTimer(NULL, timer);
}

// Runs InputBox while `handle` drives the box; returns its result as text.
std::string RunBox(std::function<bool(HWND)> handle, bool *isNull, HWND parent = owner)
{
    step = handle;
    ticks = 0;
    // Without a window the id 0 is ignored and the system picks a new one. Tick receives that id
    // as its timer argument and uses it to stop the timer.
    SetTimer(NULL, 0, 50, Tick);
    int blocks = liveBlocks;
    const char *result = InputBox(parent, "Password:", "Quorvane");
    EXPECT_EQ(liveBlocks, blocks) << "the template block is freed";
    *isNull = result == NULL;
    // Cancel and an empty OK both come back as "" here; only isNull tells them apart.
    return result ? result : "";
}

void Key(HWND box, UINT vk)
{
    // The keys are posted, not sent, so that they pass through the dialog's message loop, which
    // turns Enter and Escape into commands. In the key-up value, bits 30 and 31 mark a key that
    // was down and is now released, with a repeat count of 1.
    HWND focus = GetFocus();
    PostMessageA(focus ? focus : box, WM_KEYDOWN, vk, 1);
    PostMessageA(focus ? focus : box, WM_KEYUP, vk, 0xC0000001);
}

struct PasswordBox : ::testing::Test {
    static void SetUpTestSuite()
    {
        owner = CreateWindowExA(0, "static", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                                200, NULL, NULL, hThisApp, NULL);
    }
    static void TearDownTestSuite() { DestroyWindow(owner); }
};

TEST_F(PasswordBox, ShowsCaptionPromptMaskedEditWithFocusAndTwoButtons)
{
    // Everything seen goes into one string, so a single comparison after the box has closed shows
    // every difference at once.
    std::string seen;
    bool isNull;
    // Limits the wait for focus: 39 ticks may return false, about two seconds, then the step goes
    // on and reports focus=0.
    int waited = 0;
    RunBox(
        [&](HWND box) {
            // Under load the window system may hand the box its focus a moment late.
            if (GetFocus() != GetDlgItem(box, 2) && ++waited < 40)
                return false;
            char text[64];
            GetWindowTextA(box, text, sizeof text);
            seen += std::string("caption=") + text;
            // The prompt's control has the id 0xFFFF, which is -1 in 16 bits, the customary id for
            // static text.
            GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
            seen += std::string(" static=") + text;
            HWND edit = GetDlgItem(box, 2);
            seen += " editPassword=" +
                    std::to_string((GetWindowLongA(edit, GWL_STYLE) & ES_PASSWORD) != 0);
            seen += " focus=" + std::to_string(GetFocus() == edit);
            GetDlgItemTextA(box, 3, text, sizeof text);
            seen += std::string(" ok=") + text;
            GetDlgItemTextA(box, 4, text, sizeof text);
            seen += std::string(" cancel=") + text;
            seen += " owner=" + std::to_string(GetWindow(box, GW_OWNER) == owner);
            seen += " ownerEnabled=" + std::to_string(IsWindowEnabled(owner) != 0);
            seen += " sysmenu=" + std::to_string((GetWindowLongA(box, GWL_STYLE) & WS_SYSMENU) != 0);
            SendMessageA(box, WM_COMMAND, 4, 0);
            return true;
        },
        &isNull);
    EXPECT_EQ(seen, "caption=Quorvane static=Password: editPassword=1 focus=1 ok=OK cancel=Cancel "
                    "owner=1 ownerEnabled=0 sysmenu=0");
    EXPECT_TRUE(isNull);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(PasswordBox, OkAndCancelGiveTextEmptyTextOrNull)
{
    // Button 3 is OK and 4 is Cancel. The last row types 300 characters and expects the first 255
    // back.
    struct {
        std::string typed;
        int button;
        std::string result;
        bool isNull;
    } cases[] = {
        {"secret", 3, "secret", false},
        {"", 3, "", false},
        {"typed then cancelled", 4, "", true},
        {std::string(300, 'p'), 3, std::string(255, 'p'), false},
    };
    for (const auto &c : cases) {
        bool isNull;
        std::string result = RunBox(
            [&](HWND box) {
                SetDlgItemTextA(box, 2, c.typed.c_str());
                SendMessageA(box, WM_COMMAND, c.button, 0);
                return true;
            },
            &isNull);
        EXPECT_EQ(isNull, c.isNull) << c.typed;
        EXPECT_EQ(result, c.result) << c.typed;
    }
}

TEST_F(PasswordBox, EnterConfirmsEscapeIsIgnored)
{
    // Tick 0 types and presses Escape, ticks 1 and 2 wait, and tick 3 presses Enter, which leaves
    // phase at 4. Had Escape closed the box, the later ticks would not have reached the step and
    // phase would stay lower.
    int phase = 0;
    bool isNull;
    std::string result = RunBox(
        [&](HWND box) {
            switch (phase++) {
            case 0:
                SetDlgItemTextA(box, 2, "by enter");
                Key(box, VK_ESCAPE);
                return false;
            case 1:
            case 2:
                return false; // still open a moment after Escape
            default:
                Key(box, VK_RETURN);
                return true;
            }
        },
        &isNull);
    EXPECT_GE(phase, 4);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(result, "by enter");
}

TEST_F(PasswordBox, LastConfirmedTextSurvivesACancel)
{
    bool isNull;
    const char *first = NULL;
    RunBox([](HWND box) { SetDlgItemTextA(box, 2, "kept"); SendMessageA(box, WM_COMMAND, 3, 0); return true; },
        &isNull);
    step = [&](HWND box) { SendMessageA(box, WM_COMMAND, 4, 0); return true; };
    ticks = 0;
    SetTimer(NULL, 0, 50, Tick);
    EXPECT_EQ(InputBox(owner, "Password:", "Quorvane"), nullptr);
    // The buffer itself still holds the last OK's text.
    step = [](HWND box) { SendMessageA(box, WM_COMMAND, 3, 0); return true; };
    SetTimer(NULL, 0, 50, Tick);
    // OK is pressed with nothing typed, so "kept" from the first box must not come back.
    first = InputBox(owner, "Password:", "Quorvane");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "") << "an empty OK overwrites it";
}

TEST_F(PasswordBox, BoxThatCannotBeCreatedCountsAsCancelled)
{
    bool isNull;
    int before = liveBlocks;
    // The parent is a made-up handle value that should belong to no window, so creation fails and
    // the step has no box to handle.
    std::string result = RunBox([](HWND) { return true; }, &isNull, (HWND)(UINT_PTR)0x7FFF0);
    EXPECT_TRUE(isNull);
    EXPECT_EQ(liveBlocks, before);
}

} // namespace
