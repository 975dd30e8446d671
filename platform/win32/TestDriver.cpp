// SPDX-License-Identifier: MIT
// The test driver on Win32: clicks and keys as the messages the system makes of them, pixels read
// back from the window's DC, message boxes found by their class.
#include "../TestDriver.h"

#include "Testing.h"

namespace test_driver {

namespace {
// Calls waiting for their time, by timer id. A timer without a window hands its callback only the
// id, so Later stores the function here and RunLater looks it up.
std::map<WinUINT_PTR, std::function<void()>>& LaterCalls() {
  static std::map<WinUINT_PTR, std::function<void()>> calls;
  return calls;
}
void CALLBACK RunLater(HWND, WinUINT, WinUINT_PTR id, WinDWORD) {
  // Windows timers repeat until killed; this makes the call happen once, even if fn runs a message
  // loop of its own.
  KillTimer(nullptr, id);
  auto it = LaterCalls().find(id);
  if (it == LaterCalls().end()) return;
  // Moved out and erased before it runs, so that fn may itself call Later, even if the system
  // gives out the same id again.
  std::function<void()> fn = std::move(it->second);
  LaterCalls().erase(it);
  fn();
}

HWND Hwnd(Wnd* wnd) { return wnd ? wnd->GetNative()->hwnd : nullptr; }

void PostKey(HWND target, Key key) {
  if (!target) return;
  PostMessageW(target, WM_KEYDOWN, key, 1);
  // The key-up message carries a repeat count of 1 and the two top bits, which say that the key
  // was down and is being released.
  PostMessageW(target, WM_KEYUP, key, 0xC0000001);
}

HWND ModalWindow() {
  HWND active = GetActiveWindow();
  return active && IsWindowVisible(active) ? active : nullptr;
}
}  // namespace

void Start(int*, char**) {}
void Finish() {}

void Pump(int milliseconds) {
  // The tick count wraps at 32 bits, so the loop tests the signed difference, not the order of the
  // two values. With end at 5 and the count still at 0xFFFFFFFB, 10 ms remain. The body runs
  // before the test, so Pump(0) still empties the queue once.
  const WinDWORD end = GetTickCount() + static_cast<WinDWORD>(milliseconds);
  MSG msg;
  do {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
      // Dialog keys such as Tab and Return work only through this call. A message it has handled
      // must not be dispatched a second time.
      if (root && IsDialogMessageW(root, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Sleeps until input arrives or 1 ms has passed, so the loop neither spins nor overruns its
    // end by much.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  } while (static_cast<int>(end - GetTickCount()) > 0);
}

void Later(int milliseconds, std::function<void()> fn) {
  // Without a window the system picks the timer id and returns it. The callback comes only from
  // message dispatch, so storing fn after this line is early enough.
  const WinUINT_PTR id = SetTimer(nullptr, 0, static_cast<WinUINT>(milliseconds), &RunLater);
  LaterCalls()[id] = std::move(fn);
}

void Click(Wnd* dialog, int id) {
  if (HWND item = GetDlgItem(Hwnd(dialog), id)) SendMessageW(item, BM_CLICK, 0, 0);
}

void PressKey(Wnd* window, Key key) {
  HWND focus = GetFocus();
  HWND root = Hwnd(window);
  // Keys go to the focused control if it belongs to this window, otherwise to the window itself.
  PostKey(focus && (focus == root || IsChild(root, focus)) ? focus : root, key);
  Pump(50);
}

void PressKeyInModalWindow(Key key) {
  HWND modal = ModalWindow();
  HWND focus = GetFocus();
  // Only posted, without pumping: the modal loop already running takes the keys.
  PostKey(focus && IsChild(modal, focus) ? focus : modal, key);
}

std::string ModalWindowTitle() {
  HWND modal = ModalWindow();
  if (!modal) return {};
  wchar_t title[256] = {};
  GetWindowTextW(modal, title, 256);
  return platform_detail::Narrow(title);
}

int FocusedId(Wnd* dialog) {
  HWND focus = GetFocus();
  HWND root = Hwnd(dialog);
  while (focus && GetParent(focus) != root) focus = GetParent(focus);  // a combo box's edit field
  // A focus outside the dialog walks up to null and gives 0.
  return focus ? GetDlgCtrlID(focus) : 0;
}

Rect ControlRect(Wnd* dialog, int id) {
  HWND item = GetDlgItem(Hwnd(dialog), id);
  RECT rc{};
  if (!item) return {};
  GetWindowRect(item, &rc);
  // Maps both corners from screen to the dialog's client coordinates.
  MapWindowPoints(nullptr, Hwnd(dialog), reinterpret_cast<POINT*>(&rc), 2);
  return Rect{rc.left, rc.top, rc.right, rc.bottom};
}

std::vector<uint32_t> ClientPixels(Wnd* wnd, int* width, int* height) {
  HWND hwnd = Hwnd(wnd);
  RECT rc{};
  if (!hwnd || !GetClientRect(hwnd, &rc) || rc.right <= 0 || rc.bottom <= 0) return {};
  Pump(40);  // the paced repaint included
  UpdateWindow(hwnd);
  const int w = rc.right, h = rc.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  // A negative height makes the rows run from the top down, so pixel (x, y) is at y * w + x.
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
  // GDI may batch its drawing; the copy must be finished before the bits are read directly.
  GdiFlush();
  std::vector<uint32_t> pixels(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + w * h);
  // The top byte of a 32-bit BI_RGB pixel carries no colour; cleared, pixels compare as 0xRRGGBB.
  for (uint32_t& p : pixels) p &= 0xFFFFFF;
  // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(hwnd, screen);
  *width = w;
  *height = h;
  return pixels;
}

void CatchMessageBoxes(std::vector<MessageBoxRecord>* boxes) {
  if (!boxes) {
    SetMessageBoxObserver(nullptr);
    return;
  }
  // The observer keeps the pointer, so the vector must live until catching is ended with null.
  SetMessageBoxObserver([boxes](HWND box) {
    MessageBoxRecord record;
    wchar_t text[1024] = {};
    GetWindowTextW(box, text, 1024);
    record.title = platform_detail::Narrow(text);
    HWND firstButton = nullptr;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      wchar_t cls[32] = {};
      GetClassNameW(child, cls, 32);
      const bool visible = IsWindowVisible(child);
      if (lstrcmpiW(cls, L"Button") == 0 && visible) {
        ++record.buttons;
        if (!firstButton) firstButton = child;
      } else if (lstrcmpiW(cls, L"Static") == 0 && visible) {
        if (GetWindowLongW(child, GWL_STYLE) & SS_ICON) {
          record.hasIcon = SendMessageW(child, STM_GETICON, 0, 0) != 0;
        } else {
          text[0] = L'\0';
          GetWindowTextW(child, text, 1024);
          if (text[0]) record.text = platform_detail::Narrow(text);
        }
      }
    }
    boxes->push_back(record);
    // Answers the box as a click on its first visible button would. Posted, not sent, so that the
    // observer returns before the box closes.
    PostMessageW(box, WM_COMMAND, firstButton ? GetDlgCtrlID(firstButton) : IDOK, 0);
  });
}

}  // namespace test_driver
