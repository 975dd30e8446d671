// SPDX-License-Identifier: MIT
// The backend-neutral part of the window objects: message maps and their dispatch, data exchange,
// menus as data, and the application object.
#include "../platform.h"
#include "backend.h"

// ---------------------------------------------------------------------------------------------
// Message maps

const MessageMap* CmdTarget::GetThisMessageMap()
{
    // An entry with message 0 ends a table; DispatchMessage stops there, so each table needs one.
    static const MessageMapEntry kEntries[] = {{0, 0, 0, 0, nullptr}};
    // The null base getter ends the walk up the maps. Static storage keeps the returned pointer
    // valid.
    static const MessageMap kMap = {nullptr, kEntries};
    return &kMap;
}
const MessageMap* CmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Walks from this object's map towards the base maps and runs the first entry that fits, so a
// derived class's entry hides a base's for the same message. *result is written only when a
// handler ran; on false the caller's value stays.
bool CmdTarget::DispatchMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const UINT code = msg == WM_COMMAND ? HIWORD(wParam) : 0;
    const UINT id = msg == WM_COMMAND ? LOWORD(wParam) : 0;
    for (const MessageMap* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const MessageMapEntry* e = map->lpEntries; e->nMessage != 0; ++e) {
            if (e->nMessage != msg) continue;
            // Only commands are matched on code and id range, both ends included: wParam
            // 0x00010005 is code 1, id 5. Other messages match on the number alone.
            if (msg == WM_COMMAND && (e->nCode != code || id < e->nID || id > e->nLastID)) continue;
            LRESULT r = e->pfn(this, wParam, lParam);
            if (result) *result = r;
            return true;
        }
    }
    return false;
}

const MessageMap* Wnd::GetThisMessageMap()
{
    static const MessageMapEntry kEntries[] = {{0, 0, 0, 0, nullptr}};
    static const MessageMap kMap = {&CmdTarget::GetThisMessageMap, kEntries};
    return &kMap;
}
const MessageMap* Wnd::GetMessageMap() const { return GetThisMessageMap(); }

void Wnd::GetClientRect(Rect* rect) const
{
    if (rect) *rect = korvane::platform::NativeClientRect(*this);
}

const MessageMap* StaticControl::GetThisMessageMap()
{
    static const MessageMapEntry kEntries[] = {{0, 0, 0, 0, nullptr}};
    static const MessageMap kMap = {&Wnd::GetThisMessageMap, kEntries};
    return &kMap;
}
const MessageMap* StaticControl::GetMessageMap() const { return GetThisMessageMap(); }

const MessageMap* Dialog::GetThisMessageMap()
{
    static const MessageMapEntry kEntries[] = {{WM_COMMAND, BN_CLICKED, IDOK, IDOK,
                                                   [](CmdTarget* t, WPARAM, LPARAM) -> LRESULT {
                                                       // The cast needs the target to be a Dialog, so only
                                                       // the maps of classes derived from Dialog may chain
                                                       // to this one.
                                                       static_cast<Dialog*>(t)->OnOK();
                                                       return 0;
                                                   }},
        {WM_COMMAND, BN_CLICKED, IDCANCEL, IDCANCEL,
            [](CmdTarget* t, WPARAM, LPARAM) -> LRESULT {
                static_cast<Dialog*>(t)->OnCancel();
                return 0;
            }},
        {0, 0, 0, 0, nullptr}};
    static const MessageMap kMap = {&Wnd::GetThisMessageMap, kEntries};
    return &kMap;
}
const MessageMap* Dialog::GetMessageMap() const { return GetThisMessageMap(); }

// Unhandled closing ends the dialog as Cancel; unhandled commands go on to the application.
LRESULT Dialog::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CLOSE:
        // Goes through the message map instead of calling OnCancel(), so a derived dialog's own
        // entry for IDCANCEL takes the close too.
        SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    case WM_COMMAND: {
        // Commands the dialog does not handle go on to the application object.
        LRESULT result = 0;
        // result stays 0 when there is no application object or it has no entry for the command.
        if (WinApp* app = AfxGetApp()) app->DispatchMessage(msg, wParam, lParam, &result);
        return result;
    }
    default:
        return Wnd::DefWindowProc(msg, wParam, lParam);
    }
}

BOOL Dialog::OnInitDialog()
{
    // Moves the program's values into the controls before the window is shown. DoModal() and
    // Create() focus the first tab stop when this returns TRUE.
    UpdateData(FALSE);
    return TRUE;
}

void Dialog::DoDataExchange(DataExchange*) {}

// One DoDataExchange() serves both directions: TRUE reads the controls into the variables, FALSE
// writes the variables to the controls. It fails only while no window is built.
BOOL Dialog::UpdateData(BOOL save)
{
    if (!m_state) return FALSE;
    DataExchange dx;
    dx.m_bSaveAndValidate = save;
    dx.m_pDlgWnd = this;
    DoDataExchange(&dx);
    return TRUE;
}

void Dialog::OnOK()
{
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

// ---------------------------------------------------------------------------------------------
// Data exchange

void DDX_Control(DataExchange* pDX, int id, Wnd& control)
{
    // The exchange runs again on each UpdateData(), in either direction, so a control that already
    // has its window is left alone.
    if (!pDX || !pDX->m_pDlgWnd || control.HasWindow()) return;
    control.SubclassDlgItem(id, pDX->m_pDlgWnd);
}

void DDX_Check(DataExchange* pDX, int id, int& value)
{
    if (!pDX || !pDX->m_pDlgWnd) return;
    if (pDX->m_bSaveAndValidate) {
        value = static_cast<int>(pDX->m_pDlgWnd->IsDlgButtonChecked(id));
    } else {
        pDX->m_pDlgWnd->CheckDlgButton(id, static_cast<UINT>(value));
    }
}

// ---------------------------------------------------------------------------------------------
// Menu

BOOL Menu::AppendMenu(UINT flags, UINT_PTR id, const char* text)
{
    if (flags & MF_SEPARATOR) {
        // Separators carry id 0, so GetMenuItemID() returns 0 for them, and -1 for a position out
        // of range.
        m_items.push_back(Item{flags, 0, ""});
    } else {
        m_items.push_back(Item{flags, id, text ? text : ""});
    }
    return TRUE;
}

UINT Menu::GetMenuItemID(int pos) const
{
    if (pos < 0 || pos >= GetMenuItemCount()) return static_cast<UINT>(-1);
    return static_cast<UINT>(m_items[static_cast<size_t>(pos)].id);
}

int Menu::GetMenuString(UINT item, String& text, UINT flags) const
{
    const Item* found = nullptr;
    if (flags & MF_BYPOSITION) {
        if (item < m_items.size()) found = &m_items[item];
    } else {
        for (const Item& i : m_items) {
            // Skipping separators keeps a search for id 0 from stopping at one.
            if (!(i.flags & MF_SEPARATOR) && i.id == item) {
                found = &i;
                break;
            }
        }
    }
    // With no match the caller's text is emptied and the result is 0, the same as for an item
    // without text.
    text = found ? found->text.c_str() : "";
    return found ? static_cast<int>(found->text.size()) : 0;
}

char AccessKeyOf(const char* text)
{
    if (!text) return 0;
    for (const char* p = text; *p; ++p) {
        if (*p != '&') continue;
        // A doubled & is a literal one: "A&&B" has no key, while "A&&&b" gives 'B'.
        if (p[1] == '&') {
            ++p;
            continue;
        }
        char c = p[1];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // A lone & at the end yields the terminator, which equals the value for no key.
        return c;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Application

namespace {
WinApp* g_app = nullptr;
}  // namespace

WinApp::WinApp(const char* name)
{
    if (name) {
        m_appName = name;
        // Points into m_appName, so it is valid only while that string is unchanged.
        m_pszAppName = m_appName.c_str();
    }
    // The first application object built is the one AfxGetApp() returns; later ones do not replace
    // it, and the destructor clears the pointer only for that one.
    if (!g_app) g_app = this;
}

WinApp::~WinApp()
{
    if (g_app == this) g_app = nullptr;
}

const MessageMap* WinApp::GetThisMessageMap()
{
    static const MessageMapEntry kEntries[] = {{0, 0, 0, 0, nullptr}};
    static const MessageMap kMap = {&CmdTarget::GetThisMessageMap, kEntries};
    return &kMap;
}
const MessageMap* WinApp::GetMessageMap() const { return GetThisMessageMap(); }

BOOL WinApp::InitInstance() { return TRUE; }
int WinApp::ExitInstance() { return 0; }
HICON WinApp::LoadIcon(UINT id) const { return FindIcon(static_cast<int>(id)); }
void WinApp::AfxEnableControlContainer(void*) {}
BOOL WinApp::Enable3dControls() { return TRUE; }
void WinApp::OnHelp() {}

WinApp* AfxGetApp() { return g_app; }
Wnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }
const char* AfxGetAppName()
{
    if (g_app && g_app->m_pszAppName) return g_app->m_pszAppName;
    return korvane::platform::ExecutableBaseName();
}
