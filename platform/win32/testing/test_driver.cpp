// SPDX-License-Identifier: MIT
// The test driver on Win32: clicks and keys as the messages the system makes of them, pixels read
// back from the window's DC, message boxes found by their class.
#include "../../test_driver.h"

#include "testing.h"

namespace korvane::test_driver {

namespace {
std::map<WinUINT_PTR, std::function<void()>>& later_calls()
{
    static std::map<WinUINT_PTR, std::function<void()>> calls;
    return calls;
}
void CALLBACK run_later(HWND, WinUINT, WinUINT_PTR id, WinDWORD)
{
    KillTimer(nullptr, id);
    auto it = later_calls().find(id);
    if (it == later_calls().end()) return;
    std::function<void()> fn = std::move(it->second);
    later_calls().erase(it);
    fn();
}

HWND hwnd_of(Wnd* wnd) { return wnd ? wnd->GetNative()->hwnd : nullptr; }

void post_key(HWND target, Key key)
{
    if (!target) return;
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
}

HWND modal_window()
{
    HWND active = GetActiveWindow();
    return active && IsWindowVisible(active) ? active : nullptr;
}

// The characters of a control's text, as shown, that the font it draws with (WM_GETFONT) has no
// glyph for, as UTF-8. With `access_keys`, "&x" shows x and "&&" one '&'.
std::string missing_glyphs(const wchar_t* text, HGDIOBJ font, bool access_keys)
{
    std::wstring shown;
    for (const wchar_t* c = text; *c; ++c) {
        if (access_keys && *c == L'&' && c[1]) ++c;
        if (*c >= 0x20) shown += *c;
    }
    WinDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    std::vector<WinWORD> glyphs(shown.size() + 1, 0xFFFF);
    GetGlyphIndicesW(dc, shown.c_str(), static_cast<int>(shown.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    std::wstring missing;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (glyphs[i] == 0xFFFF) missing += shown[i];
    }
    return platform::narrow(missing.c_str());
}

std::string missing_glyphs(HWND item, bool access_keys)
{
    wchar_t text[1024] = {};
    GetWindowTextW(item, text, 1024);
    return missing_glyphs(text, reinterpret_cast<HGDIOBJ>(SendMessageW(item, WM_GETFONT, 0, 0)), access_keys);
}

// Whether a static control's text, wrapped as the control wraps it in the font it draws with, fits
// in the control's client area.
bool text_fits(HWND item, const wchar_t* text)
{
    RECT client{};
    GetClientRect(item, &client);
    RECT needed{0, 0, client.right, 0};
    WinDC dc = GetDC(item);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(item, WM_GETFONT, 0, 0)));
    DrawTextW(dc, text, -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(item, dc);
    return needed.right <= client.right && needed.bottom <= client.bottom;
}
}  // namespace

void Start(int*, char**) {}
void Finish() {}

void Pump(int milliseconds)
{
    const WinDWORD end = GetTickCount() + static_cast<WinDWORD>(milliseconds);
    MSG msg;
    do {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
            if (root && IsDialogMessageW(root, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    } while (static_cast<int>(end - GetTickCount()) > 0);
}

void Later(int milliseconds, std::function<void()> fn)
{
    const WinUINT_PTR id = SetTimer(nullptr, 0, static_cast<WinUINT>(milliseconds), &run_later);
    later_calls()[id] = std::move(fn);
}

bool PumpUntil(const std::function<bool()>& done, int milliseconds)
{
    const WinDWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= static_cast<WinDWORD>(milliseconds)) return false;
        Pump(1);
    }
    return true;
}

bool WaitUntilShown(Wnd* window)
{
    HWND hwnd = hwnd_of(window);
    for (int waited = 0; hwnd && waited < 5000; waited += 10) {
        if (IsWindowVisible(hwnd)) {
            UpdateWindow(hwnd);  // its first paint done, as a user first sees it
            return true;
        }
        Pump(10);
    }
    return false;
}

void Click(Wnd* dialog, int id)
{
    if (HWND item = GetDlgItem(hwnd_of(dialog), id)) SendMessageW(item, BM_CLICK, 0, 0);
}

void RightClick(Wnd* dialog, Point at)
{
    HWND root = hwnd_of(dialog);
    if (!root) return;
    // The window the system would give the click: the control under the point, unless it lets
    // clicks through (a static control answers HTTRANSPARENT), then the dialog itself.
    POINT client{at.x, at.y};
    HWND target = ChildWindowFromPointEx(root, client, CWP_SKIPINVISIBLE);
    POINT screen = client;
    ClientToScreen(root, &screen);
    if (!target || SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y)) == HTTRANSPARENT)
        target = root;
    POINT local = screen;
    ScreenToClient(target, &local);
    const WinLPARAM where = MAKELPARAM(local.x, local.y);
    SendMessageW(target, WM_RBUTTONDOWN, MK_RBUTTON, where);
    SendMessageW(target, WM_RBUTTONUP, 0, where);  // the default procedure makes WM_CONTEXTMENU of it
}

bool ChooseFromOpenMenu(unsigned id)
{
    HWND shown = FindWindowW(L"#32768", nullptr);  // the class of popup menu windows
    if (!shown || !IsWindowVisible(shown)) return false;
    auto* menu = reinterpret_cast<HMENU>(SendMessageW(shown, MN_GETHMENU, 0, 0));
    // Keys, as a user would: from no selection each Down selects the next item that is not a
    // separator (grayed ones included), Return chooses it. (An item's access key is no sure way: the
    // system menu under Wine has an "About Wine" of its own.) Without the item, or with id 0, Escape.
    int downs = 0;
    const int count = id && menu ? GetMenuItemCount(menu) : 0;
    for (int i = 0; i < count; ++i) {
        if (!(GetMenuState(menu, i, MF_BYPOSITION) & MF_SEPARATOR)) ++downs;
        if (GetMenuItemID(menu, i) == id) {
            for (int k = 0; k < downs; ++k) post_key(shown, static_cast<Key>(VK_DOWN));
            post_key(shown, kReturn);
            return true;
        }
    }
    post_key(shown, kEscape);
    return true;
}

std::string CharactersWithoutGlyph(Wnd* dialog, int id)
{
    HWND item = GetDlgItem(hwnd_of(dialog), id);
    return item ? missing_glyphs(item, true) : std::string();
}

void PressKey(Wnd* window, Key key)
{
    HWND focus = GetFocus();
    HWND root = hwnd_of(window);
    post_key(focus && (focus == root || IsChild(root, focus)) ? focus : root, key);
    Pump(50);
}

void PressKeyInModalWindow(Key key)
{
    HWND modal = modal_window();
    HWND focus = GetFocus();
    post_key(focus && IsChild(modal, focus) ? focus : modal, key);
}

std::string ModalWindowTitle()
{
    HWND modal = modal_window();
    if (!modal) return {};
    wchar_t title[256] = {};
    GetWindowTextW(modal, title, 256);
    return platform::narrow(title);
}

int FocusedId(Wnd* dialog)
{
    HWND focus = GetFocus();
    HWND root = hwnd_of(dialog);
    while (focus && GetParent(focus) != root) focus = GetParent(focus);  // a combo box's edit field
    return focus ? GetDlgCtrlID(focus) : 0;
}

Rect ControlRect(Wnd* dialog, int id)
{
    HWND item = GetDlgItem(hwnd_of(dialog), id);
    RECT rc{};
    if (!item) return {};
    GetWindowRect(item, &rc);
    MapWindowPoints(nullptr, hwnd_of(dialog), reinterpret_cast<POINT*>(&rc), 2);
    return Rect{rc.left, rc.top, rc.right, rc.bottom};
}

std::string SystemMenuItemText(Wnd* dialog, unsigned id, std::string* missing)
{
    HMENU system = GetSystemMenu(hwnd_of(dialog), FALSE);
    wchar_t text[256] = {};
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_DATA | MIIM_STRING;
    item.dwTypeData = text;
    item.cch = 256;
    if (!system || !GetMenuItemInfoW(system, id, FALSE, &item)) return {};
    // An owner-drawn item is drawn in its face; any other in the system's menu font.
    if (item.fType & MFT_OWNERDRAW) {
        *missing = missing_glyphs(text, reinterpret_cast<const platform::MenuItemFace*>(item.dwItemData)->font, true);
    } else {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
        HFONT font = CreateFontIndirectW(&metrics.lfMenuFont);
        *missing = missing_glyphs(text, font, true);
        DeleteObject(font);
    }
    return platform::narrow(text);
}

int DrawingDpi()
{
    WinDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

std::vector<uint32_t> ClientPixels(Wnd* wnd, int* width, int* height)
{
    HWND hwnd = hwnd_of(wnd);
    RECT rc{};
    if (!hwnd || !GetClientRect(hwnd, &rc) || rc.right <= 0 || rc.bottom <= 0) return {};
    Pump(40);  // the paced repaint included
    UpdateWindow(hwnd);
    const int w = rc.right, h = rc.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    WinDC screen = GetDC(hwnd);
    WinDC memory = CreateCompatibleDC(screen);
    HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY);
    GdiFlush();
    std::vector<uint32_t> pixels(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + w * h);
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    SelectObject(memory, old);
    DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(hwnd, screen);
    *width = w;
    *height = h;
    return pixels;
}

void CatchMessageBoxes(std::vector<MessageBoxRecord>* boxes)
{
    if (!boxes) {
        set_message_box_observer(nullptr);
        return;
    }
    set_message_box_observer([boxes](HWND box) {
        MessageBoxRecord record;
        wchar_t text[1024] = {};
        GetWindowTextW(box, text, 1024);
        record.title = platform::narrow(text);
        HWND first_button = nullptr;
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            wchar_t cls[32] = {};
            GetClassNameW(child, cls, 32);
            const bool visible = IsWindowVisible(child);
            if (lstrcmpiW(cls, L"Button") == 0 && visible) {
                text[0] = L'\0';
                GetWindowTextW(child, text, 1024);
                record.buttons.push_back(platform::narrow(text));
                if (!first_button) first_button = child;
            } else if (lstrcmpiW(cls, L"Static") == 0 && visible) {
                if (GetWindowLongW(child, GWL_STYLE) & SS_ICON) {
                    record.hasIcon = SendMessageW(child, STM_GETICON, 0, 0) != 0;
                } else {
                    text[0] = L'\0';
                    GetWindowTextW(child, text, 1024);
                    if (text[0]) {
                        record.text = platform::narrow(text);
                        record.missingGlyphs = missing_glyphs(child, false);  // a box's text has no access keys
                        record.textFits = text_fits(child, text);
                    }
                }
            }
        }
        boxes->push_back(record);
        PostMessageW(box, WM_COMMAND, first_button ? GetDlgCtrlID(first_button) : IDOK, 0);
    });
}

}  // namespace korvane::test_driver
