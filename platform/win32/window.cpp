// SPDX-License-Identifier: MIT
// Window objects on Win32 windows: attachment and message routing, invalidation, timers, icons,
// the system menu and the entry routine; message boxes are in message_box.cpp.
#include "win32.h"

#include <mmsystem.h>

#include <algorithm>
#include <utility>

#include "../common/backend.h"

using korvane::platform::Backend;
using korvane::platform::WndNative;

namespace korvane::platform {

// Passing -1 makes the first call count the terminating zero: "ab" gives n = 3, so the string gets
// 2 units and the second call writes its zero onto the string's own terminator. A null or empty
// input, or a failed conversion (n = 0), gives an empty string.
std::wstring widen(const char* utf8)
{
    if (!utf8 || !*utf8) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring text(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), n);
    return text;
}

std::string narrow(const wchar_t* utf16)
{
    if (!utf16 || !*utf16) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, utf16, -1, text.data(), n, nullptr, nullptr);
    return text;
}

namespace {
constexpr const wchar_t* kObjectProp = L"KorvaneWnd";
constexpr WinDWORD kCreateWaitableTimerHighResolution = 0x00000002;
}  // namespace

// The link from a window back to its object is a window property, set by attach and removed by
// detach; a null handle or a window without the property gives nullptr.
Wnd* from_handle(HWND hwnd) { return hwnd ? static_cast<Wnd*>(GetPropW(hwnd, kObjectProp)) : nullptr; }

void Backend::attach(Wnd* wnd, HWND hwnd, Wnd* parent)
{
    // Lets go of a window the object held before, so that its procedure and property are restored
    // before the fields are overwritten.
    detach(wnd);
    WndNative& n = *wnd->m_pNative;
    n.hwnd = hwnd;
    n.parent = parent;
    // Set before the subclassing below, because control_proc finds its object through this
    // property.
    SetPropW(hwnd, kObjectProp, wnd);
    // A control (not the dialog itself, whose dialog procedure routes its messages) is subclassed.
    if (parent) {
        n.old_proc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Backend::control_proc)));
    }
}

void Backend::detach(Wnd* wnd)
{
    WndNative& n = *wnd->m_pNative;
    // Comes before the check for a window: each erased timer joins its thread, so none posts to
    // the window after this.
    n.fast_timers.clear();
    if (!n.hwnd) return;
    if (IsWindow(n.hwnd)) {
        KillTimer(n.hwnd, kRepaintTimer);
        // Gives the control its own procedure back; otherwise messages would still reach
        // control_proc with no object behind them.
        if (n.old_proc) SetWindowLongPtrW(n.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(n.old_proc));
        // The property goes only if it still names this object, so another object attached to the
        // window since keeps its link.
        if (GetPropW(n.hwnd, kObjectProp) == wnd) RemovePropW(n.hwnd, kObjectProp);
    }
    n.hwnd = nullptr;
    n.parent = nullptr;
    n.old_proc = nullptr;
    n.repaint_pacing.Cancel();
}

// Routes one message the system delivered to the object's map. WM_PAINT is marked so that a
// PaintDC opened by the handler begins the system's paint; WM_TIMER of a fast timer lets its thread
// post the next tick.
bool Backend::deliver(Wnd* wnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result)
{
    WndNative& n = *wnd->m_pNative;
    if (msg == WM_TIMER) {
        if (wparam == kRepaintTimer && n.repaint_pacing.Waiting()) {
            // A system timer repeats until killed, while a paced repaint is wanted once.
            KillTimer(n.hwnd, kRepaintTimer);
            n.repaint_pacing.Repainted(static_cast<int64_t>(GetTickCount64()));
            // Erases whatever bErase the delayed Invalidate was given, as that flag is not kept.
            // The tick counts as handled and never reaches the object's map.
            InvalidateRect(n.hwnd, nullptr, TRUE);
            *result = 0;
            return true;
        }
        auto fast = n.fast_timers.find(wparam);
        // Marked as taken before the handler runs, so one further tick can be posted during a long
        // handler. With a 2 ms period and a handler that takes 50 ms, the first due tick is posted
        // and the later ones find the flag set: one waits, not about 25.
        if (fast != n.fast_timers.end()) fast->second->taken();
    }
    if (msg != WM_PAINT) return wnd->DispatchMessage(msg, wparam, lparam, result);
    const bool was_in_paint = n.in_paint;
    n.in_paint = true;
    const bool handled = wnd->DispatchMessage(msg, wparam, lparam, result);
    // Puts back the earlier value rather than false, so a nested WM_PAINT does not end the outer
    // one's mark.
    n.in_paint = was_in_paint;
    return handled;
}

WinLRESULT CALLBACK Backend::control_proc(HWND hwnd, WinUINT msg, WinWPARAM wparam, WinLPARAM lparam)
{
    Wnd* wnd = from_handle(hwnd);
    if (!wnd || !wnd->m_pNative->old_proc) return DefWindowProcW(hwnd, msg, wparam, lparam);
    // Copied because detach, and a handler that detaches the object, clears the field, while the
    // message must still reach the control's own procedure.
    const WNDPROC old_proc = wnd->m_pNative->old_proc;
    if (msg == WM_NCDESTROY) {
        detach(wnd);
        return CallWindowProcW(old_proc, hwnd, msg, wparam, lparam);
    }
    LRESULT result = 0;
    if (deliver(wnd, msg, wparam, lparam, &result)) return result;
    return CallWindowProcW(old_proc, hwnd, msg, wparam, lparam);
}

// ---------------------------------------------------------------------------------------------
// Fast timers

FastTimer::FastTimer(HWND hwnd, UINT_PTR id, unsigned period_ms)
    : hwnd_(hwnd), id_(id), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    // Started in the body, once the window, id, stop event and flag that run uses are all set.
    thread_ = std::thread([this, period_ms] { run(period_ms); });
}

// The order matters: the event wakes the thread, the join waits until it has left run, and only
// then may the handle it waits on be closed. The thread only posts and never sends to the window,
// so joining from the UI thread does not deadlock.
FastTimer::~FastTimer()
{
    SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    CloseHandle(stop_);
}

void FastTimer::run(unsigned period_ms)
{
    // A high-resolution timer where the system has one; otherwise the ordinary waitable timer with
    // the system's timer resolution raised to 1 ms for as long as this timer runs.
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kCreateWaitableTimerHighResolution, TIMER_ALL_ACCESS);
    // Remembered because each timeBeginPeriod needs its matching timeEndPeriod on every way out of
    // this method.
    const bool raised = timer == nullptr;
    if (raised) {
        timeBeginPeriod(1);
        timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    }
    if (!timer) {
        if (raised) timeEndPeriod(1);
        return;
    }
    WinLARGE_INTEGER due;
    // A negative due time counts from now: 2 ms becomes -20000. The period passed below is in
    // whole milliseconds.
    due.QuadPart = -static_cast<LONGLONG>(period_ms) * 10000;  // relative, in 100 ns
    SetWaitableTimer(timer, &due, static_cast<WinLONG>(period_ms), nullptr, nullptr, FALSE);
    const HANDLE handles[2] = {stop_, timer};
    // The stop event is first in the array, so it wins when both handles are signalled. A failed
    // wait ends the loop too.
    while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        // The exchange claims the single slot: false means the last tick was taken and a new one
        // may go out, true means one is still waiting and this one is merged into it.
        if (!posted_.exchange(true, std::memory_order_acq_rel)) {
            // A failed post leaves no message whose delivery could clear the flag, so it is
            // cleared here; otherwise the timer would stay silent for good.
            if (!PostMessageW(hwnd_, WM_TIMER, id_, 0)) posted_.store(false, std::memory_order_release);
        }
    }
    CancelWaitableTimer(timer);
    CloseHandle(timer);
    if (raised) timeEndPeriod(1);
}

}  // namespace korvane::platform

// ---------------------------------------------------------------------------------------------
// Wnd

Wnd::Wnd() : m_pNative(std::make_unique<WndNative>()) {}

Wnd::~Wnd()
{
    Backend::detach(this);
    if (WinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
}

BOOL Wnd::HasWindow() const { return m_pNative->hwnd ? TRUE : FALSE; }
int Wnd::GetDlgCtrlID() const { return m_pNative->parent ? ::GetDlgCtrlID(m_pNative->hwnd) : 0; }
Wnd* Wnd::GetParent() const { return m_pNative->parent; }

// Paced (common/repaint_pacing.h): a repaint that must wait is the window's repaint timer, which
// Backend::Deliver takes.
void Wnd::Invalidate(BOOL bErase)
{
    WndNative& n = *m_pNative;
    if (!n.hwnd) return;
    // Zero means repaint now and a positive value is the wait in milliseconds; for a negative one
    // nothing is done. Asking again with the same timer id replaces the pending timer instead of
    // adding one.
    const int64_t delay = n.repaint_pacing.Ask(static_cast<int64_t>(GetTickCount64()));
    if (delay == 0)
        InvalidateRect(n.hwnd, nullptr, bErase);
    else if (delay > 0)
        ::SetTimer(n.hwnd, korvane::platform::kRepaintTimer, static_cast<WinUINT>(delay), nullptr);
}

Rect korvane::platform::NativeClientRect(const Wnd& wnd)
{
    RECT rc{};
    const HWND hwnd = wnd.GetNative()->hwnd;
    if (hwnd && ::GetClientRect(hwnd, &rc)) return Rect{rc.left, rc.top, rc.right, rc.bottom};
    return Rect{};
}

BOOL Wnd::IsIconic() const
{
    HWND hwnd = m_pNative->hwnd;
    // Asks the top-level window, since a control is not itself minimized when its dialog is.
    return hwnd && ::IsIconic(GetAncestor(hwnd, GA_ROOT)) ? TRUE : FALSE;
}
BOOL Wnd::IsWindowVisible() const { return m_pNative->hwnd && ::IsWindowVisible(m_pNative->hwnd) ? TRUE : FALSE; }
BOOL Wnd::IsWindowEnabled() const { return m_pNative->hwnd && ::IsWindowEnabled(m_pNative->hwnd) ? TRUE : FALSE; }

void Wnd::GetWindowText(String& text) const
{
    text = "";
    if (!m_pNative->hwnd) return;
    const int length = GetWindowTextLengthW(m_pNative->hwnd);
    // The reported length can exceed the real one, so the text is read up to its first zero rather
    // than by length.
    std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(m_pNative->hwnd, buffer.data(), length + 1);
    text = korvane::platform::narrow(buffer.c_str()).c_str();
}

LRESULT Wnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // Goes straight to the map without Backend::deliver, so a WM_PAINT sent this way is not marked
    // as the system's paint. With no window, an unhandled message gives 0.
    if (DispatchMessage(msg, wParam, lParam, &result)) return result;
    return DefWindowProc(msg, wParam, lParam);
}

// The system's default handling of a message the map did not take: the control's own window
// procedure, or the default dialog procedure for a dialog (which asks the dialog procedure first;
// that finds no map entry again and leaves it to the system).
LRESULT Wnd::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    const WndNative& n = *m_pNative;
    if (!n.hwnd) return 0;
    if (msg == WM_QUERYDRAGICON) return reinterpret_cast<LRESULT>(m_hBigIcon);
    if (n.old_proc) return CallWindowProcW(n.old_proc, n.hwnd, msg, wParam, lParam);
    if (n.parent) {  // a control nobody took over: its class's procedure
        auto proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(n.hwnd, GWLP_WNDPROC));
        return CallWindowProcW(proc, n.hwnd, msg, wParam, lParam);
    }
    // Saved and restored because handling one message can send another through here; the outer
    // call must find its own message again.
    const UINT saved = m_pNative->default_for;
    m_pNative->default_for = msg;
    const WinLRESULT result = DefDlgProcW(n.hwnd, msg, wParam, lParam);
    m_pNative->default_for = saved;
    return result;
}

// Without this hand-over the update region would stay invalid and the system would keep sending
// WM_PAINT.
void Wnd::OnPaint() { DefWindowProc(WM_PAINT, 0, 0); }
void Wnd::OnTimer(UINT_PTR) {}
void Wnd::OnSysCommand(UINT nID, LPARAM lParam)
{
    if (m_pNative->hwnd) DefWindowProcW(m_pNative->hwnd, WM_SYSCOMMAND, nID, lParam);
}

// Periods the system's timer serves (10 ms and up) use it; shorter ones a fast timer of our own.
UINT_PTR Wnd::SetTimer(UINT_PTR id, UINT elapse, void* callback)
{
    WndNative& n = *m_pNative;
    if (!n.hwnd || callback) return 0;
    // Done for either kind of timer, so an id never has a fast and a system timer at once: 10 ms
    // goes to the system, 9 ms to a helper thread. Restarting a fast timer first joins its old
    // thread.
    n.fast_timers.erase(id);
    if (elapse >= 10) return ::SetTimer(n.hwnd, id, elapse, nullptr) ? id : 0;
    ::KillTimer(n.hwnd, id);
    // Zero is raised to 1 because a waitable timer with period 0 fires only once.
    n.fast_timers[id] = std::make_unique<korvane::platform::FastTimer>(n.hwnd, id, elapse ? elapse : 1);
    return id;
}

BOOL Wnd::KillTimer(UINT_PTR id)
{
    WndNative& n = *m_pNative;
    if (!n.hwnd) return FALSE;
    // Erasing joins the thread, so no new tick of this id can be posted while the queue is emptied
    // below.
    const bool fast = n.fast_timers.erase(id) != 0;
    const bool system = ::KillTimer(n.hwnd, id) != 0;
    if (fast) {
        // A tick the thread posted before it stopped must not arrive after KillTimer.
        MSG stale;
        // The filter selects by message, not by timer, so other timers' ticks come out too. They
        // must be dispatched, not dropped: a lost tick would leave its fast timer's flag set and
        // stop it. Their handlers therefore run inside KillTimer.
        while (PeekMessageW(&stale, n.hwnd, WM_TIMER, WM_TIMER, PM_REMOVE)) {
            if (stale.wParam != id) DispatchMessageW(&stale);
        }
    }
    return fast || system ? TRUE : FALSE;
}

void Wnd::SetIcon(HICON icon, BOOL big)
{
    (big ? m_hBigIcon : m_hSmallIcon) = icon;
    // The icon is already stored, so GetIcon returns it even without a window.
    if (!m_pNative->hwnd) return;
    const int size = big ? 32 : 16;
    SendMessageW(m_pNative->hwnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL,
        reinterpret_cast<WinLPARAM>(korvane::platform::system_icon(icon, size)));
}

HICON Wnd::GetIcon(BOOL big) const { return big ? m_hBigIcon : m_hSmallIcon; }

Menu* Wnd::GetSystemMenu(BOOL revert)
{
    auto* dialog = dynamic_cast<Dialog*>(this);
    if (!dialog || !m_pNative->hwnd || !dialog->m_pSysMenu) return nullptr;
    // Called even when reverting, since this call is what resets the menu; the caller then gets
    // nullptr.
    HMENU menu = ::GetSystemMenu(m_pNative->hwnd, revert);
    if (revert || !menu) return nullptr;
    return dialog->m_pSysMenu.get();
}

Wnd* Wnd::GetDlgItem(int id) const
{
    auto* dialog = dynamic_cast<const Dialog*>(this);
    if (!dialog || !m_pNative->hwnd) return nullptr;
    HWND item = ::GetDlgItem(m_pNative->hwnd, id);
    if (!item) return nullptr;
    if (Wnd* wnd = korvane::platform::from_handle(item)) return wnd;
    korvane::platform::DialogState* state = Backend::state(const_cast<Dialog*>(dialog));
    if (!state) return nullptr;
    // One object per control id, made on first request and owned by the dialog's state, so
    // repeated calls return the same pointer.
    auto& slot = state->default_items[id];
    if (!slot) {
        slot = std::make_unique<Wnd>();
        slot->m_pNative->hwnd = item;  // not subclassed: the control keeps its own procedure
        slot->m_pNative->parent = const_cast<Wnd*>(this);
    }
    return slot.get();
}

BOOL Wnd::SubclassDlgItem(int id, Wnd* parent)
{
    if (!parent || !parent->m_pNative->hwnd || m_pNative->hwnd) return FALSE;
    HWND item = ::GetDlgItem(parent->m_pNative->hwnd, id);
    if (!item) return FALSE;
    // The previous object must restore the control's procedure first. Otherwise attach would save
    // control_proc as the original procedure, and it would call itself without end.
    if (Wnd* previous = korvane::platform::from_handle(item)) Backend::detach(previous);
    // Destroys the object GetDlgItem may have made for this control, so pointers it returned for
    // this id are no longer valid.
    if (auto* dialog = dynamic_cast<Dialog*>(parent); dialog && Backend::state(dialog))
        Backend::state(dialog)->default_items.erase(id);
    Backend::attach(this, item, parent);
    return TRUE;
}

UINT Wnd::IsDlgButtonChecked(int id) const
{
    return m_pNative->hwnd ? ::IsDlgButtonChecked(m_pNative->hwnd, id) : BST_UNCHECKED;
}

void Wnd::CheckDlgButton(int id, UINT check)
{
    if (m_pNative->hwnd) ::CheckDlgButton(m_pNative->hwnd, id, check);
}

// ---------------------------------------------------------------------------------------------
// Application

const char* korvane::platform::ExecutableBaseName()
{
    // Computed once and kept for the program's life, so the returned pointer stays valid. A path
    // ending in \demo.exe gives "demo"; a name whose only dot comes first is kept whole.
    static std::string name = [] {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring base = path;
        const size_t slash = base.find_last_of(L"\\/");
        if (slash != std::wstring::npos) base.erase(0, slash + 1);
        const size_t dot = base.rfind(L'.');
        if (dot != std::wstring::npos && dot > 0) base.resize(dot);
        return korvane::platform::narrow(base.c_str());
    }();
    return name.c_str();
}

int PlatformMain(int, char**)
{
    WinApp* app = AfxGetApp();
    if (!app) return 1;
    if (!app->m_pszAppName) {
        app->m_appName = korvane::platform::ExecutableBaseName();
        // Points into m_appName, which must not change while this pointer is in use.
        app->m_pszAppName = app->m_appName.c_str();
    }
    if (app->InitInstance()) {
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Runs even when InitInstance returned false and the loop was skipped; its value is the exit
    // code.
    const int code = app->ExitInstance();
    app->m_pMainWnd = nullptr;
    return code;
}
