// SPDX-License-Identifier: MIT
// Offscreen rendering of windows for tests and benchmarks, and icon conversion.
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include "../Platform.h"
#include "../Testing.h"
#include "Widgets.h"

QImage RenderClientArea(Wnd* wnd) {
  if (!wnd || !wnd->GetWidget()) return {};
  QWidget* widget = wnd->GetWidget();
  const QRect area = wnd->GetHost() ? wnd->GetHost()->ClientArea() : widget->rect();
  QImage image(area.size(), QImage::Format_RGB32);
  image.fill(widget->palette().color(widget->backgroundRole()));
  // render() runs the widget's paint event (and so the window object's paint handling) into the image.
  widget->render(&image, QPoint(), QRegion(area), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  return image;
}

QImage RenderWindow(Wnd* wnd) {
  if (!wnd || !wnd->GetWidget()) return {};
  return wnd->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QObject* TimerOwner(Wnd* wnd) { return platform_detail::TimerHost::Of(wnd); }

QImage IconToImage(HICON icon, int size) { return platform_detail::CachedIconImage(icon, size); }
