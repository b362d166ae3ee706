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
// Output goes to stdout; with out=PATH it is also copied to that file
// followed by a last line "RC n", for runs where stdout and the exit code
// are lost on the way back (wine explorer /desktop=...).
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
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    fputs(buf, stdout);
    fflush(stdout);
    if (g_out) { fputs(buf, g_out); fflush(g_out); }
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

static HWND FocusOf(HWND box)
{
    GUITHREADINFO gti = {};
    gti.cbSize = sizeof gti;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(box, NULL), &gti)) return NULL;
    return gti.hwndFocus;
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
    Say("  child %p class=%s text=%s style=%08lx id=%ld rect=%s %s\n", (void *)c, ClassOf(c).c_str(),
        Quoted(TextOf(c)).c_str(), (unsigned long)GetWindowLongA(c, GWL_STYLE),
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

static bool ToNum(const string &s, long long &v)
{
    if (s.empty()) return false;
    char *end = NULL;
    v = strtoll(s.c_str(), &end, 0);
    return *end == 0;
}

// ---------------------------------------------------------------- commands

typedef std::vector<string> Args;

static bool Fail(const string &expected, const string &seen)
{
    g_run.expected = expected;
    g_run.seen = seen;
    return false;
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

static bool CmdStartWith(const Args &a)
{
    long long flags, show;
    if (!ToNum(a[0], flags) || !ToNum(a[1], show)) return Fail("FLAGS SHOW as numbers", a[0] + " " + a[1]);
    return StartChild((DWORD)flags, (WORD)show, a[2]);
}

static bool CmdBox(const Args &a)
{
    HWND found = NULL;
    if (!WaitFor(atoi(a[0].c_str()), [&] { return (found = FindBox()) != NULL; }))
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
    if (WaitFor(atoi(a[0].c_str()), [&] { return (found = FindBox()) != NULL; }))
        return Fail("no box within " + a[0] + " ms", "box " + Quoted(TextOf(found)));
    return true;
}

static bool CmdCaption(const Args &a)
{
    if (!NeedBox()) return false;
    string t = TextOf(g_run.box);
    return t == a[0] ? true : Fail("caption " + Quoted(a[0]), Quoted(t));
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
    string t = TextOf(best);
    return t == a[0] ? true : Fail("box text " + Quoted(a[0]), Quoted(t));
}

static bool CmdButtons(const Args &a)
{
    if (!NeedBox()) return false;
    string list;
    for (HWND c : Children(g_run.box))
        if (!_stricmp(ClassOf(c).c_str(), "Button") && IsWindowVisible(c))
            list += (list.empty() ? "" : "|") + TextOf(c);
    return list == a[0] ? true : Fail("buttons " + Quoted(a[0]), Quoted(list));
}

static bool YesNo(const string &word, bool actual, const string &what)
{
    if (word != "yes" && word != "no") return Fail(what + " yes|no", word);
    return (word == "yes") == actual ? true : Fail(what + " " + word, actual ? "yes" : "no");
}

static bool CmdBoxOwner(const Args &a)
{
    if (!NeedBox()) return false;
    HWND owner = GetWindow(g_run.box, GW_OWNER);
    string seen = !owner ? "none" : owner == g_run.main && owner ? "main" : Fmt("%p (%s)", (void *)owner, ClassOf(owner).c_str());
    if (a[0] != "main" && a[0] != "none") return Fail("boxowner main|none", a[0]);
    if (a[0] == "main" && !NeedMain()) return false;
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
    DWORD mask = strtoul(a[0].c_str(), NULL, 16);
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

static bool CmdKey(const Args &a)
{
    if (!NeedBox()) return false;
    static const struct { const char *name; WORD vk; } keys[] = {
        {"enter", VK_RETURN}, {"escape", VK_ESCAPE}, {"tab", VK_TAB}};
    WORD vk = 0;
    for (auto &k : keys)
        if (a[0] == k.name) vk = k.vk;
    if (!vk) return Fail("key enter|escape|tab", a[0]);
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
    if (!WaitFor(atoi(a[0].c_str()), [&] { return !IsWindow(b); }))
        return Fail("box gone within " + a[0] + " ms", "still there");
    g_run.box = NULL;
    return true;
}

static bool CmdWindow(const Args &a)
{
    HWND found = NULL;
    if (!WaitFor(atoi(a[0].c_str()), [&] { return (found = FindMain(true)) != NULL; }))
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
    string t = TextOf(g_run.main);
    return t == a[0] ? true : Fail("title " + Quoted(a[0]), Quoted(t));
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
    if (WaitFor(atoi(a[0].c_str()), [&] {
            return WindowText(edit, got) && got.size() >= tail.size() &&
                   got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
        }))
        return true;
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
    return w == atol(a[0].c_str()) && h == atol(a[1].c_str()) ? true
        : Fail("edit size " + a[0] + "x" + a[1], Fmt("%ldx%ld", w, h));
}

static bool CmdResize(const Args &a)
{
    HWND edit;
    if (!NeedEdit(edit)) return false;
    int w = atoi(a[0].c_str()), h = atoi(a[1].c_str());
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
    long long want;
    if (!ToNum(a[0], want)) return Fail("exit CODE as a number", a[0]);
    if (!g_run.pi.hProcess) return Fail("a started child", "none");
    if (WaitForSingleObject(g_run.pi.hProcess, atoi(a[1].c_str())) != WAIT_OBJECT_0)
        return Fail("child ended within " + a[1] + " ms", "still running");
    DWORD code = 0;
    GetExitCodeProcess(g_run.pi.hProcess, &code);
    return code == (DWORD)want ? true : Fail("exit code " + a[0], Fmt("%lu", code));
}

static bool CmdElapsedMin(const Args &a)
{
    if (!NeedBox()) return false;
    DWORD from = g_run.mainEverFound ? g_run.mainSeenTick : g_run.startTick;
    DWORD took = g_run.boxSeenTick - from;
    return took >= (DWORD)atol(a[0].c_str()) ? true : Fail("box at least " + a[0] + " ms later", Fmt("%lu ms", took));
}

static bool CmdSleep(const Args &a) { Sleep(atoi(a[0].c_str())); return true; }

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
    return got == a[1] ? true : Fail(a[0] + " holding " + Quoted(a[1]), Quoted(got));
}

// argc counts arguments; the last one takes the rest of the line. textMask
// marks which arguments take escapes (bit 0 = first); the others are
// names, numbers or paths, taken as written apart from {KEY}.
struct Command {
    const char *name;
    int argc;
    unsigned textMask;
    bool (*run)(const Args &);
};

static const Command kCommands[] = {
    {"cwd", 1, 0, CmdCwd},
    {"start", 1, 1, CmdStart},
    {"startwith", 3, 4, CmdStartWith},
    {"box", 1, 0, CmdBox},
    {"nobox", 1, 0, CmdNoBox},
    {"caption", 1, 1, CmdCaption},
    {"boxtext", 1, 1, CmdBoxText},
    {"buttons", 1, 1, CmdButtons},
    {"boxowner", 1, 0, CmdBoxOwner},
    {"boxtopmost", 1, 0, CmdBoxTopmost},
    {"boxicon", 1, 0, CmdBoxIcon},
    {"control", 2, 2, CmdControl},
    {"focus", 1, 0, CmdFocus},
    {"focusstyle", 1, 0, CmdFocusStyle},
    {"press", 1, 1, CmdPress},
    {"type", 1, 1, CmdType},
    {"key", 1, 0, CmdKey},
    {"boxgone", 1, 0, CmdBoxGone},
    {"window", 1, 0, CmdWindow},
    {"nowindow", 0, 0, CmdNoWindow},
    {"title", 1, 1, CmdTitle},
    {"log", 1, 1, CmdLog},
    {"logcontains", 1, 1, CmdLogContains},
    {"logwait", 2, 2, CmdLogWait},
    {"logfile", 1, 0, CmdLogFile},
    {"logfill", 0, 0, CmdLogFill},
    {"logsize", 2, 0, CmdLogSize},
    {"resize", 2, 0, CmdResize},
    {"minimize", 0, 0, CmdMinimize},
    {"restore", 0, 0, CmdRestore},
    {"close", 0, 0, CmdClose},
    {"exit", 2, 0, CmdExit},
    {"elapsed-min", 1, 0, CmdElapsedMin},
    {"sleep", 1, 0, CmdSleep},
    {"screenshot", 1, 0, CmdScreenshot},
    {"file", 1, 0, CmdFile},
    {"nofile", 1, 0, CmdNoFile},
    {"filebytes", 2, 2, CmdFileBytes},
};

// Splits "name a b rest of line" by single blanks into the command's
// arguments; returns an error text or "".
static string ParseLine(const string &line, const Command *&cmd, Args &args)
{
    size_t sp = line.find(' ');
    string name = line.substr(0, sp);
    string rest = sp == string::npos ? "" : line.substr(sp + 1);
    cmd = NULL;
    for (auto &c : kCommands)
        if (name == c.name) cmd = &c;
    if (!cmd) return "unknown command " + Quoted(name);

    Args raw;
    for (int i = 0; i < cmd->argc; ++i) {
        if (i == cmd->argc - 1) { raw.push_back(rest); break; }
        size_t b = rest.find(' ');
        if (b == string::npos) return Fmt("%s takes %d arguments", cmd->name, cmd->argc);
        raw.push_back(rest.substr(0, b));
        rest = rest.substr(b + 1);
    }
    if (cmd->argc == 0 && !rest.empty()) return string(cmd->name) + " takes no arguments";
    args.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        string out, err;
        if (!Expand(raw[i], (cmd->textMask >> i) & 1, out, err)) return err;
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
    if (g_run.vars.count("out")) g_out = fopen(g_run.vars["out"].c_str(), "w");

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

    size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        string line = text.substr(pos, nl == string::npos ? string::npos : nl - pos);
        pos = nl == string::npos ? text.size() : nl + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t") == string::npos) continue;

        const Command *cmd;
        Args args;
        string err = ParseLine(line, cmd, args);
        if (!err.empty()) FailAndExit(lineNo, "a valid step", err);
        currentLine = lineNo;
        Say("%d: %s\n", lineNo, line.c_str());
        if (!cmd->run(args)) FailAndExit(lineNo, g_run.expected, g_run.seen);
    }

    if (ChildRunning()) TerminateProcess(g_run.pi.hProcess, 255);
    Say("PASS %s\n", script.c_str());
    Finish(0);
}
