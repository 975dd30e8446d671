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

namespace raster {
struct Canvas;
}

namespace platform_detail {

class WidgetHost;
class TimerHost;

// What the Qt backend keeps for each window object: the widget it is attached to and its host.
struct WndNative {
    QWidget* m_pWidget = nullptr;
    WidgetHost* m_pHost = nullptr;
    Wnd* m_pParentWnd = nullptr;
    bool m_bInPaint = false;
    QPaintEvent* m_pPaintEvent = nullptr;
    std::unique_ptr<QImage> m_surface;  // offscreen image the PaintDC draws into
    std::unique_ptr<TimerHost> m_timers;
    ~WndNative();
};

// The paint context's target: 32-bit scanlines, the window's offscreen image or a caller's QImage.
struct PaintNative {
    QImage* m_pImage = nullptr;
    uint8_t* m_bits = nullptr;
    intptr_t m_stride = 0;  // bytes
    int m_width = 0, m_height = 0;
    uint32_t m_background = 0xFFF0F0F0u;
    bool m_trackDirty = false;  // on a window: erase newly touched areas, copy only the touched box
    int m_dirtyLeft = 0, m_dirtyTop = 0, m_dirtyRight = 0, m_dirtyBottom = 0;

    BOOL Rectangle(int left, int top, int right, int bottom);
    BOOL Line(int x0, int y0, int x1, int y1);  // leaves out (x1, y1)
    BOOL DrawIcon(int x, int y, HICON icon);
    void EraseBackground();  // the whole area in the window's background colour (WM_ICONERASEBKGND)
    void Extend(int left, int top, int right, int bottom, bool fullyCovered);
    raster::Canvas Canvas();  // the image as the rasteriser's canvas (raster/raster.h)
};

// The widget the window object is attached to, nullptr while it is attached to none.
inline QWidget* WidgetOf(const Wnd* wnd) { return wnd ? wnd->GetNative()->m_pWidget : nullptr; }

// The backend's operations on the interface's objects.
struct Backend {
    static void Attach(Wnd* wnd, QWidget* widget, WidgetHost* host, Wnd* parent);
    static void Detach(Wnd* wnd);
    static bool HandlePaint(Wnd* wnd, QPaintEvent* event);  // from the widget: WM_PAINT through the map
    static QImage& Surface(Wnd* wnd);
    static QMenu* TrackSystemMenu(Wnd* wnd, const QPoint& globalPos);
};

class WidgetHost {
public:
    virtual ~WidgetHost() = default;
    virtual QWidget* Widget() = 0;
    virtual void DefaultPaint(QPaintEvent* event) = 0;
    virtual QRect ClientArea() const = 0;  // in widget coordinates
    virtual void DrawNonClient() {}        // the frame, after a handler painted the client area

    Wnd* m_pWnd = nullptr;  // the window object attached now
    int m_id = 0;
    RepaintPacing m_repaintPacing;  // Wnd::Invalidate's
    ControlKind m_kind = Static;
    uint32_t m_style = 0;
};

template <class Base>
class Hosted : public Base, public WidgetHost {
public:
    using Base::Base;
    QWidget* Widget() override { return this; }
    void DefaultPaint(QPaintEvent* event) override { Base::paintEvent(event); }
    QRect ClientArea() const override
    {
        if constexpr (std::is_base_of_v<QFrame, Base>)
            return this->contentsRect();
        else
            return this->rect();
    }
    void DrawNonClient() override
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
        if (!m_pWnd || !Backend::HandlePaint(m_pWnd, event)) Base::paintEvent(event);
    }
};

// The dialog's own window: the keyboard rules, the close box and the right click for the system menu.
class DialogWidget : public Hosted<QDialog> {
public:
    DialogWidget(QWidget* parent, Dialog* dialog) : Hosted<QDialog>(parent), m_pDialog(dialog) {}
    Dialog* m_pDialog;
    int m_defaultId = IDOK;  // what Enter sends when no push button has the focus
    bool HandleKey(QKeyEvent* event);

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
    std::unique_ptr<Wnd> defaultWnd;  // the window object a control has until a program object takes it over
};

struct DialogState {
    DialogWidget* widget = nullptr;
    std::vector<ControlRecord> controls;
    int baseX = 0, baseY = 0;
    QEventLoop* loop = nullptr;  // the modal run's, while it runs
    bool appWindow = false;      // WS_EX_APPWINDOW: an unowned top-level window with its own taskbar entry
};

// Window timers of one window. A tick that falls due while the same timer's handler still runs (the
// handler ran a nested event loop) is remembered in `pending` and delivered once when it returns.
// Handlers run from a queued call, not inside the Qt timer's event: Qt sends a timer's event again
// only once the previous one has returned, so a nested loop would never see its own timer fall due.
class TimerHost : public QObject {
public:
    explicit TimerHost(Wnd* wnd) : m_pWnd(wnd) {}
    ~TimerHost() override;
    UINT_PTR Set(UINT_PTR id, UINT elapse);
    bool Kill(UINT_PTR id);
    void KillAll();
    bool Has(UINT_PTR id) const { return m_timers.count(id) != 0; }
    static TimerHost* Of(const Wnd* wnd) { return wnd ? wnd->GetNative()->m_timers.get() : nullptr; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Entry {
        int qtId;
        unsigned serial;  // tells this start of the timer from an earlier one (Qt reuses its ids)
        bool inHandler;
        bool pending;
        bool queued;  // a delivery is on its way
    };
    void Due(UINT_PTR id);
    void Deliver(UINT_PTR id, unsigned serial);
    Wnd* m_pWnd;
    unsigned m_serial = 0;
    std::map<UINT_PTR, Entry> m_timers;
    std::unordered_map<int, UINT_PTR> m_byQtId;
};

QImage& CachedIconImage(HICON icon, int size);  // ARGB32_Premultiplied; a null image when missing
bool IconHasTransparency(HICON icon, int size);
void ForgetCachedIcon(HICON icon);  // the resource behind the handle was replaced
void InstallFontSubstitutions();
void ReportMissingDialogFont();               // one line on stderr when the font for 宋体 is not installed
QString StripAccelerators(const char* text);  // "&Open" -> "Open", "&&" -> "&"

}  // namespace platform_detail
