// SPDX-License-Identifier: MIT
// Window objects of our dialog platform: message maps, windows, dialogs, data exchange, the system
// menu, the paint device context and the application object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform_types.h"
#include "resources.h"

class CmdTarget;
class Wnd;
class Dialog;
class Menu;
class PaintDC;
// The backend's own parts of the objects, defined by the backend (platform/qt, platform/win32).
namespace korvane::platform {
struct WndNative;
struct DialogState;
struct PaintNative;
struct Backend;
}

// ---------------------------------------------------------------------------------------------
// Message maps: a table from (message, notification, control id range) to a handler, chained to the
// base class's table. Entries hold a small thunk that casts the target back to the class that wrote
// the entry and calls the member function with the message's parameters unpacked.

using MessageThunk = LRESULT (*)(CmdTarget* target, WPARAM wParam, LPARAM lParam);

struct MessageMapEntry {
    UINT nMessage;  // 0 ends the table
    UINT nCode;     // WM_COMMAND: the notification code (BN_CLICKED...); otherwise 0
    UINT nID;       // WM_COMMAND: first control/command id; otherwise 0
    UINT nLastID;   // WM_COMMAND: last id of the range
    MessageThunk pfn;
};

struct MessageMap {
    const MessageMap* (*pfnGetBaseMap)();  // nullptr at the root
    const MessageMapEntry* lpEntries;
};

// The base of everything that has a message map (windows and the application).
class CmdTarget {
public:
    virtual ~CmdTarget() = default;
    // Looks the message up in this object's map chain; runs the handler and stores its result when found.
    bool DispatchMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);

protected:
    static const MessageMap* GetThisMessageMap();
    virtual const MessageMap* GetMessageMap() const;
};

// Put inside the class body. Leaves the access at protected, as the framework does.
#define DECLARE_MESSAGE_MAP()                                                                                          \
protected:                                                                                                             \
    static const ::MessageMap* GetThisMessageMap();                                                                    \
    const ::MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                                         \
    const ::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); }                                \
    const ::MessageMap* theClass::GetThisMessageMap()                                                                  \
    {                                                                                                                  \
        using ThisClass [[maybe_unused]] = theClass;                                                                   \
        using TheBaseClass = baseClass;                                                                                \
        static const ::MessageMapEntry kEntries[] = {

#define END_MESSAGE_MAP()                                                                                              \
    {                                                                                                                  \
        0, 0, 0, 0, nullptr                                                                                            \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const ::MessageMap kMap = {&TheBaseClass::GetThisMessageMap, kEntries};                                     \
    return &kMap;                                                                                                      \
    }

// void OnSysCommand(UINT nID, LPARAM lParam)
#define ON_WM_SYSCOMMAND()                                                                                             \
    {WM_SYSCOMMAND, 0, 0, 0, [](::CmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                                       \
         static_cast<ThisClass*>(t)->OnSysCommand(static_cast<UINT>(w), l);                                            \
         return 0;                                                                                                     \
     }},
// void OnPaint()
#define ON_WM_PAINT()                                                                                                  \
    {WM_PAINT, 0, 0, 0, [](::CmdTarget* t, WPARAM, LPARAM) -> LRESULT {                                                \
         static_cast<ThisClass*>(t)->OnPaint();                                                                        \
         return 0;                                                                                                     \
     }},
// HCURSOR OnQueryDragIcon()
#define ON_WM_QUERYDRAGICON()                                                                                          \
    {WM_QUERYDRAGICON, 0, 0, 0, [](::CmdTarget* t, WPARAM, LPARAM) -> LRESULT {                                        \
         return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(t)->OnQueryDragIcon());                              \
     }},
// void OnTimer(UINT_PTR nIDEvent)
#define ON_WM_TIMER()                                                                                                  \
    {WM_TIMER, 0, 0, 0, [](::CmdTarget* t, WPARAM w, LPARAM) -> LRESULT {                                              \
         static_cast<ThisClass*>(t)->OnTimer(static_cast<UINT_PTR>(w));                                                \
         return 0;                                                                                                     \
     }},
// void memberFxn()
#define ON_COMMAND(id, memberFxn)                                                                                      \
    {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id), [](::CmdTarget* t, WPARAM, LPARAM) -> LRESULT {      \
         (static_cast<ThisClass*>(t)->*(memberFxn))();                                                                 \
         return 0;                                                                                                     \
     }},
#define ON_CONTROL(code, id, memberFxn)                                                                                \
    {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id),                                \
        [](::CmdTarget* t, WPARAM, LPARAM) -> LRESULT {                                                                \
            (static_cast<ThisClass*>(t)->*(memberFxn))();                                                              \
            return 0;                                                                                                  \
        }},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)

// ---------------------------------------------------------------------------------------------
// A window object. It may be attached to a widget: a dialog's own window, or a control of a dialog's
// template that the object took over. Messages reach the object's message map first; what the map
// does not handle gets the default handling of DefWindowProc.
class Wnd : public CmdTarget {
public:
    Wnd();
    ~Wnd() override;
    Wnd(const Wnd&) = delete;
    Wnd& operator=(const Wnd&) = delete;

    BOOL HasWindow() const;    // attached to a window: a dialog's own or a control's
    int GetDlgCtrlID() const;  // the template id of the control, 0 for a dialog
    Wnd* GetParent() const;

    void Invalidate(BOOL bErase = TRUE);   // schedules one repaint; several merge, one a display frame at most
    void GetClientRect(Rect* rect) const;  // {0, 0, width, height} of the client area
    BOOL IsIconic() const;                 // the window (or its top-level window) is minimised
    BOOL IsWindowVisible() const;
    BOOL IsWindowEnabled() const;
    void GetWindowText(String& text) const;

    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

    // Window timers. Precise timers with the period asked; a tick that falls due while the timer's
    // handler runs (or while the thread is busy) arrives once afterwards, never as a backlog. Setting an
    // existing id restarts it with the new period. Returns the id, or 0 without a window or with a
    // callback (only message delivery is supported).
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer);
    BOOL KillTimer(UINT_PTR nIDEvent);

    void SetIcon(HICON hIcon, BOOL bBigIcon);
    HICON GetIcon(BOOL bBigIcon) const;
    Menu* GetSystemMenu(BOOL bRevert);  // the dialog's own system menu; nullptr for controls
    int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK);

    Wnd* GetDlgItem(int id) const;              // the window object of a control of this dialog
    BOOL SubclassDlgItem(int id, Wnd* parent);  // take over an existing control of parent's template
    UINT IsDlgButtonChecked(int id) const;
    void CheckDlgButton(int id, UINT check);

    // Default system-command handling: close -> WM_CLOSE (a dialog then ends as Cancel), move -> a move
    // of the window by the window manager, minimise/maximise/restore, keymenu -> the system menu.
    void OnSysCommand(UINT nID, LPARAM lParam);

protected:
    virtual void OnPaint();                   // default painting (the widget's own)
    virtual void OnTimer(UINT_PTR nIDEvent);  // default timer handling: nothing
    virtual LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override;

public:
    // The backend's part of this object.
    korvane::platform::WndNative* GetNative() const { return m_pNative.get(); }

private:
    friend struct korvane::platform::Backend;
    std::unique_ptr<korvane::platform::WndNative> m_pNative;
    HICON m_hBigIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
};

// A static control. A derived class that maps WM_PAINT paints the control's client area itself (the
// sunken edge stays the platform's).
class StaticControl : public Wnd {
public:
    StaticControl() = default;
    ~StaticControl() override = default;

protected:
    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override;
};

class DataExchange {
public:
    BOOL m_bSaveAndValidate = FALSE;  // TRUE: controls -> variables
    Dialog* m_pDlgWnd = nullptr;
};

// The first exchange makes `control` take over the dialog's control `id`; later exchanges do nothing.
void DDX_Control(DataExchange* pDX, int id, Wnd& control);
// Toward the control: sets the check state (0 clear, 1 set, 2 indeterminate); toward the variable:
// reads it.
void DDX_Check(DataExchange* pDX, int id, int& value);

// A dialog built from a numbered template.
//
// Keyboard, as the original platform's dialogs: Escape and the close box end with IDCANCEL (through
// WM_COMMAND IDCANCEL -> OnCancel); Enter clicks the push button that has the focus and otherwise
// sends WM_COMMAND with the default id (IDOK, or the template's default push button) -> OnOK, which
// runs UpdateData(TRUE) first. Alt+Space and a right click on the
// dialog's empty area open the dialog's own system menu; Alt+F4 sends SC_CLOSE.
class Dialog : public Wnd {
public:
    explicit Dialog(UINT nIDTemplate, Wnd* pParentWnd = nullptr);
    ~Dialog() override;

    // Builds the window from the template, runs OnInitDialog, shows the window and runs a nested event
    // loop until EndDialog. Returns the result given to EndDialog, or -1 when the window cannot be built.
    virtual INT_PTR DoModal();
    // Builds the window and runs OnInitDialog without a modal loop (modeless; tests use it). Shows the
    // window when the template has WS_VISIBLE.
    BOOL Create(Wnd* pParentWnd = nullptr);
    BOOL DestroyWindow();

    virtual BOOL OnInitDialog();                     // default: UpdateData(FALSE), TRUE
    virtual void DoDataExchange(DataExchange* pDX);  // default: nothing
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    virtual void OnOK();      // UpdateData(TRUE), then EndDialog(IDOK)
    virtual void OnCancel();  // EndDialog(IDCANCEL)
    void EndDialog(int nResult);
    void OnSysCommand(UINT nID, LPARAM lParam) { Wnd::OnSysCommand(nID, lParam); }

    UINT GetTemplateId() const { return m_nIDTemplate; }
    bool IsModalRunning() const;  // inside DoModal's loop
    Rect GetBaseUnits() const;    // {0, 0, base_x, base_y} of the dialog font, after Create

protected:
    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override;
    LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    friend class Wnd;
    friend struct korvane::platform::Backend;
    bool BuildWindow(Wnd* parent);
    void DestroyBuiltWindow();

    UINT m_nIDTemplate;
    Wnd* m_pParentWndForCreate;
    std::unique_ptr<korvane::platform::DialogState> m_state;
    std::unique_ptr<Menu> m_pSysMenu;
    int m_nModalResult = -1;
    bool m_bEnded = false;
};

// A menu: the dialog's system menu. Items are kept as data and handed to the window's own menu.
class Menu {
public:
    struct Item {
        UINT flags;
        UINT_PTR id;
        std::string text;  // UTF-8; '&' marks the access key, "&&" is a literal '&', '\t' starts the key hint
    };

    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, const char* lpszNewItem = nullptr);
    int GetMenuItemCount() const { return static_cast<int>(m_items.size()); }
    UINT GetMenuItemID(int nPos) const;                                   // 0 for a separator, (UINT)-1 out of range
    int GetMenuString(UINT nIDItem, String& rString, UINT nFlags) const;  // MF_BYPOSITION / MF_BYCOMMAND
    const std::vector<Item>& Items() const { return m_items; }
    void Reset(std::vector<Item> items) { m_items = std::move(items); }

private:
    std::vector<Item> m_items;
};

// The access key of a menu or button text: the character after a single '&' (upper-cased ASCII), or 0.
char AccessKeyOf(const char* text);

// A paint device context with the original platform's pixel rules: default pen solid black 1 px,
// white brush; Rectangle(l, t, r, b) outlines columns l and r-1 and rows t and b-1 and fills the
// inside white; LineTo draws from the current position and leaves out its end point; sloped lines
// use the platform's own integer line algorithm (Bresenham with its tie rule), so the pixels are the
// same as on the original platform.
//
// On a window it draws onto the window inside a paint message. It may also draw into a target that
// a backend opened outside any window (a QImage on Qt, a memory DC on Win32: the backend's
// open_paint_target, in its testing library), which it then owns.
class PaintDC {
public:
    explicit PaintDC(Wnd* pWnd);
    explicit PaintDC(korvane::platform::PaintNative* target);
    ~PaintDC();  // ends painting
    PaintDC(const PaintDC&) = delete;
    PaintDC& operator=(const PaintDC&) = delete;

    BOOL Rectangle(int left, int top, int right, int bottom);
    void MoveTo(int x, int y);
    BOOL LineTo(int x, int y);
    BOOL DrawIcon(int x, int y, HICON hIcon);
    Point GetCurrentPosition() const { return m_pos; }
    HDC GetSafeHdc() const { return m_hDC; }
    Wnd* GetWindow() const { return m_pWnd; }

    korvane::platform::PaintNative* GetNative() const { return m_pNative.get(); }

private:
    friend struct korvane::platform::Backend;
    Wnd* m_pWnd = nullptr;
    HDC m_hDC = nullptr;
    Point m_pos;
    std::unique_ptr<korvane::platform::PaintNative> m_pNative;
};

// The application object. The program defines one static instance of a derived class; its constructor
// registers it and PlatformMain runs it.
class WinApp : public CmdTarget {
public:
    explicit WinApp(const char* lpszAppName = nullptr);
    ~WinApp() override;

    virtual BOOL InitInstance();  // default: TRUE (PlatformMain then runs an event loop)
    virtual int ExitInstance();   // default: 0, the process's exit code

    HICON LoadIcon(UINT nIDResource) const;                   // the registered icon, nullptr when missing
    void AfxEnableControlContainer(void* manager = nullptr);  // no embedded controls here: nothing to do
    BOOL Enable3dControls();                                  // the system draws the controls: TRUE
    void OnHelp();                                            // the help command: there is no help

    Wnd* m_pMainWnd = nullptr;           // cleared when the window object it points at is destroyed
    const char* m_pszAppName = nullptr;  // given name, else the executable's file name without extension

protected:
    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override;

private:
    std::string m_appName;
    friend int PlatformMain(int, char**);
};

WinApp* AfxGetApp();
Wnd* AfxGetMainWnd();
const char* AfxGetAppName();

// The layer's entry routine: starts the backend, runs InitInstance of the registered application
// object, and returns when it returns FALSE (with TRUE it runs the backend's event loop first).
// Returns ExitInstance's code. The library `platform_main` supplies a main() that calls it.
int PlatformMain(int argc, char** argv);
