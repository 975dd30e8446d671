// SPDX-License-Identifier: MIT
// Test-only: what a program's tests do to its windows, the same on either backend, so that the
// tests that exercise the program rather than the backend are one source. Linked from the library
// platform_test_driver, never into the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "window.h"

namespace korvane::test_driver {

// Before any window exists: whatever the backend needs running (Qt's application object).
void Start(int* argc, char** argv);
// After the last window has gone, before main returns: ends what Start began.
void Finish();
// Runs the event loop for about that long.
void Pump(int milliseconds);
// Runs the event loop until `done` holds or about that long has passed; returns whether it holds.
bool PumpUntil(const std::function<bool()>& done, int milliseconds);
// Runs `fn` from the event loop after about that long, inside whatever modal loop is running then.
void Later(int milliseconds, std::function<void()> fn);
// Runs the event loop until the window is shown on the screen (mapped and exposed); false when it
// is not within a few seconds.
bool WaitUntilShown(Wnd* window);

// A user's left click on control `id` of the dialog.
void Click(Wnd* dialog, int id);
// A key pressed while the window's focused control has the keyboard focus.
enum Key { kTab = 0x09, kReturn = 0x0D, kEscape = 0x1B };
void PressKey(Wnd* window, Key key);
// The same for the active modal window (a box a handler opened and is waiting on).
void PressKeyInModalWindow(Key key);
// The caption of the active modal window, empty when there is none.
std::string ModalWindowTitle();
// A user's right click at a point of the dialog's client area, on whatever window is there (a
// control, or the dialog itself where no control is). A menu the click opens may still be open when
// this returns (Qt), or may have run and closed by then (Win32, whose menu runs a loop of its own):
// call ChooseFromOpenMenu from Later, which runs inside either.
void RightClick(Wnd* dialog, Point at);
// The popup menu being shown: chooses its item of command `id` (0: closes it without a choice)
// and returns true; false when no popup menu is open.
bool ChooseFromOpenMenu(unsigned id);
// The characters of control `id`'s text (as shown: the access key's '&' aside) that the font the
// control draws with has no glyph for, as UTF-8; empty when it can show them all.
std::string CharactersWithoutGlyph(Wnd* dialog, int id);
// The text of the item of command `id` in the window's system menu as the menu holds it (its access
// key's '&' included), empty when there is none; *missing: the characters of the text as shown that
// the font the menu draws it in has no glyph for, as UTF-8.
std::string SystemMenuItemText(Wnd* dialog, unsigned id, std::string* missing);
// The id of the dialog's control that has the keyboard focus, 0 when none has it.
int FocusedId(Wnd* dialog);
// The control's rectangle in the dialog's client coordinates, frame included.
Rect ControlRect(Wnd* dialog, int id);
// The window's client area as shown, after the paints that are due: 0xRRGGBB, rows top-down.
std::vector<uint32_t> ClientPixels(Wnd* wnd, int* width, int* height);
// The dots per inch the backend draws the program's windows at: a paint context's pixel of a 96-dpi
// screen becomes dpi / 96 pixels of the client area.
int DrawingDpi();

// Message boxes: each one is recorded and closed with its first button as soon as it shows.
struct MessageBoxRecord {
    std::string text;
    std::string title;
    std::vector<std::string> buttons;  // their texts, as shown (an access key's '&' included)
    bool hasIcon = false;
    std::string missingGlyphs;  // the text's characters that the font it is drawn with has no glyph for
    bool textFits = false;      // the text, wrapped as shown in that font, fits in the space it is given
};
void CatchMessageBoxes(std::vector<MessageBoxRecord>* boxes);  // nullptr stops catching

}  // namespace korvane::test_driver
