// SPDX-License-Identifier: MIT
// Linked into a copy of KorvaneTest for the start-up benchmark: it watches
// the view's first paint and reports the moment that paint has reached the
// window, on CLOCK_MONOTONIC in nanoseconds, to the file descriptor named by
// KORVANE_FIRST_PAINT_FD; then the process ends at once. The program itself
// is unchanged.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "KorvaneTestDlg.h"
#include "test_support/qt/qt_support.h"

namespace {

class FirstPaintWatcher : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || seen_) return false;
        auto* dlg = dynamic_cast<KorvaneTestDlg*>(AfxGetApp()->m_pMainWnd);
        if (dlg == nullptr || watched != korvane::test_support::widget_of(&dlg->m_view)) return false;
        seen_ = true;
        // After this paint's event: the frame is flushed to the window.
        QTimer::singleShot(0, [] {
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            const long long ns = ts.tv_sec * 1000000000LL + ts.tv_nsec;
            if (const char* fd = std::getenv("KORVANE_FIRST_PAINT_FD")) dprintf(std::atoi(fd), "%lld\n", ns);
            _exit(0);
        });
        return false;
    }

private:
    bool seen_ = false;
};

void install_watcher() { QCoreApplication::instance()->installEventFilter(new FirstPaintWatcher); }

// Runs as soon as the platform's entry routine has created the application.
const bool kInstalled = (qAddPreRoutine(install_watcher), true);

}  // namespace
