// The main window's procedure, the log and the deferred start, on a real
// window under Wine, with the two runs replaced by recorders.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <string>

#include "../../shell/quorvane.h"
#include "../doubles/runs_double.h"

namespace {

const char testClass[] = "Quorvane_Test_Class";

// Pumps the thread's messages for a while, so that timers can fire.
void Pump(DWORD ms)
{
    DWORD end = GetTickCount() + ms;
    MSG msg;
    // The signed difference keeps the deadline right even when the tick count wraps around to
    // zero.
    while ((int)(end - GetTickCount()) > 0) {
        // PeekMessage returns at once on an empty queue, where GetMessage would block past the
        // deadline.
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
}

// Reads the whole log control. The buffer has one extra character for the terminator, which the
// final resize cuts off again.
std::string LogText()
{
    int n = GetWindowTextLengthA(hedtOutput);
    std::string text(n + 1, '\0');
    GetWindowTextA(hedtOutput, &text[0], n + 1);
    text.resize(n);
    return text;
}

// Gives each test a fresh window of a class registered once for the suite. Creating the window
// also creates the log and sets the start delay going, so the recorder and the path are prepared
// first.
struct MainWindow : ::testing::Test {
    HWND window = NULL;

    static void SetUpTestSuite()
    {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = WinProc;
        wc.hInstance = GetModuleHandleA(NULL);
        wc.lpszClassName = testClass;
        RegisterClassExA(&wc);
    }

    void SetUp() override
    {
        runCallCount = 0;
        strcpy(file, "C:\\some dir\\a.rar");
        window = CreateWindowExA(0, testClass, "t", WS_OVERLAPPEDWINDOW, 0, 0, 500, 300, NULL,
                                 NULL, GetModuleHandleA(NULL), NULL);
        ASSERT_NE(window, (HWND)NULL);
    }

    void TearDown() override
    {
        // A test may already have destroyed the window itself.
        if (IsWindow(window))
            DestroyWindow(window);
        // Take the quit message that the destruction posts.
        MSG msg;
        // The body is empty because PM_REMOVE does the work. Messages left in the thread's queue
        // would otherwise reach the next test.
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        }
    }
};

TEST_F(MainWindow, CreatesTheLogAsSpecifiedChild)
{
    ASSERT_TRUE(IsWindow(hedtOutput));
    EXPECT_EQ(GetParent(hedtOutput), window);
    char cls[32];
    GetClassNameA(hedtOutput, cls, sizeof cls);
    EXPECT_STRCASEEQ(cls, "edit");
    // A visible child with both scroll bars (0x50300000) that is read-only (0x800) and multiline
    // (0x4).
    EXPECT_EQ((DWORD)GetWindowLongA(hedtOutput, GWL_STYLE), 0x50300804u);
    // Only the client edge bit is compared, since the system may set other extended styles.
    EXPECT_EQ((DWORD)GetWindowLongA(hedtOutput, GWL_EXSTYLE) & 0x200u, 0x200u);
    EXPECT_EQ(GetWindowLongA(hedtOutput, GWL_ID), 0);
    EXPECT_EQ(LogText(), "");
    // WM_GETFONT returns zero while a control uses the system font, so a nonzero value shows that
    // a font was set.
    EXPECT_NE(SendMessageA(hedtOutput, WM_GETFONT, 0, 0), 0);
}

TEST_F(MainWindow, LogFollowsTheClientArea)
{
    RECT client, log;
    // SetWindowPos delivers WM_SIZE before it returns, so no messages need pumping here.
    SetWindowPos(window, NULL, 0, 0, 640, 400, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(window, &client);
    GetWindowRect(hedtOutput, &log);
    EXPECT_EQ(log.right - log.left, client.right);
    EXPECT_EQ(log.bottom - log.top, client.bottom);

    // Sends the message alone, without minimizing the window, to check that a client area of zero
    // size is accepted.
    SendMessageA(window, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
    GetWindowRect(hedtOutput, &log);
    EXPECT_EQ(log.right - log.left, 0);
    EXPECT_EQ(log.bottom - log.top, 0);
}

TEST_F(MainWindow, WinPrintJoinsTextsWithoutSeparators)
{
    WinPrint("\r\nname.txt\t\t5\t");
    WinPrint("");
    WinPrint("[Ok]");
    EXPECT_EQ(LogText(), "") << "texts wait for the flush";
    FlushLog();
    WinPrint("\r\n100% done");
    FlushLog();
    // With nothing waiting, a second flush must not add the last text again.
    FlushLog();
    EXPECT_EQ(LogText(), "\r\nname.txt\t\t5\t[Ok]\r\n100% done");
}

TEST_F(MainWindow, LogKeepsAReportFarBeyondTheDefaultLimit)
{
    // Each line has 62 characters, so 2000 of them make 124,000.
    std::string line = "\r\n" + std::string(60, 'x');
    for (int i = 0; i < 2000; i++)
        WinPrint(line.c_str());
    FlushLog();
    EXPECT_EQ(LogText().size(), line.size() * 2000);
    EXPECT_GE((unsigned long)SendMessageA(hedtOutput, EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFEul);
}

TEST_F(MainWindow, StartTimerDispatchesOnceAfterHalfASecond)
{
    // The letter is set after the window exists, so it must be read when the timer fires and not
    // at creation.
    param[0] = 't';
    Pump(300);
    EXPECT_EQ(runCallCount, 0) << "no run before 500 ms";
    Pump(700);
    ASSERT_EQ(runCallCount, 1);
    EXPECT_STREQ(runCalls[0].run, "extract");
    EXPECT_EQ(runCalls[0].mode, 1);
    EXPECT_STREQ(runCalls[0].path, "C:\\some dir\\a.rar");
    // KillTimer fails when no timer with that id exists, which shows that no second run can
    // follow.
    EXPECT_FALSE(KillTimer(window, 1)) << "the start timer is gone after its first call";
}

TEST_F(MainWindow, LettersReachTheirRunsInEitherCase)
{
    struct {
        char letter;
        const char *run;
        int mode;
    } cases[] = {{'X', "extract", 0}, {'x', "extract", 0}, {'T', "extract", 1},
                 {'t', "extract", 1}, {'L', "list", -1},   {'l', "list", -1}};
    for (const auto &c : cases) {
        // Resets the recorder so that the count of one and entry 0 belong to the current letter.
        runCallCount = 0;
        param[0] = c.letter;
        // Calling the callback directly spares the half-second wait for each letter.
        TimerProc(window, WM_TIMER, 1, 0);
        ASSERT_EQ(runCallCount, 1) << c.letter;
        EXPECT_STREQ(runCalls[0].run, c.run) << c.letter;
        EXPECT_EQ(runCalls[0].mode, c.mode) << c.letter;
    }
}

TEST_F(MainWindow, WindowDestroyedWhileWaitingStartsNoRun)
{
    param[0] = 'L';
    DestroyWindow(window);
    // Waits well beyond the 500 ms delay, so a timer that outlived its window would have shown up
    // as a run.
    Pump(800);
    EXPECT_EQ(runCallCount, 0);
}

} // namespace
