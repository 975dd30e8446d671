// SPDX-License-Identifier: MIT
// The Qt backend's test hooks: widgets and menus behind window objects, client sizes, offscreen
// rendering of windows, painting into images, and icon conversion.
#include "testing.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include "../../platform.h"
#include "../widgets.h"

QWidget* native_widget(const Wnd* wnd) { return korvane::platform::widget_of(wnd); }

QMenu* track_system_menu(Wnd* wnd, const QPoint& global_pos)
{
    return korvane::platform::Backend::track_system_menu(wnd, global_pos);
}

namespace {
// What a widget's size was before override_client_rect first changed it.
constexpr char kSizeBefore[] = "platform_testing_size_before";
struct SizeBefore {
    QSize size, minimum, maximum;
};
}  // namespace
Q_DECLARE_METATYPE(SizeBefore)

void override_client_rect(Wnd* wnd, const Rect* rect)
{
    QWidget* widget = native_widget(wnd);
    if (!widget) return;
    const QVariant saved = widget->property(kSizeBefore);
    if (!rect) {
        if (!saved.isValid()) return;
        const SizeBefore before = saved.value<SizeBefore>();
        widget->setMinimumSize(before.minimum);
        widget->setMaximumSize(before.maximum);
        widget->resize(before.size);
        widget->setProperty(kSizeBefore, QVariant());
        return;
    }
    if (!saved.isValid()) {
        widget->setProperty(
            kSizeBefore, QVariant::fromValue(SizeBefore{widget->size(), widget->minimumSize(), widget->maximumSize()}));
    }
    // The frame around the client area (a sunken static's) keeps its width.
    Rect client;
    wnd->GetClientRect(&client);
    widget->setFixedSize(
        widget->width() - client.Width() + rect->Width(), widget->height() - client.Height() + rect->Height());
}

void detach_from_widget(Wnd* wnd) { korvane::platform::Backend::detach(wnd); }

korvane::platform::PaintNative* open_paint_target(QImage* target)
{
    auto* n = new korvane::platform::PaintNative;
    if (!target || target->isNull() || target->depth() != 32) return n;
    n->image = target;
    n->bits = target->bits();
    n->stride = target->bytesPerLine();
    n->width = target->width();
    n->height = target->height();
    return n;
}

QImage render_client_area(Wnd* wnd)
{
    QWidget* widget = native_widget(wnd);
    if (!widget) return {};
    const QRect area = wnd->GetNative()->host ? wnd->GetNative()->host->client_area() : widget->rect();
    QImage image(area.size(), QImage::Format_RGB32);
    image.fill(widget->palette().color(widget->backgroundRole()));
    // render() runs the widget's paint event (and so the window object's paint handling) into the image.
    widget->render(&image, QPoint(), QRegion(area), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

QImage render_window(Wnd* wnd)
{
    QWidget* widget = native_widget(wnd);
    if (!widget) return {};
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QObject* timer_owner(Wnd* wnd) { return korvane::platform::TimerHost::of(wnd); }

QImage icon_to_image(HICON icon, int size) { return korvane::platform::cached_icon_image(icon, size); }
