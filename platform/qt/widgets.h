// SPDX-License-Identifier: MIT
// The layer's own Qt widgets: each carries a pointer to the window object attached to it, so paint
// events, clicks and keys reach that object's message map.
#pragma once

#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtCore/QObject>
#include <QtCore/QEventLoop>
#include <QtCore/QTimerEvent>

#include <cstdint>

#include <map>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "../window.h"
#include "../common/repaint_pacing.h"

class QMenu;

namespace korvane::raster {
struct Canvas;
}

namespace korvane::platform {

class WidgetHost;
class TimerHost;

// What the Qt backend keeps for each window object: the widget it is attached to and its host.
struct WndNative {
    QWidget* widget = nullptr;
    WidgetHost* host = nullptr;
    Wnd* parent_wnd = nullptr;
    bool in_paint = false;
    QPaintEvent* paint_event = nullptr;
    std::unique_ptr<QImage> surface;  // offscreen image the PaintDC draws into
    std::unique_ptr<TimerHost> timers;
    ~WndNative();
};

// The paint context's target: 32-bit scanlines, the window's offscreen image or a caller's QImage.
struct PaintNative {
    QImage* image = nullptr;
    uint8_t* bits = nullptr;
    intptr_t stride = 0;  // bytes
    int width = 0, height = 0;
    uint32_t background = 0xFFF0F0F0u;
    bool track_dirty = false;  // on a window: erase newly touched areas, copy only the touched box
    int dirty_left = 0, dirty_top = 0, dirty_right = 0, dirty_bottom = 0;

    BOOL rectangle(int left, int top, int right, int bottom);
    BOOL line(int x0, int y0, int x1, int y1);  // leaves out (x1, y1)
    BOOL draw_icon(int x, int y, HICON icon);
    void erase_background();  // the whole area in the window's background colour (WM_ICONERASEBKGND)
    void extend(int left, int top, int right, int bottom, bool fully_covered);
    raster::Canvas canvas();  // the image as the rasteriser's canvas (raster/raster.h)
};

// The widget the window object is attached to, nullptr while it is attached to none.
inline QWidget* widget_of(const Wnd* wnd) { return wnd ? wnd->GetNative()->widget : nullptr; }

// The backend's operations on the interface's objects.
struct Backend {
    static void attach(Wnd* wnd, QWidget* widget, WidgetHost* host, Wnd* parent);
    static void detach(Wnd* wnd);
    static bool handle_paint(Wnd* wnd, QPaintEvent* event);  // from the widget: WM_PAINT through the map
    static QImage& surface(Wnd* wnd);
    static QMenu* track_system_menu(Wnd* wnd, const QPoint& global_pos);
};

class WidgetHost {
public:
    virtual ~WidgetHost() = default;
    virtual QWidget* widget() = 0;
    virtual void default_paint(QPaintEvent* event) = 0;
    virtual QRect client_area() const = 0;  // in widget coordinates
    virtual void draw_non_client() {}       // the frame, after a handler painted the client area

    Wnd* wnd = nullptr;  // the window object attached now
    int id = 0;
    RepaintPacing repaint_pacing;  // Wnd::Invalidate's
    ControlKind kind = Static;
    uint32_t style = 0;
};

template <class Base>
class Hosted : public Base, public WidgetHost {
public:
    using Base::Base;
    QWidget* widget() override { return this; }
    void default_paint(QPaintEvent* event) override { Base::paintEvent(event); }
    QRect client_area() const override
    {
        if constexpr (std::is_base_of_v<QFrame, Base>)
            return this->contentsRect();
        else
            return this->rect();
    }
    void draw_non_client() override
    {
        if constexpr (std::is_base_of_v<QFrame, Base>) {
            if (this->frameWidth() > 0) {
                QPainter painter(this);
                this->drawFrame(&painter);
            }
        }
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!wnd || !Backend::handle_paint(wnd, event)) Base::paintEvent(event);
    }
};

// The dialog's own window: the keyboard rules, the close box and the right click for the system menu.
class DialogWidget : public Hosted<QDialog> {
public:
    DialogWidget(QWidget* parent, Dialog* dialog) : Hosted<QDialog>(parent), dialog(dialog) {}
    Dialog* dialog;
    int default_id = IDOK;  // what Enter sends when no push button has the focus
    bool handle_key(QKeyEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

struct ControlRecord {
    int id;
    ControlKind kind;
    QWidget* widget;
    WidgetHost* host;
    std::unique_ptr<Wnd> default_wnd;  // the window object a control has until a program object takes it over
};

struct DialogState {
    DialogWidget* widget = nullptr;
    std::vector<ControlRecord> controls;
    int base_x = 0, base_y = 0;
    QEventLoop* loop = nullptr;  // the modal run's, while it runs
    bool app_window = false;     // WS_EX_APPWINDOW: an unowned top-level window with its own taskbar entry
};

// Window timers of one window. A tick that falls due while the same timer's handler still runs (the
// handler ran a nested event loop) is remembered in `pending` and delivered once when it returns.
// Handlers run from a queued call, not inside the Qt timer's event: Qt sends a timer's event again
// only once the previous one has returned, so a nested loop would never see its own timer fall due.
class TimerHost : public QObject {
public:
    explicit TimerHost(Wnd* wnd) : wnd_(wnd) {}
    ~TimerHost() override;
    UINT_PTR set(UINT_PTR id, UINT elapse);
    bool kill(UINT_PTR id);
    void kill_all();
    bool has(UINT_PTR id) const { return timers_.count(id) != 0; }
    static TimerHost* of(const Wnd* wnd) { return wnd ? wnd->GetNative()->timers.get() : nullptr; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Entry {
        int qt_id;
        unsigned serial;  // tells this start of the timer from an earlier one (Qt reuses its ids)
        bool in_handler;
        bool pending;
        bool queued;  // a delivery is on its way
    };
    void due(UINT_PTR id);
    void deliver(UINT_PTR id, unsigned serial);
    Wnd* wnd_;
    unsigned serial_ = 0;
    std::map<UINT_PTR, Entry> timers_;
    std::unordered_map<int, UINT_PTR> by_qt_id_;
};

QImage& cached_icon_image(HICON icon, int size);  // ARGB32_Premultiplied; a null image when missing
bool icon_has_transparency(HICON icon, int size);
void ForgetCachedIcon(HICON icon);  // the resource behind the handle was replaced
void install_font_substitutions();
void report_missing_dialog_font();             // one line on stderr when the font for 宋体 is not installed
QString strip_accelerators(const char* text);  // "&Open" -> "Open", "&&" -> "&"

}  // namespace korvane::platform
