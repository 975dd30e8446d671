// SPDX-License-Identifier: MIT
// The frame around the test dialog: its system menu and the About box, the
// window icons, the minimised painting, the drag icon and the version block.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

#include "KorvaneTestResources.h"
#include "platform/qt/testing/testing.h"
#include "test_support/test_support.h"
#include "test_support/virtual_bus.h"
#include "test_support/qt/qt_support.h"

namespace {

using namespace korvane::test_support;

// Runs `inspect` on the About box once it is showing, then closes it as its
// OK button would. Returns false when no About box opened within a second.
class AboutBoxWatcher : public QObject {
public:
    explicit AboutBoxWatcher(std::function<void(QWidget*)> inspect = nullptr) : inspect_(std::move(inspect))
    {
        connect(&poll_, &QTimer::timeout, this, [this] {
            QWidget* box = QApplication::activeModalWidget();
            if (box == nullptr || box->windowTitle() != QString("关于 KorvaneTest")) return;
            poll_.stop();
            ++seen_;
            if (inspect_) inspect_(box);
            auto* ok = box->findChild<QPushButton*>();
            if (ok) ok->click();
        });
        poll_.start(5);
    }
    int seen() const { return seen_; }

private:
    QTimer poll_;
    std::function<void(QWidget*)> inspect_;
    int seen_ = 0;
};

class ApplicationShellTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(show()); }
    void TearDown() override
    {
        set_draw_icon_observer(nullptr);
        dlg_.reset();
    }
    // A fresh dialog over one card.
    bool show()
    {
        dlg_.reset();
        simulate_cards(1);
        dlg_ = show_dialog();
        return dlg_ != nullptr;
    }
    QMenu* show_system_menu() { return system_menu_at(*dlg_, widget_of(dlg_.get())->mapToGlobal(QPoint(10, 10))); }

    std::unique_ptr<TickCountingDlg> dlg_;
};

// The system menu ends with a separator and the About item, access key A.
TEST_F(ApplicationShellTest, SystemMenuEndsWithAbout)
{
    Menu* menu = dlg_->GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    const auto& items = menu->Items();
    ASSERT_GE(items.size(), 2u);
    const Menu::Item& separator = items[items.size() - 2];
    const Menu::Item& about = items.back();
    EXPECT_TRUE(separator.flags & MF_SEPARATOR);
    EXPECT_FALSE(about.flags & MF_SEPARATOR);
    EXPECT_EQ(about.id, UINT_PTR(0x10));
    EXPECT_EQ(about.text, "关于 KorvaneTest(&A)...");
    EXPECT_EQ(AccessKeyOf(about.text.c_str()), 'A');

    // The menu as the user opens it.
    QMenu* shown = show_system_menu();
    ASSERT_NE(shown, nullptr);
    const QList<QAction*> actions = shown->actions();
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    EXPECT_EQ(actions.back()->text(), QString("关于 KorvaneTest(&A)..."));
    shown->close();
}

// Choosing the item in the shown menu opens the About box.
TEST_F(ApplicationShellTest, ChoosingAboutOpensTheBox)
{
    QMenu* shown = show_system_menu();
    ASSERT_NE(shown, nullptr);
    AboutBoxWatcher watcher;
    shown->actions().back()->trigger();
    shown->close();
    EXPECT_TRUE(pump_until([&] { return watcher.seen() == 1; }));
}

// Values 0x10 to 0x1F open the About box (the low four bits are the
// platform's); any other value gets the default handling.
TEST_F(ApplicationShellTest, SystemCommands)
{
    const struct {
        const char* name;
        UINT command;
        int about_boxes;
    } cases[] = {
        {"0x10", 0x10, 1},
        {"0x11", 0x11, 1},
        {"0x1F", 0x1F, 1},
        {"0x0F", 0x0F, 0},
        {"0x20", 0x20, 0},
        {"SC_MAXIMIZE", SC_MAXIMIZE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(show());
        AboutBoxWatcher watcher;
        dlg_->SendMessage(WM_SYSCOMMAND, c.command, 0);
        korvane::test_driver::Pump(50);
        EXPECT_EQ(watcher.seen(), c.about_boxes);
        EXPECT_TRUE(widget_of(dlg_.get())->isVisible());
    }
}

// The About box as shown: caption, icon 128, its two lines of text and
// 确定, in template order, at their places in pixels (base units 6 x 12).
TEST_F(ApplicationShellTest, AboutBoxContents)
{
    QList<QPair<QString, QRect>> texts;
    QString caption;
    QList<QRect> icons;
    QStringList buttons;
    QSize size;
    QRect ok_rect;
    AboutBoxWatcher watcher([&](QWidget* box) {
        caption = box->windowTitle();
        size = box->size();
        if (auto* ok = box->findChild<QPushButton*>()) ok_rect = ok->geometry();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->pixmap().isNull())
                icons << label->geometry();
            else
                texts << qMakePair(label->text(), label->geometry());
        }
        for (QPushButton* button : box->findChildren<QPushButton*>()) buttons << button->text();
    });
    dlg_->SendMessage(WM_SYSCOMMAND, 0x10, 0);
    ASSERT_EQ(watcher.seen(), 1);
    EXPECT_EQ(caption, QString("关于 KorvaneTest"));
    // The icon at (11, 17) takes the icon's own 32 x 32 pixels.
    EXPECT_EQ(icons, QList<QRect>{QRect(17, 26, 32, 32)});
    // Two lines at (40, 10) and (40, 25), 119 x 8; the second line's words are ours.
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0].first, QString("KorvaneTest 1.0 版"));
    EXPECT_EQ(texts[0].second, QRect(60, 15, 179, 12));
    EXPECT_FALSE(texts[1].first.isEmpty());
    EXPECT_EQ(texts[1].second, QRect(60, 38, 179, 12));
    EXPECT_EQ(buttons, QStringList{"确定"});
    // 235 x 55 dialog units; OK at (178, 7), 50 x 14.
    EXPECT_EQ(size, QSize(353, 83));
    EXPECT_EQ(ok_rect, QRect(267, 11, 75, 21));
}

// The periodic acquisition goes on while the About box is open, and is
// in the same state when it closes.
TEST_F(ApplicationShellTest, AcquisitionRunsUnderTheAboutBox)
{
    start_acquisition(*dlg_);
    EXPECT_TRUE(wait_for_ticks(*dlg_, 1));
    long ticks_while_open = 0;
    AboutBoxWatcher watcher([&](QWidget*) {
        const long start = dlg_->m_nTicks;
        EXPECT_TRUE(wait_for_ticks(*dlg_, 3));
        ticks_while_open = dlg_->m_nTicks - start;
    });
    dlg_->SendMessage(WM_SYSCOMMAND, 0x10, 0);
    EXPECT_EQ(watcher.seen(), 1);
    EXPECT_GE(ticks_while_open, 3);
    EXPECT_EQ(dlg_->m_bSwitch, 0);
    EXPECT_TRUE(wait_for_ticks(*dlg_, 1));
    click_control(*dlg_, 1008);
}

// Close from the system menu ends the modal run as Cancel.
TEST_F(ApplicationShellTest, CloseEndsAsCancel)
{
    dlg_.reset();
    TickCountingDlg dlg;
    korvane::test_driver::Later(0, [&] { dlg.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0); });
    EXPECT_EQ(dlg.DoModal(), INT_PTR(IDCANCEL));
}

// Icon 128 is the big and the small window icon and the drag icon.
TEST_F(ApplicationShellTest, WindowIcons)
{
    HICON icon = AfxGetApp()->LoadIcon(128);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(dlg_->m_hIcon, icon);
    EXPECT_EQ(dlg_->GetIcon(TRUE), icon);
    EXPECT_EQ(dlg_->GetIcon(FALSE), icon);
    EXPECT_EQ(reinterpret_cast<HICON>(dlg_->SendMessage(WM_QUERYDRAGICON)), icon);
    EXPECT_FALSE(widget_of(dlg_.get())->windowIcon().isNull());
    // Both pictures, 16 colours with a transparent corner.
    for (int size : {32, 16}) {
        SCOPED_TRACE(size);
        const QImage image = icon_to_image(icon, size);
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }
}

// Minimised, the icon is centred in the client area, truncating toward
// zero: (width - 32 + 1) / 2.
TEST_F(ApplicationShellTest, MinimisedIconPosition)
{
    const struct {
        int width, height, x, y;
    } cases[] = {{36, 36, 2, 2}, {35, 35, 2, 2}, {0, 0, -15, -15}, {160, 31, 64, 0}};
    QList<QPoint> drawn;
    QList<HICON> icons;
    set_draw_icon_observer([&](Wnd* wnd, int ix, int iy, HICON icon) {
        if (wnd != dlg_.get()) return;
        drawn << QPoint(ix, iy);
        icons << icon;
    });
    widget_of(dlg_.get())->showMinimized();
    ASSERT_TRUE(pump_until([&] { return dlg_->IsIconic() != FALSE; }));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        drawn.clear();
        icons.clear();
        const Rect client{0, 0, c.width, c.height};
        override_client_rect(dlg_.get(), &client);
        dlg_->SendMessage(WM_PAINT);
        override_client_rect(dlg_.get(), nullptr);
        EXPECT_EQ(drawn, QList<QPoint>{QPoint(c.x, c.y)});
        ASSERT_FALSE(icons.isEmpty());
        EXPECT_EQ(icons.front(), dlg_->m_hIcon);
    }
}

// Not minimised, the dialog paints as any dialog does: no icon.
TEST_F(ApplicationShellTest, RestoredWindowDrawsNoIcon)
{
    int drawn = 0;
    set_draw_icon_observer([&](Wnd* wnd, int, int, HICON) { drawn += wnd == dlg_.get(); });
    EXPECT_FALSE(dlg_->IsIconic());
    dlg_->SendMessage(WM_PAINT);
    EXPECT_EQ(drawn, 0);
}

// The version block, and the desktop entry that carries it on Linux.
TEST_F(ApplicationShellTest, VersionBlock)
{
    const VersionBlock& v = kKorvaneTestVersion;
    EXPECT_STREQ(v.fileVersion, "1.0.0.1");
    EXPECT_STREQ(v.productVersion, "1.0.0.1");
    EXPECT_STREQ(v.internalName, "KorvaneTest");
    EXPECT_STREQ(v.originalFilename, "KorvaneTest.EXE");
    EXPECT_STREQ(v.productName, "KorvaneTest 应用程序");
    EXPECT_EQ(v.language, 0x0804u);
    EXPECT_EQ(v.codePage, 1200u);

    QFile file(KORVANE_DESKTOP_ENTRY);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << KORVANE_DESKTOP_ENTRY;
    QMap<QString, QString> entry;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0 && !line.startsWith('#')) entry[line.left(equals)] = line.mid(equals + 1);
    }
    const struct {
        const char* key;
        QString value;
    } fields[] = {
        {"X-Korvane-FileVersion", v.fileVersion},
        {"X-Korvane-ProductVersion", v.productVersion},
        {"X-Korvane-InternalName", v.internalName},
        {"X-Korvane-OriginalFilename", v.originalFilename},
        {"X-Korvane-ProductName", QString::fromUtf8(v.productName)},
        {"Exec", "KorvaneTest"},
    };
    for (const auto& f : fields) EXPECT_EQ(entry[f.key], f.value) << f.key;
    EXPECT_EQ(entry["X-Korvane-Language"].toUInt(nullptr, 16), v.language);
    EXPECT_EQ(entry["X-Korvane-CodePage"].toUInt(nullptr, 16), v.codePage);
}

}  // namespace
