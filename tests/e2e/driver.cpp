// e2e-driver: runs the GUI program as a child process and checks what it
// shows, step by step, from a small line-based script.
//
//   e2e-driver.exe SCRIPT [KEY=VALUE ...]
//
// Each script line is "command args"; {KEY} in an argument is replaced by
// the value given on the command line. Text arguments also take C escapes
// (\r \n \t \\ \" \xNN); the substituted values are taken literally, so
// Windows paths in them need no doubling. Everything is compared as ANSI
// bytes, hence the A functions throughout.
//
// The commands and their arguments are listed in kCommands below. Message
// box steps act on the "current box" that the last box step found; log
// and window steps on the main window that the last window step found.
//
// Output goes to stdout; with out=PATH it is also copied to that file
// followed by a last line "RC n", for runs where stdout and the exit code
// are lost on the way back (wine explorer /desktop=..., see run-script.sh).
#include <windows.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using std::string;

static const DWORD kPollMs = 20;
static const DWORD kDriverLimitMs = 120000;
static const char kMainClass[] = "Quorvane_Class";
static const char kBoxClass[] = "#32770";

// ---------------------------------------------------------------- output

static FILE *g_out;
static std::mutex g_outLock;

static void Say(const char *fmt, ...)
{
    std::lock_guard<std::mutex> lock(g_outLock);
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    std::vector<char> buf(vsnprintf(NULL, 0, fmt, ap) + 1);  // logs can be long
    vsnprintf(buf.data(), buf.size(), fmt, again);
    va_end(again);
    va_end(ap);
    fputs(buf.data(), stdout);
    fflush(stdout);
    if (g_out) { fputs(buf.data(), g_out); fflush(g_out); }
}

// Shows bytes the way a script would write them, so a mismatch can be
// copied back into a script.
static string Escaped(const string &s)
{
    string r;
    for (unsigned char c : s) {
        char b[8];
        switch (c) {
        case '\r': r += "\\r"; break;
        case '\n': r += "\\n"; break;
        case '\t': r += "\\t"; break;
        case '\\': r += "\\\\"; break;
        case '"': r += "\\\""; break;
        default:
            if (c < 0x20 || c >= 0x7f) { snprintf(b, sizeof b, "\\x%02x", c); r += b; }
            else r += (char)c;
        }
    }
    return r;
}

static string Quoted(const string &s) { return "\"" + Escaped(s) + "\""; }

static string Fmt(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// ---------------------------------------------------------------- run state

struct Run {
    std::map<string, string> vars;
    string scriptBase;
    string cwd;
    PROCESS_INFORMATION pi = {};
    DWORD startTick = 0;
    HWND main = NULL;
    DWORD mainSeenTick = 0;
    bool mainEverFound = false;
    HWND box = NULL;
    DWORD boxSeenTick = 0;
    // A step that fails fills these in; the driver reports them.
    string expected, seen;
};

static Run g_run;

// Records when each top-level window of the child was first seen visible,
// and whether a main window ever existed, so timing and "never appeared"
// checks do not depend on how late a script happens to look.
struct Watcher {
    std::mutex lock;
    DWORD pid = 0;
    std::map<HWND, DWORD> firstVisible;
    bool mainSeen = false;
} g_watch;

static string ClassOf(HWND h)
{
    char b[256] = "";
    GetClassNameA(h, b, sizeof b);
    return b;
}

struct TopCtx { DWORD pid; std::vector<HWND> out; };

static BOOL CALLBACK CollectTop(HWND h, LPARAM lp)
{
    TopCtx *c = (TopCtx *)lp;
    DWORD p = 0;
    GetWindowThreadProcessId(h, &p);
    if (p == c->pid) c->out.push_back(h);
    return TRUE;
}

// Top-level windows of one process, in z order.
static std::vector<HWND> TopWindows(DWORD pid)
{
    TopCtx ctx = {pid, {}};
    EnumWindows(CollectTop, (LPARAM)&ctx);
    return ctx.out;
}

static void WatchLoop()
{
    for (;;) {
        DWORD pid;
        { std::lock_guard<std::mutex> l(g_watch.lock); pid = g_watch.pid; }
        if (pid) {
            std::vector<HWND> wins = TopWindows(pid);
            DWORD now = GetTickCount();
            std::lock_guard<std::mutex> l(g_watch.lock);
            std::map<HWND, DWORD> next;
            for (HWND h : wins) {
                if (ClassOf(h) == kMainClass) g_watch.mainSeen = true;
                auto it = g_watch.firstVisible.find(h);
                if (it != g_watch.firstVisible.end()) next[h] = it->second;
                else if (IsWindowVisible(h)) next[h] = now;
            }
            g_watch.firstVisible.swap(next);
        }
        Sleep(kPollMs);
    }
}

static DWORD FirstSeen(HWND h, DWORD fallback)
{
    std::lock_guard<std::mutex> l(g_watch.lock);
    auto it = g_watch.firstVisible.find(h);
    return it == g_watch.firstVisible.end() ? fallback : it->second;
}

// ---------------------------------------------------------------- window helpers

// Edit controls keep their text in the owning process, so it has to be
// asked for; other windows' texts are readable directly and never block.
static bool WindowText(HWND h, string &out)
{
    if (_stricmp(ClassOf(h).c_str(), "Edit") != 0) {
        char b[4096] = "";
        GetWindowTextA(h, b, sizeof b);
        out = b;
        return true;
    }
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutA(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &len))
        return false;
    std::vector<char> buf(len + 2);
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutA(h, WM_GETTEXT, buf.size(), (LPARAM)buf.data(), SMTO_ABORTIFHUNG, 2000, &got))
        return false;
    out.assign(buf.data(), got);
    return true;
}

static string TextOf(HWND h)
{
    string s;
    return WindowText(h, s) ? s : string("<no answer>");
}

static std::vector<HWND> Children(HWND parent)
{
    std::vector<HWND> out;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        out.push_back(c);
    return out;
}

static HWND LogEdit()
{
    return g_run.main ? FindWindowExA(g_run.main, NULL, "Edit", NULL) : NULL;
}

static bool ChildRunning()
{
    return g_run.pi.hProcess && WaitForSingleObject(g_run.pi.hProcess, 0) == WAIT_TIMEOUT;
}

// The topmost visible, enabled dialog of the child: when a dialog opens a
// message box, the dialog is disabled and the box is the one to talk to.
static HWND FindBox()
{
    HWND disabled = NULL;
    for (HWND h : TopWindows(g_run.pi.dwProcessId)) {
        if (ClassOf(h) != kBoxClass || !IsWindowVisible(h)) continue;
        if (IsWindowEnabled(h)) return h;
        if (!disabled) disabled = h;
    }
    return disabled;
}

static HWND FindMain(bool visibleOnly)
{
    for (HWND h : TopWindows(g_run.pi.dwProcessId))
        if (ClassOf(h) == kMainClass && (!visibleOnly || IsWindowVisible(h))) return h;
    return NULL;
}

// Returns once the window's thread is back in its message loop, so a
// window caught just as it became visible has finished its first layout
// (Wine sends the first WM_SIZE only after showing the window). A busy
// thread is not an error here; later steps report what they see.
static void Settle(HWND h)
{
    DWORD_PTR r;
    SendMessageTimeoutA(h, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &r);
}

// The control with the keyboard focus, if it is inside the box.
static HWND FocusOf(HWND box)
{
    GUITHREADINFO gti = {};
    gti.cbSize = sizeof gti;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(box, NULL), &gti)) return NULL;
    HWND f = gti.hwndFocus;
    return f && (f == box || IsChild(box, f)) ? f : NULL;
}

static string RectStr(const RECT &r)
{
    return Fmt("(%ld,%ld)-(%ld,%ld) %ldx%ld", r.left, r.top, r.right, r.bottom,
               r.right - r.left, r.bottom - r.top);
}

// Polls cond every kPollMs until it holds or timeoutMs has passed.
template <class F> static bool WaitFor(DWORD timeoutMs, F cond)
{
    DWORD t0 = GetTickCount();
    for (;;) {
        if (cond()) return true;
        if (GetTickCount() - t0 >= timeoutMs) return false;
        Sleep(kPollMs);
    }
}

// ---------------------------------------------------------------- screenshot

static void PutBE32(std::vector<unsigned char> &v, uLong x)
{
    for (int s = 24; s >= 0; s -= 8) v.push_back((unsigned char)(x >> s));
}

static void PngChunk(std::vector<unsigned char> &png, const char *type, const std::vector<unsigned char> &data)
{
    PutBE32(png, data.size());
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBE32(png, crc32(0, png.data() + start, png.size() - start));
}

static bool Screenshot(const string &name, string &path)
{
    auto shots = g_run.vars.find("shots");
    path = shots != g_run.vars.end() ? shots->second + "\\" + name : name;
    if (path.size() < 4 || _stricmp(path.c_str() + path.size() - 4, ".png") != 0) path += ".png";

    Sleep(200);  // a window that just appeared may not have painted yet
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(NULL);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top-down, like PNG rows
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void *bits = NULL;
    HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    bool ok = dib && BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
    GdiFlush();

    std::vector<unsigned char> raw;
    raw.reserve((size_t)h * (w * 3 + 1));
    const unsigned char *px = (const unsigned char *)bits;
    for (int y = 0; ok && y < h; ++y) {
        raw.push_back(0);  // filter: none
        for (int x = 0; x < w; ++x, px += 4) {
            raw.push_back(px[2]);
            raw.push_back(px[1]);
            raw.push_back(px[0]);
        }
    }
    SelectObject(mem, old);
    if (dib) DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(NULL, screen);
    if (!ok) return false;

    std::vector<unsigned char> z(compressBound(raw.size()));
    uLongf zlen = z.size();
    if (compress2(z.data(), &zlen, raw.data(), raw.size(), 6) != Z_OK) return false;
    z.resize(zlen);

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> ihdr;
    PutBE32(ihdr, w);
    PutBE32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter choice, no interlace
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", z);
    PngChunk(png, "IEND", {});

    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool written = fwrite(png.data(), 1, png.size(), f) == png.size();
    return fclose(f) == 0 && written;
}

// ---------------------------------------------------------------- failure report

static BOOL CALLBACK DumpChild(HWND c, LPARAM)
{
    RECT r;
    GetWindowRect(c, &r);
    string text = TextOf(c);  // the log's full text follows the listing
    if (text.size() > 200) text = text.substr(0, 200) + Fmt("... (%u bytes)", (unsigned)text.size());
    Say("  child %p class=%s text=%s style=%08lx id=%ld rect=%s %s\n", (void *)c, ClassOf(c).c_str(),
        Quoted(text).c_str(), (unsigned long)GetWindowLongA(c, GWL_STYLE),
        (long)GetDlgCtrlID(c), RectStr(r).c_str(), IsWindowVisible(c) ? "visible" : "hidden");
    return TRUE;
}

static void DumpWindows()
{
    if (!g_run.pi.dwProcessId) { Say("-- no child was started\n"); return; }
    DWORD code = 0;
    GetExitCodeProcess(g_run.pi.hProcess, &code);
    Say("-- child pid %lu, %s\n", g_run.pi.dwProcessId,
        code == STILL_ACTIVE ? "running" : Fmt("exited with %lu", code).c_str());
    for (HWND h : TopWindows(g_run.pi.dwProcessId)) {
        RECT r;
        GetWindowRect(h, &r);
        Say("window %p class=%s caption=%s style=%08lx exstyle=%08lx owner=%p rect=%s %s %s\n",
            (void *)h, ClassOf(h).c_str(), Quoted(TextOf(h)).c_str(),
            (unsigned long)GetWindowLongA(h, GWL_STYLE), (unsigned long)GetWindowLongA(h, GWL_EXSTYLE),
            (void *)GetWindow(h, GW_OWNER), RectStr(r).c_str(),
            IsWindowEnabled(h) ? "enabled" : "disabled", IsWindowVisible(h) ? "visible" : "hidden");
        EnumChildWindows(h, DumpChild, 0);
    }
    HWND main = g_run.main ? g_run.main : FindMain(false);
    if (HWND edit = main ? FindWindowExA(main, NULL, "Edit", NULL) : NULL) Say("-- log text:\n%s\n-- end of log\n", Quoted(TextOf(edit)).c_str());
}

static LONG g_finishing = 0;

static void Finish(int rc)
{
    if (g_out) { fprintf(g_out, "RC %d\n", rc); fclose(g_out); g_out = NULL; }
    ExitProcess(rc);
}

static void FailAndExit(int line, const string &expected, const string &seen)
{
    if (InterlockedExchange(&g_finishing, 1)) { Sleep(INFINITE); }
    Say("FAIL line %d: %s / %s\n", line, expected.c_str(), seen.c_str());
    DumpWindows();
    string path;
    if (Screenshot("fail-" + g_run.scriptBase, path)) Say("-- screenshot %s\n", path.c_str());
    else Say("-- screenshot failed\n");
    if (ChildRunning()) TerminateProcess(g_run.pi.hProcess, 255);
    Finish(1);
}

// ---------------------------------------------------------------- argument parsing

// Expands {KEY} and, for text arguments, C escapes; values are literal.
static bool Expand(const string &in, bool escapes, string &out, string &err)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '{') {
            size_t end = in.find('}', i);
            if (end != string::npos) {
                string key = in.substr(i + 1, end - i - 1);
                auto it = g_run.vars.find(key);
                if (it != g_run.vars.end()) { out += it->second; i = end; continue; }
                if (!key.empty() && key.find_first_not_of(
                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") == string::npos) {
                    err = "no value given for {" + key + "}";
                    return false;
                }
            }
        }
        if (c != '\\' || !escapes) { out += c; continue; }
        if (++i >= in.size()) { err = "lone backslash at end"; return false; }
        switch (in[i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x':
            if (i + 2 < in.size() && isxdigit((unsigned char)in[i + 1]) && isxdigit((unsigned char)in[i + 2])) {
                out += (char)strtoul(in.substr(i + 1, 2).c_str(), NULL, 16);
                i += 2;
                break;
            }
            err = "\\x needs two hex digits";
            return false;
        default:
            err = string("unknown escape \\") + in[i];
            return false;
        }
    }
    return true;
}

static bool IsNumber(const string &s, int base)
{
    char *end = NULL;
    strtoll(s.c_str(), &end, base);
    return !s.empty() && *end == 0;
}

// Numbers are checked when the line is parsed, so handlers just convert.
static long long Num(const string &s, int base = 0) { return strtoll(s.c_str(), NULL, base); }

// ---------------------------------------------------------------- commands

typedef std::vector<string> Args;

static bool Fail(const string &expected, const string &seen)
{
    g_run.expected = expected;
    g_run.seen = seen;
    return false;
}

static bool Same(const string &what, const string &want, const string &got)
{
    return got == want ? true : Fail(what + " " + Quoted(want), Quoted(got));
}

static bool NeedBox()
{
    if (g_run.box && IsWindow(g_run.box)) return true;
    return Fail("a current message box", g_run.box ? "it was destroyed" : "no box step before");
}

static bool NeedMain()
{
    if (g_run.main && IsWindow(g_run.main)) return true;
    return Fail("a main window", g_run.main ? "it was destroyed" : "no window step before");
}

static bool NeedEdit(HWND &edit)
{
    if (!NeedMain()) return false;
    edit = LogEdit();
    return edit ? true : Fail("an Edit child in the main window", "none");
}

static bool StartChild(DWORD flags, WORD show, const string &cmdline)
{
    auto exe = g_run.vars.find("exe");
    if (exe == g_run.vars.end()) return Fail("exe=PATH on the command line", "not given");
    if (g_run.pi.hProcess) {
        if (ChildRunning()) TerminateProcess(g_run.pi.hProcess, 255);
        CloseHandle(g_run.pi.hProcess);
        CloseHandle(g_run.pi.hThread);
    }
    g_run.main = g_run.box = NULL;
    g_run.mainEverFound = false;
    g_run.pi = PROCESS_INFORMATION();

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = flags;
    si.wShowWindow = show;
    std::vector<char> cl(cmdline.begin(), cmdline.end());
    cl.push_back(0);
    if (!CreateProcessA(exe->second.c_str(), cl.data(), NULL, NULL, FALSE, 0, NULL,
                        g_run.cwd.empty() ? NULL : g_run.cwd.c_str(), &si, &g_run.pi))
        return Fail("process started", Fmt("CreateProcess error %lu for %s", GetLastError(), exe->second.c_str()));
    g_run.startTick = GetTickCount();
    std::lock_guard<std::mutex> l(g_watch.lock);
    g_watch.pid = g_run.pi.dwProcessId;
    g_watch.firstVisible.clear();
    g_watch.mainSeen = false;
    return true;
}

static bool CmdCwd(const Args &a) { g_run.cwd = a[0]; return true; }
static bool CmdStart(const Args &a) { return StartChild(0, 0, a[0]); }

static bool CmdStartWith(const Args &a) { return StartChild((DWORD)Num(a[0]), (WORD)Num(a[1]), a[2]); }

static bool CmdBox(const Args &a)
{
    HWND found = NULL;
    if (!WaitFor((DWORD)Num(a[0]), [&] { return (found = FindBox()) != NULL; }))
        return Fail("a visible " + string(kBoxClass) + " window within " + a[0] + " ms",
                    ChildRunning() ? "none" : "none, and the child has ended");
    g_run.box = found;
    g_run.boxSeenTick = FirstSeen(found, GetTickCount());
    Settle(found);
    return true;
}

static bool CmdNoBox(const Args &a)
{
    HWND found = NULL;
    if (WaitFor((DWORD)Num(a[0]), [&] { return (found = FindBox()) != NULL; }))
        return Fail("no box within " + a[0] + " ms", "box " + Quoted(TextOf(found)));
    return true;
}

static bool CmdCaption(const Args &a)
{
    if (!NeedBox()) return false;
    return Same("caption", a[0], TextOf(g_run.box));
}

static bool IsIconStatic(HWND h) { return (GetWindowLongA(h, GWL_STYLE) & SS_TYPEMASK) == SS_ICON; }

static bool CmdBoxText(const Args &a)
{
    if (!NeedBox()) return false;
    // The message is the non-icon static with id 0xFFFF (that is how Wine
    // builds a message box); failing that, the first non-icon static with
    // text, for boxes built some other way.
    HWND best = NULL;
    for (HWND c : Children(g_run.box)) {
        if (_stricmp(ClassOf(c).c_str(), "Static") || IsIconStatic(c)) continue;
        if ((GetDlgCtrlID(c) & 0xFFFF) == 0xFFFF) { best = c; break; }
        if (!best && !TextOf(c).empty()) best = c;
    }
    if (!best) return Fail("box text " + Quoted(a[0]), "no text static");
    return Same("box text", a[0], TextOf(best));
}

static bool CmdButtons(const Args &a)
{
    if (!NeedBox()) return false;
    string list;
    for (HWND c : Children(g_run.box))
        if (!_stricmp(ClassOf(c).c_str(), "Button") && IsWindowVisible(c))
            list += (list.empty() ? "" : "|") + TextOf(c);
    return Same("buttons", a[0], list);
}

static bool YesNo(const string &word, bool actual, const string &what)
{
    return (word == "yes") == actual ? true : Fail(what + " " + word, actual ? "yes" : "no");
}

static bool CmdBoxOwner(const Args &a)
{
    if (!NeedBox()) return false;
    HWND owner = GetWindow(g_run.box, GW_OWNER);
    bool isMain = owner && (owner == g_run.main || owner == FindMain(false));
    string seen = !owner ? "none" : isMain ? "main" : Fmt("%p (%s)", (void *)owner, ClassOf(owner).c_str());
    return seen == a[0] ? true : Fail("owner " + a[0], seen);
}

static bool CmdBoxTopmost(const Args &a)
{
    if (!NeedBox()) return false;
    return YesNo(a[0], (GetWindowLongA(g_run.box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, "topmost");
}

static bool CmdBoxIcon(const Args &a)
{
    if (!NeedBox()) return false;
    // Wine keeps an icon static in every message box and leaves it empty
    // when no icon was asked for, so the icon itself is what counts.
    bool icon = false;
    for (HWND c : Children(g_run.box)) {
        DWORD_PTR hicon = 0;
        if (!_stricmp(ClassOf(c).c_str(), "Static") && IsIconStatic(c) && IsWindowVisible(c) &&
            SendMessageTimeoutA(c, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &hicon) && hicon)
            icon = true;
    }
    return YesNo(a[0], icon, "icon");
}

static bool CmdControl(const Args &a)
{
    if (!NeedBox()) return false;
    string same;
    for (HWND c : Children(g_run.box)) {
        if (_stricmp(ClassOf(c).c_str(), a[0].c_str())) continue;
        string t = TextOf(c);
        if (t == a[1]) return true;
        same += (same.empty() ? "" : ", ") + Quoted(t);
    }
    return Fail(a[0] + " " + Quoted(a[1]), same.empty() ? "no " + a[0] + " child" : "only " + same);
}

static bool CmdFocus(const Args &a)
{
    if (!NeedBox()) return false;
    HWND f = FocusOf(g_run.box);
    string cls = f ? ClassOf(f) : "nothing";
    return !_stricmp(cls.c_str(), a[0].c_str()) ? true : Fail("focus on " + a[0], "focus on " + cls);
}

static bool CmdFocusStyle(const Args &a)
{
    if (!NeedBox()) return false;
    DWORD mask = (DWORD)Num(a[0], 16);
    HWND f = FocusOf(g_run.box);
    if (!f) return Fail("focused control with style " + a[0], "no focus");
    DWORD st = GetWindowLongA(f, GWL_STYLE);
    return (st & mask) == mask ? true : Fail(Fmt("style bits %08lx on focused %s", mask, ClassOf(f).c_str()),
                                             Fmt("style %08lx", st));
}

static bool CmdPress(const Args &a)
{
    if (!NeedBox()) return false;
    for (HWND c : Children(g_run.box)) {
        if (_stricmp(ClassOf(c).c_str(), "Button") || !IsWindowVisible(c) || TextOf(c) != a[0]) continue;
        if (!IsWindowEnabled(c)) return Fail("button " + Quoted(a[0]) + " enabled", "disabled");
        // Posted, not sent: the click may open another modal box, and a sent
        // message would not return until that box is gone.
        PostMessageA(c, BM_CLICK, 0, 0);
        return true;
    }
    return Fail("button " + Quoted(a[0]), "none with that text");
}

static bool CmdType(const Args &a)
{
    if (!NeedBox()) return false;
    HWND f = FocusOf(g_run.box);
    if (!f) return Fail("a focused control to type into", "no focus");
    // WM_CHAR straight to the control: synthetic input would need X focus on
    // the right window, which Xvfb without a window manager does not give
    // reliably. Sent (with a timeout) so the next step sees the text.
    for (unsigned char ch : a[0]) {
        DWORD_PTR r;
        if (!SendMessageTimeoutA(f, WM_CHAR, ch, 1, SMTO_ABORTIFHUNG, 2000, &r))
            return Fail("control accepts typed text", "WM_CHAR not answered");
    }
    return true;
}

// Puts TEXT into the focused control as a whole, like a paste that no
// control width can cut short.
static bool CmdSetText(const Args &a)
{
    if (!NeedBox()) return false;
    HWND f = FocusOf(g_run.box);
    if (!f) return Fail("a focused control to set text in", "no focus");
    DWORD_PTR r;
    if (!SendMessageTimeoutA(f, WM_SETTEXT, 0, (LPARAM)a[0].c_str(), SMTO_ABORTIFHUNG, 2000, &r))
        return Fail("control accepts the text", "WM_SETTEXT not answered");
    return true;
}

static bool CmdKey(const Args &a)
{
    if (!NeedBox()) return false;
    static const struct { const char *name; WORD vk; } keys[] = {
        {"enter", VK_RETURN}, {"escape", VK_ESCAPE}, {"tab", VK_TAB}};
    WORD vk = 0;
    for (auto &k : keys)
        if (a[0] == k.name) vk = k.vk;
    HWND f = FocusOf(g_run.box);
    HWND target = f ? f : g_run.box;
    // Posted into the queue like real input, so the box's message loop runs
    // them through IsDialogMessage (default button, cancel, tab order).
    LPARAM scan = (LPARAM)MapVirtualKeyA(vk, 0) << 16;
    PostMessageA(target, WM_KEYDOWN, vk, 1 | scan);
    PostMessageA(target, WM_KEYUP, vk, 1 | scan | (1u << 30) | (1u << 31));
    if (vk == VK_TAB) WaitFor(1000, [&] { return FocusOf(g_run.box) != f; });
    return true;
}

static bool CmdBoxGone(const Args &a)
{
    if (!NeedBox()) return false;
    HWND b = g_run.box;
    if (!WaitFor((DWORD)Num(a[0]), [&] { return !IsWindow(b); }))
        return Fail("box gone within " + a[0] + " ms", "still there");
    g_run.box = NULL;
    return true;
}

static bool CmdWindow(const Args &a)
{
    HWND found = NULL;
    if (!WaitFor((DWORD)Num(a[0]), [&] { return (found = FindMain(true)) != NULL; }))
        return Fail("visible " + string(kMainClass) + " window within " + a[0] + " ms",
                    ChildRunning() ? "none" : "none, and the child has ended");
    g_run.main = found;
    g_run.mainEverFound = true;
    g_run.mainSeenTick = FirstSeen(found, GetTickCount());
    Settle(found);
    return true;
}

static bool CmdNoWindow(const Args &)
{
    if (HWND h = FindMain(false))
        return Fail("no main window", Fmt("one is there (%s)", IsWindowVisible(h) ? "visible" : "hidden"));
    bool earlier;
    { std::lock_guard<std::mutex> l(g_watch.lock); earlier = g_watch.mainSeen; }
    if (earlier || g_run.mainEverFound) return Fail("no main window ever", "one existed earlier");
    return true;
}

static bool CmdTitle(const Args &a)
{
    if (!NeedMain()) return false;
    return Same("title", a[0], TextOf(g_run.main));
}

static bool ReadLog(string &text)
{
    HWND edit;
    if (!NeedEdit(edit)) return false;
    if (!WindowText(edit, text)) return Fail("log text", "the edit did not answer WM_GETTEXT");
    return true;
}

static bool CompareLog(const string &want)
{
    string got;
    if (!ReadLog(got)) return false;
    if (got == want) return true;
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return Fail(Fmt("log (%u bytes) %s", (unsigned)want.size(), Quoted(want).c_str()),
                Fmt("log (%u bytes) %s, first difference at offset %u", (unsigned)got.size(),
                    Quoted(got).c_str(), (unsigned)at));
}

static bool CmdLog(const Args &a) { return CompareLog(a[0]); }

static bool CmdLogContains(const Args &a)
{
    string got;
    if (!ReadLog(got)) return false;
    return got.find(a[0]) != string::npos ? true : Fail("log containing " + Quoted(a[0]), Quoted(got));
}

static bool CmdLogWait(const Args &a)
{
    HWND edit;
    if (!NeedEdit(edit)) return false;
    const string &tail = a[1];
    string got;
    if (WaitFor((DWORD)Num(a[0]), [&] {
            return WindowText(edit, got) && got.size() >= tail.size() &&
                   got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
        })) {
        Say("  in the log %lu ms after the start\n", GetTickCount() - g_run.startTick);
        return true;
    }
    return Fail("log ending with " + Quoted(tail) + " within " + a[0] + " ms", Quoted(got));
}

static bool ReadFileBytes(const string &path, string &out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    out.clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return true;
}

static bool CmdLogFile(const Args &a)
{
    string want;
    if (!ReadFileBytes(a[0], want)) return Fail("readable file " + a[0], "cannot open");
    return CompareLog(want);
}

static bool EditCoversClient(HWND edit, RECT &er, RECT &cr)
{
    GetClientRect(g_run.main, &cr);
    GetWindowRect(edit, &er);
    MapWindowPoints(NULL, g_run.main, (POINT *)&er, 2);
    return EqualRect(&er, &cr) && cr.right > 0 && cr.bottom > 0;
}

static bool CmdLogFill(const Args &)
{
    HWND edit;
    if (!NeedEdit(edit)) return false;
    RECT er, cr;
    return EditCoversClient(edit, er, cr) ? true
        : Fail("edit covering the client area " + RectStr(cr), "edit at " + RectStr(er));
}

static bool CmdLogSize(const Args &a)
{
    HWND edit;
    if (!NeedEdit(edit)) return false;
    RECT r;
    GetWindowRect(edit, &r);
    long w = r.right - r.left, h = r.bottom - r.top;
    return w == Num(a[0]) && h == Num(a[1]) ? true
        : Fail("edit size " + a[0] + "x" + a[1], Fmt("%ldx%ld", w, h));
}

static bool CmdResize(const Args &a)
{
    HWND edit;
    if (!NeedEdit(edit)) return false;
    int w = (int)Num(a[0]), h = (int)Num(a[1]);
    // Async so a busy child cannot stall the driver; the wait below sees
    // the result. The window may refuse a size below its minimum, which the
    // following checks are there to catch, so no size is enforced here.
    SetWindowPos(g_run.main, NULL, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
    RECT er, cr, wr;
    WaitFor(2000, [&] {
        GetWindowRect(g_run.main, &wr);
        return wr.right - wr.left == w && wr.bottom - wr.top == h && EditCoversClient(edit, er, cr);
    });
    Sleep(50);
    GetWindowRect(g_run.main, &wr);
    Say("  main is %ldx%ld\n", wr.right - wr.left, wr.bottom - wr.top);
    return true;
}

static bool ShowAndWait(int cmd, bool iconic)
{
    if (!NeedMain()) return false;
    // Plain ShowWindow on another process's window waits for that process.
    ShowWindowAsync(g_run.main, cmd);
    if (!WaitFor(2000, [&] { return (IsIconic(g_run.main) != 0) == iconic; }))
        return Fail(iconic ? "main minimized" : "main restored", iconic ? "not iconic" : "still iconic");
    Settle(g_run.main);  // the state flips before the program has seen WM_SIZE
    return true;
}

static bool CmdMinimize(const Args &) { return ShowAndWait(SW_MINIMIZE, true); }
static bool CmdRestore(const Args &) { return ShowAndWait(SW_RESTORE, false); }

static bool CmdClose(const Args &)
{
    if (!NeedMain()) return false;
    PostMessageA(g_run.main, WM_CLOSE, 0, 0);
    return true;
}

static bool CmdExit(const Args &a)
{
    if (!g_run.pi.hProcess) return Fail("a started child", "none");
    if (WaitForSingleObject(g_run.pi.hProcess, (DWORD)Num(a[1])) != WAIT_OBJECT_0)
        return Fail("child ended within " + a[1] + " ms", "still running");
    DWORD code = 0;
    GetExitCodeProcess(g_run.pi.hProcess, &code);
    return code == (DWORD)Num(a[0]) ? true : Fail("exit code " + a[0], Fmt("%lu", code));
}

static bool CmdElapsedMin(const Args &a)
{
    if (!NeedBox()) return false;
    DWORD from = g_run.mainEverFound ? g_run.mainSeenTick : g_run.startTick;
    DWORD took = g_run.boxSeenTick - from;
    return took >= (DWORD)Num(a[0]) ? true : Fail("box at least " + a[0] + " ms later", Fmt("%lu ms", took));
}

static bool CmdSleep(const Args &a) { Sleep((DWORD)Num(a[0])); return true; }

static bool CmdScreenshot(const Args &a)
{
    string path;
    if (!Screenshot(a[0], path)) return Fail("screenshot written to " + path, "failed");
    Say("  saved %s\n", path.c_str());
    return true;
}

static bool Exists(const string &p) { return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

static bool CmdFile(const Args &a) { return Exists(a[0]) ? true : Fail("file " + a[0], "missing"); }
static bool CmdNoFile(const Args &a) { return !Exists(a[0]) ? true : Fail("no file " + a[0], "it exists"); }

static bool CmdFileBytes(const Args &a)
{
    string got;
    if (!ReadFileBytes(a[0], got)) return Fail("readable file " + a[0], "cannot open");
    return Same(a[0] + " holding", a[1], got);
}

static bool CmdSameFile(const Args &a)
{
    string one, two;
    if (!ReadFileBytes(a[0], one)) return Fail("readable file " + a[0], "cannot open");
    if (!ReadFileBytes(a[1], two)) return Fail("readable file " + a[1], "cannot open");
    return Same(a[0] + " holding the bytes of " + a[1], two, one);
}

// Moves a file, as a user takes a volume away or puts it back.
static bool CmdMove(const Args &a)
{
    if (!MoveFileExA(a[0].c_str(), a[1].c_str(), MOVEFILE_REPLACE_EXISTING))
        return Fail("moved " + a[0] + " to " + a[1], "error " + std::to_string(GetLastError()));
    return true;
}

// The argument list of each command, as a script writer sees it. It also
// drives parsing: TEXT, CMDLINE and LIST take escapes; MS, W, H, CODE,
// FLAGS and SHOW must be numbers (0x... allowed), HEXMASK a hex number;
// a|b|c must be one of those words; anything else (PATH, CLASS, NAME) is
// taken as written. The last argument runs to the end of the line.
struct Command {
    const char *name;
    const char *usage;
    bool (*run)(const Args &);
};

static const Command kCommands[] = {
    {"cwd", "PATH", CmdCwd},  // working directory for the next start
    {"start", "CMDLINE", CmdStart},  // run {exe} with exactly this command line
    {"startwith", "FLAGS SHOW CMDLINE", CmdStartWith},  // same, with STARTUPINFO dwFlags and wShowWindow
    {"box", "MS", CmdBox},  // wait for a visible #32770 of the child
    {"nobox", "MS", CmdNoBox},  // none appears for that long
    {"caption", "TEXT", CmdCaption},  // box caption
    {"boxtext", "TEXT", CmdBoxText},  // message text
    {"buttons", "LIST", CmdButtons},  // visible button texts, "|" between
    {"boxowner", "main|none", CmdBoxOwner},
    {"boxtopmost", "yes|no", CmdBoxTopmost},
    {"boxicon", "yes|no", CmdBoxIcon},
    {"control", "CLASS TEXT", CmdControl},  // the box has a child of CLASS with TEXT
    {"focus", "CLASS", CmdFocus},  // class of the focused control
    {"focusstyle", "HEXMASK", CmdFocusStyle},  // style bits of the focused control
    {"press", "TEXT", CmdPress},  // click the button with that text
    {"type", "TEXT", CmdType},  // characters into the focused control
    {"settext", "TEXT", CmdSetText},  // the focused control's whole text
    {"key", "enter|escape|tab", CmdKey},  // a key press into the box
    {"boxgone", "MS", CmdBoxGone},  // the current box is destroyed
    {"window", "MS", CmdWindow},  // wait for a visible main window
    {"nowindow", "", CmdNoWindow},  // no main window, now or earlier
    {"title", "TEXT", CmdTitle},  // main window caption
    {"log", "TEXT", CmdLog},  // the log edit holds exactly TEXT
    {"logcontains", "TEXT", CmdLogContains},
    {"logwait", "MS TEXT", CmdLogWait},  // wait until the log ends with TEXT
    {"logfile", "PATH", CmdLogFile},  // the log equals the file's bytes
    {"logfill", "", CmdLogFill},  // the edit fills the client area
    {"logsize", "W H", CmdLogSize},  // the edit's outer size
    {"resize", "W H", CmdResize},  // main window's outer size
    {"minimize", "", CmdMinimize},
    {"restore", "", CmdRestore},
    {"close", "", CmdClose},  // post WM_CLOSE
    {"exit", "CODE MS", CmdExit},  // the child ends with CODE
    {"elapsed-min", "MS", CmdElapsedMin},  // box appeared at least MS after main (or start)
    {"sleep", "MS", CmdSleep},
    {"screenshot", "NAME", CmdScreenshot},  // PNG of the screen into {shots}
    {"file", "PATH", CmdFile},
    {"nofile", "PATH", CmdNoFile},
    {"filebytes", "PATH TEXT", CmdFileBytes},
    {"move", "PATH PATH", CmdMove},  // rename a file
    {"samefile", "PATH PATH", CmdSameFile},  // two files hold the same bytes
};

static std::vector<string> Words(const string &s)
{
    std::vector<string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t b = s.find(' ', i);
        if (b == string::npos) b = s.size();
        out.push_back(s.substr(i, b - i));
        i = b + 1;
    }
    return out;
}

// Checks one expanded argument against its usage word.
static bool FitsUsage(const string &word, const string &arg)
{
    static const char *const numbers[] = {"MS", "W", "H", "CODE", "FLAGS", "SHOW"};
    for (const char *n : numbers)
        if (word == n) return IsNumber(arg, 0);
    if (word == "HEXMASK") return IsNumber(arg, 16);
    if (word.find('|') != string::npos) {
        string choices = "|" + word + "|";
        return arg.find('|') == string::npos && choices.find("|" + arg + "|") != string::npos;
    }
    return true;
}

// Splits "name a b rest of line" by single blanks into the command's
// arguments, expanded; returns an error text or "".
static string ParseLine(const string &line, const Command *&cmd, Args &args)
{
    size_t sp = line.find(' ');
    string name = line.substr(0, sp);
    string rest = sp == string::npos ? "" : line.substr(sp + 1);
    cmd = NULL;
    for (auto &c : kCommands)
        if (name == c.name) cmd = &c;
    if (!cmd) return "unknown command " + Quoted(name);

    std::vector<string> usage = Words(cmd->usage);
    string help = "usage: " + string(cmd->name) + (usage.empty() ? "" : " ") + cmd->usage;
    if (usage.empty()) return rest.empty() ? "" : help;
    args.clear();
    for (size_t i = 0; i < usage.size(); ++i) {
        string raw = rest;
        if (i + 1 < usage.size()) {
            size_t b = rest.find(' ');
            if (b == string::npos) return help;
            raw = rest.substr(0, b);
            rest = rest.substr(b + 1);
        }
        const string &u = usage[i];
        bool text = u == "TEXT" || u == "CMDLINE" || u == "LIST";
        string out, err;
        if (!Expand(raw, text, out, err)) return err;
        if (!FitsUsage(u, out)) return help + " (not " + Quoted(out) + " for " + u + ")";
        args.push_back(out);
    }
    return "";
}

// ---------------------------------------------------------------- main

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: e2e-driver SCRIPT [KEY=VALUE ...]\n");
        return 2;
    }
    const string script = argv[1];
    for (int i = 2; i < argc; ++i) {
        const char *eq = strchr(argv[i], '=');
        if (eq) g_run.vars[string(argv[i], eq - argv[i])] = eq + 1;
    }
    if (g_run.vars.count("out")) g_out = fopen(g_run.vars["out"].c_str(), "wb");

    size_t slash = script.find_last_of("\\/");
    g_run.scriptBase = script.substr(slash == string::npos ? 0 : slash + 1);
    size_t dot = g_run.scriptBase.rfind('.');
    if (dot != string::npos && dot > 0) g_run.scriptBase.erase(dot);

    string text;
    if (!ReadFileBytes(script, text)) FailAndExit(0, "readable script " + script, "cannot open");

    std::thread(WatchLoop).detach();
    static int currentLine = 0;
    std::thread([] {
        Sleep(kDriverLimitMs);
        FailAndExit(currentLine, "the script done within 120 s", "still running");
    }).detach();

    // Every line is parsed before the first step runs, so a typo near the
    // end fails at once instead of after a long run.
    struct Step { int line; string text; const Command *cmd; Args args; };
    std::vector<Step> steps;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    size_t pos = 0;
    for (int lineNo = 1; pos < text.size(); ++lineNo) {
        size_t nl = text.find('\n', pos);
        string line = text.substr(pos, nl == string::npos ? string::npos : nl - pos);
        pos = nl == string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t") == string::npos) continue;
        Step st = {lineNo, line, NULL, {}};
        string err = ParseLine(line, st.cmd, st.args);
        if (!err.empty()) FailAndExit(lineNo, "a valid step", err);
        steps.push_back(st);
    }

    for (const Step &st : steps) {
        currentLine = st.line;
        Say("%d: %s\n", st.line, st.text.c_str());
        if (!st.cmd->run(st.args)) FailAndExit(st.line, g_run.expected, g_run.seen);
    }

    if (ChildRunning()) TerminateProcess(g_run.pi.hProcess, 255);
    Say("PASS %s\n", script.c_str());
    Finish(0);
}
