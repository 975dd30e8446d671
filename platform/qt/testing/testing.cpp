// SPDX-License-Identifier: MIT
// The Qt backend's test hooks: widgets and menus behind window objects, client sizes, offscreen
// rendering of windows, painting into images, and icon conversion.
#include "testing.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include "../../platform.h"
#include "../widgets.h"

QWidget* NativeWidget(const Wnd* wnd) { return platform_detail::WidgetOf(wnd); }

QMenu* TrackSystemMenu(Wnd* wnd, const QPoint& globalPos)
{
    return platform_detail::Backend::TrackSystemMenu(wnd, globalPos);
}

namespace {
// What a widget's size was before OverrideClientRect first changed it.
constexpr char kSizeBefore[] = "platform_testing_size_before";
struct SizeBefore {
    QSize size, minimum, maximum;
};
}  // namespace
Q_DECLARE_METATYPE(SizeBefore)

void OverrideClientRect(Wnd* wnd, const Rect* rect)
{
    QWidget* widget = NativeWidget(wnd);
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

void DetachFromWidget(Wnd* wnd) { platform_detail::Backend::Detach(wnd); }

platform_detail::PaintNative* OpenPaintTarget(QImage* target)
{
    auto* n = new platform_detail::PaintNative;
    if (!target || target->isNull() || target->depth() != 32) return n;
    n->m_pImage = target;
    n->m_bits = target->bits();
    n->m_stride = target->bytesPerLine();
    n->m_width = target->width();
    n->m_height = target->height();
    return n;
}

QImage RenderClientArea(Wnd* wnd)
{
    QWidget* widget = NativeWidget(wnd);
    if (!widget) return {};
    const QRect area = wnd->GetNative()->m_pHost ? wnd->GetNative()->m_pHost->ClientArea() : widget->rect();
    QImage image(area.size(), QImage::Format_RGB32);
    image.fill(widget->palette().color(widget->backgroundRole()));
    // render() runs the widget's paint event (and so the window object's paint handling) into the image.
    widget->render(&image, QPoint(), QRegion(area), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

QImage RenderWindow(Wnd* wnd)
{
    QWidget* widget = NativeWidget(wnd);
    if (!widget) return {};
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QObject* TimerOwner(Wnd* wnd) { return platform_detail::TimerHost::Of(wnd); }

QImage IconToImage(HICON icon, int size) { return platform_detail::CachedIconImage(icon, size); }
