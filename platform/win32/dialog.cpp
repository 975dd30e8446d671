// SPDX-License-Identifier: MIT
// Dialogs from the executable's dialog resources: the system's dialog manager builds the window
// (dialog units, the keyboard rules, the tab order), our dialog procedure routes its messages to the
// object's map, and the modal run is our own loop so that the owner is disabled the framework's way.
#include "win32.h"

#include <algorithm>
#include <cwctype>

#include "system_calls.h"

using korvane::platform::Backend;
using korvane::platform::DialogState;
using korvane::platform::WndNative;

namespace {

using korvane::platform::MenuItemFace;

// The faces of a window's owner-drawn menu items, deleted with the window.
std::map<HWND, std::vector<std::unique_ptr<MenuItemFace>>>& menu_item_faces()
{
    static std::map<HWND, std::vector<std::unique_ptr<MenuItemFace>>> faces;
    return faces;
}

// The system draws a menu item's text in its menu font; where that font lacks the text's glyphs (a
// plain Wine prefix, whose menu font is a Latin face), the item is drawn by the dialog instead, in a
// face that has them, by the same check and list as the dialogs' and message boxes' fonts. The item
// keeps its text: the system's menu string for whoever reads the menu, and the access key through
// WM_MENUCHAR.
void append_menu_text(HWND hwnd, HMENU system, UINT flags, UINT_PTR id, const std::wstring& text)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    HFONT font = nullptr;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        HFONT menu_font = CreateFontIndirectW(&metrics.lfMenuFont);
        font = korvane::platform::font_showing_text(menu_font, text, "menu");
        DeleteObject(menu_font);
    }
    if (!font) {
        AppendMenuW(system, flags, id, text.c_str());
        return;
    }
    auto& faces = menu_item_faces()[hwnd];
    faces.push_back(std::make_unique<MenuItemFace>(MenuItemFace{text, font}));
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING | MIIM_DATA | MIIM_STATE;
    item.fType = MFT_OWNERDRAW;
    item.fState = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
    item.wID = static_cast<WinUINT>(id);
    item.dwItemData = reinterpret_cast<ULONG_PTR>(faces.back().get());
    item.dwTypeData = const_cast<wchar_t*>(text.c_str());
    InsertMenuItemW(system, GetMenuItemCount(system), TRUE, &item);
}

// Appends the items a program added to the object's system menu to the window's own, once each.
void sync_system_menu(Dialog* dialog, HWND hwnd, size_t* synced)
{
    Menu* menu = dialog->GetSystemMenu(FALSE);
    HMENU system = GetSystemMenu(hwnd, FALSE);
    if (!menu || !system) return;
    const auto& items = menu->Items();
    for (; *synced < items.size(); ++*synced) {
        const Menu::Item& item = items[*synced];
        if (item.flags & MF_SEPARATOR) {
            AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
        } else {
            append_menu_text(hwnd, system, item.flags, item.id, korvane::platform::widen(item.text.c_str()));
        }
    }
}

// An owner-drawn item of ours (its data is its face), or nullptr.
const MenuItemFace* face_of(HWND hwnd, ULONG_PTR data)
{
    for (const auto& face : menu_item_faces()[hwnd]) {
        if (reinterpret_cast<ULONG_PTR>(face.get()) == data) return face.get();
    }
    return nullptr;
}

// The item's size: its text in its face, after the room the system leaves for a check mark, and no
// lower than the system's menu items.
void measure_menu_item(HWND hwnd, MEASUREITEMSTRUCT* measure, const MenuItemFace& face)
{
    WinDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, face.font);
    RECT needed{};
    DrawTextW(dc, face.text.c_str(), -1, &needed, DT_SINGLELINE | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    const int check = korvane::platform::system_metric(SM_CXMENUCHECK);
    measure->itemWidth = static_cast<WinUINT>(needed.right + 2 * check);
    measure->itemHeight =
        static_cast<WinUINT>(std::max<int>(needed.bottom + 4, korvane::platform::system_metric(SM_CYMENUSIZE)));
}

// Drawn as the system draws a text item: the highlight while it is chosen, grey while disabled, the
// access key underlined unless the system hides access keys until Alt is pressed.
void draw_menu_item(const DRAWITEMSTRUCT* draw, const MenuItemFace& face)
{
    const bool selected = draw->itemState & ODS_SELECTED;
    FillRect(draw->hDC, &draw->rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
    SetBkMode(draw->hDC, TRANSPARENT);
    SetTextColor(draw->hDC, GetSysColor(draw->itemState & ODS_GRAYED ? COLOR_GRAYTEXT
                                        : selected                   ? COLOR_HIGHLIGHTTEXT
                                                                     : COLOR_MENUTEXT));
    HGDIOBJ old = SelectObject(draw->hDC, face.font);
    RECT text = draw->rcItem;
    text.left += korvane::platform::system_metric(SM_CXMENUCHECK) + 4;
    DrawTextW(draw->hDC, face.text.c_str(), -1, &text,
        DT_SINGLELINE | DT_VCENTER | (draw->itemState & ODS_NOACCEL ? DT_HIDEPREFIX : 0));
    SelectObject(draw->hDC, old);
}

// A key pressed while the menu is open: the owner-drawn item whose access key it is, chosen.
WinLRESULT choose_by_access_key(HWND hwnd, wchar_t key, HMENU menu)
{
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_DATA;
        if (!GetMenuItemInfoW(menu, static_cast<WinUINT>(i), TRUE, &item)) continue;
        const MenuItemFace* face = face_of(hwnd, item.dwItemData);
        const size_t amp = face ? face->text.find(L'&') : std::wstring::npos;
        if (amp != std::wstring::npos && amp + 1 < face->text.size() &&
            std::towupper(face->text[amp + 1]) == std::towupper(key))
            return MAKELRESULT(i, MNC_EXECUTE);
    }
    return MAKELRESULT(0, MNC_IGNORE);
}

// A right click on the dialog's empty area (no control under it, not even a static one) opens the
// system menu there; its command then arrives as WM_SYSCOMMAND, as from Alt+Space. False for a
// click on a control, which the default procedure passes up to the dialog, and for the keyboard's
// context key (Alt+Space is its way to the menu).
bool track_system_menu_on_empty_area(HWND hwnd, WinWPARAM wparam, WinLPARAM lparam)
{
    const POINT at{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
    if (reinterpret_cast<HWND>(wparam) != hwnd || (at.x == -1 && at.y == -1)) return false;
    POINT client = at;
    ScreenToClient(hwnd, &client);
    RECT area{};
    GetClientRect(hwnd, &area);
    if (!PtInRect(&area, client) || ChildWindowFromPointEx(hwnd, client, CWP_SKIPINVISIBLE) != hwnd) return false;
    HMENU system = GetSystemMenu(hwnd, FALSE);
    if (!system) return false;
    const int command = TrackPopupMenu(system, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr);
    if (command) SendMessageW(hwnd, WM_SYSCOMMAND, static_cast<WinWPARAM>(command), lparam);
    return true;
}

std::map<HWND, size_t>& synced_menus()
{
    static std::map<HWND, size_t> synced;
    return synced;
}

}  // namespace

WinINT_PTR CALLBACK Backend::dialog_proc(HWND hwnd, WinUINT msg, WinWPARAM wparam, WinLPARAM lparam)
{
    if (msg == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<Dialog*>(lparam);
        attach(dialog, hwnd, nullptr);
        if (GetWindowLongW(hwnd, GWL_STYLE) & WS_SYSMENU) dialog->m_pSysMenu = std::make_unique<Menu>();
        const BOOL focus = dialog->OnInitDialog();
        if (IsWindow(hwnd)) sync_system_menu(dialog, hwnd, &synced_menus()[hwnd]);
        return focus;
    }
    auto* dialog = dynamic_cast<Dialog*>(korvane::platform::from_handle(hwnd));
    if (!dialog) return FALSE;
    WndNative& n = *dialog->GetNative();
    if (n.default_for == msg && msg != 0) {
        n.default_for = 0;  // Wnd::DefWindowProc asked the default dialog procedure: leave it to it
        return FALSE;
    }
    switch (msg) {
    case WM_NCDESTROY:
        synced_menus().erase(hwnd);
        for (const auto& face : menu_item_faces()[hwnd]) DeleteObject(face->font);
        menu_item_faces().erase(hwnd);
        detach(dialog);
        return FALSE;
    case WM_INITMENU:
        sync_system_menu(dialog, hwnd, &synced_menus()[hwnd]);
        break;
    case WM_MEASUREITEM: {
        auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
        const MenuItemFace* face = measure->CtlType == ODT_MENU ? face_of(hwnd, measure->itemData) : nullptr;
        if (!face) break;
        measure_menu_item(hwnd, measure, *face);
        return TRUE;
    }
    case WM_DRAWITEM: {
        const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
        const MenuItemFace* face = draw->CtlType == ODT_MENU ? face_of(hwnd, draw->itemData) : nullptr;
        if (!face) break;
        draw_menu_item(draw, *face);
        return TRUE;
    }
    case WM_MENUCHAR:
        if (!menu_item_faces()[hwnd].empty()) {
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT,
                choose_by_access_key(hwnd, static_cast<wchar_t>(LOWORD(wparam)), reinterpret_cast<HMENU>(lparam)));
            return TRUE;
        }
        break;
    default:
        break;
    }
    LRESULT result = 0;
    if (deliver(dialog, msg, wparam, lparam, &result)) {
        if (msg == WM_QUERYDRAGICON)
            return reinterpret_cast<INT_PTR>(korvane::platform::system_icon(reinterpret_cast<HICON>(result), 32));
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
    switch (msg) {
    case WM_CLOSE:
    case WM_COMMAND:
        dialog->DefWindowProc(msg, wparam, lparam);  // Dialog's: close as Cancel, commands to the app
        return TRUE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(korvane::platform::system_icon(dialog->GetIcon(TRUE), 32));
    case WM_CONTEXTMENU:
        return track_system_menu_on_empty_area(hwnd, wparam, lparam) ? TRUE : FALSE;
    default:
        return FALSE;
    }
}

Dialog::Dialog(UINT template_id, Wnd* parent) : m_nIDTemplate(template_id), m_pParentWndForCreate(parent) {}

Dialog::~Dialog() { DestroyBuiltWindow(); }

Rect Dialog::GetBaseUnits() const
{
    RECT rc{0, 0, 4, 8};
    if (!GetNative()->hwnd || !MapDialogRect(GetNative()->hwnd, &rc)) return Rect{};
    return Rect{0, 0, rc.right, rc.bottom};
}

bool Dialog::IsModalRunning() const { return m_state && m_state->modal && !m_state->ended; }

bool Dialog::BuildWindow(Wnd* parent)
{
    if (GetNative()->hwnd) return false;
    HWND owner = nullptr;
    if (parent && parent->GetNative()->hwnd)
        owner = GetAncestor(parent->GetNative()->hwnd, GA_ROOT);
    else if (Wnd* main = AfxGetMainWnd(); main && main != this && main->GetNative()->hwnd)
        owner = GetAncestor(main->GetNative()->hwnd, GA_ROOT);
    m_state = std::make_unique<DialogState>();
    m_bEnded = false;
    HINSTANCE module = GetModuleHandleW(nullptr);
    const WinLPARAM param = reinterpret_cast<WinLPARAM>(this);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(m_nIDTemplate), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const std::vector<uint8_t> refonted = korvane::platform::dialog_template_with_present_font(
        loaded ? LockResource(loaded) : nullptr, found ? SizeofResource(module, found) : 0);
    HWND hwnd = refonted.empty()
                    ? CreateDialogParamW(module, MAKEINTRESOURCEW(m_nIDTemplate), owner, &Backend::dialog_proc, param)
                    : CreateDialogIndirectParamW(module, reinterpret_cast<const DLGTEMPLATE*>(refonted.data()), owner,
                          &Backend::dialog_proc, param);
    if (!hwnd) {
        m_state.reset();
        return false;
    }
    return true;
}

void Dialog::DestroyBuiltWindow()
{
    HWND hwnd = GetNative()->hwnd;
    if (m_state) {
        for (auto& [id, item] : m_state->default_items) item->GetNative()->hwnd = nullptr;
    }
    if (hwnd) ::DestroyWindow(hwnd);  // WM_NCDESTROY detaches the object
    Backend::detach(this);
    m_pSysMenu.reset();
    m_state.reset();
}

INT_PTR Dialog::DoModal()
{
    Wnd* parent = m_pParentWndForCreate;
    if (!BuildWindow(parent)) return -1;
    HWND hwnd = GetNative()->hwnd;
    HWND owner = hwnd ? GetWindow(hwnd, GW_OWNER) : nullptr;
    if (m_state && !m_state->ended && hwnd) {
        m_state->modal = true;
        const bool owner_enabled = owner && ::IsWindowEnabled(owner);
        if (owner_enabled) ::EnableWindow(owner, FALSE);
        ShowWindow(hwnd, SW_SHOW);
        MSG msg;
        bool quit = false;
        while (m_state && !m_state->ended) {
            const int got = GetMessageW(&msg, nullptr, 0, 0);
            if (got <= 0) {
                quit = got == 0;
                break;
            }
            if (!IsDialogMessageW(hwnd, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        // The owner is enabled before the dialog goes, so that the system activates it again.
        if (owner_enabled) ::EnableWindow(owner, TRUE);
        if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
    }
    const int result = m_state ? m_state->result : -1;
    DestroyBuiltWindow();
    return result;
}

BOOL Dialog::Create(Wnd* parent)
{
    if (!BuildWindow(parent ? parent : m_pParentWndForCreate)) return FALSE;
    return GetNative()->hwnd ? TRUE : FALSE;
}

BOOL Dialog::DestroyWindow()
{
    if (!GetNative()->hwnd && !m_state) return FALSE;
    DestroyBuiltWindow();
    return TRUE;
}

void Dialog::EndDialog(int result)
{
    m_nModalResult = result;
    m_bEnded = true;
    if (!m_state) return;
    m_state->result = result;
    m_state->ended = true;
    if (HWND hwnd = GetNative()->hwnd) ShowWindow(hwnd, SW_HIDE);
}
