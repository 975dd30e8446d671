// SPDX-License-Identifier: MIT
// The frame around the test dialog: its system menu and the About box, the
// window icons, the minimised painting, the drag icon and the version block.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "KorvaneTestResources.h"
#include "TestSupport.h"
#include "platform/qt/testing/Testing.h"

namespace {

// Runs `inspect` on the About box once it is showing, then closes it as its
// OK button would. Returns false when no About box opened within a second.
class AboutBoxWatcher : public QObject {
public:
    explicit AboutBoxWatcher(std::function<void(QWidget*)> inspect = nullptr) : m_inspect(std::move(inspect))
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            QWidget* box = QApplication::activeModalWidget();
            if (box == nullptr || box->windowTitle() != QString("关于 KorvaneTest")) return;
            m_poll.stop();
            ++m_seen;
            if (m_inspect) m_inspect(box);
            auto* ok = box->findChild<QPushButton*>();
            if (ok) ok->click();
        });
        m_poll.start(5);
    }
    int seen() const { return m_seen; }

private:
    QTimer m_poll;
    std::function<void(QWidget*)> m_inspect;
    int m_seen = 0;
};

}  // namespace

class ApplicationShellTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        SimulateCards(1);
        m_dlg = ShowDialog();
        QVERIFY(m_dlg);
    }
    void cleanup()
    {
        SetDrawIconObserver(nullptr);
        m_dlg.reset();
    }

    // The system menu ends with a separator and the About item, access key A.
    void systemMenuEndsWithAbout()
    {
        Menu* menu = m_dlg->GetSystemMenu(FALSE);
        QVERIFY(menu);
        const auto& items = menu->Items();
        QVERIFY(items.size() >= 2);
        const Menu::Item& separator = items[items.size() - 2];
        const Menu::Item& about = items.back();
        QVERIFY(separator.flags & MF_SEPARATOR);
        QVERIFY(!(about.flags & MF_SEPARATOR));
        QCOMPARE(about.id, UINT_PTR(0x10));
        QCOMPARE(QString::fromStdString(about.text), QString("关于 KorvaneTest(&A)..."));
        QCOMPARE(AccessKeyOf(about.text.c_str()), 'A');

        // The menu as the user opens it.
        QMenu* shown = TrackSystemMenu(m_dlg.get(), NativeWidget(m_dlg.get())->mapToGlobal(QPoint(10, 10)));
        QVERIFY(shown);
        const QList<QAction*> actions = shown->actions();
        QVERIFY(actions.size() >= 2);
        QVERIFY(actions[actions.size() - 2]->isSeparator());
        QCOMPARE(actions.back()->text(), QString("关于 KorvaneTest(&A)..."));
        shown->close();
    }

    // Choosing the item in the shown menu opens the About box.
    void choosingAboutOpensTheBox()
    {
        QMenu* shown = TrackSystemMenu(m_dlg.get(), NativeWidget(m_dlg.get())->mapToGlobal(QPoint(10, 10)));
        QVERIFY(shown);
        AboutBoxWatcher watcher;
        shown->actions().back()->trigger();
        shown->close();
        QTRY_COMPARE(watcher.seen(), 1);
    }

    // Values 0x10 to 0x1F open the About box (the low four bits are the
    // platform's); any other value gets the default handling.
    void systemCommands_data()
    {
        QTest::addColumn<uint>("command");
        QTest::addColumn<int>("aboutBoxes");
        QTest::newRow("0x10") << 0x10u << 1;
        QTest::newRow("0x11") << 0x11u << 1;
        QTest::newRow("0x1F") << 0x1Fu << 1;
        QTest::newRow("0x0F") << 0x0Fu << 0;
        QTest::newRow("0x20") << 0x20u << 0;
        QTest::newRow("SC_MAXIMIZE") << uint(SC_MAXIMIZE) << 0;
    }
    void systemCommands()
    {
        QFETCH(uint, command);
        QFETCH(int, aboutBoxes);
        AboutBoxWatcher watcher;
        m_dlg->SendMessage(WM_SYSCOMMAND, command, 0);
        QTest::qWait(50);
        QCOMPARE(watcher.seen(), aboutBoxes);
        QVERIFY(NativeWidget(m_dlg.get())->isVisible());
    }

    // The About box as shown: caption, icon 128, its two lines of text and
    // 确定, in template order, at their places in pixels (base units 6 x 12).
    void aboutBoxContents()
    {
        QList<QPair<QString, QRect>> texts;
        QString caption;
        QList<QRect> icons;
        QStringList buttons;
        QSize size;
        QRect okRect;
        AboutBoxWatcher watcher([&](QWidget* box) {
            caption = box->windowTitle();
            size = box->size();
            if (auto* ok = box->findChild<QPushButton*>()) okRect = ok->geometry();
            for (QLabel* label : box->findChildren<QLabel*>()) {
                if (!label->pixmap().isNull()) icons << label->geometry();
                else texts << qMakePair(label->text(), label->geometry());
            }
            for (QPushButton* button : box->findChildren<QPushButton*>()) buttons << button->text();
        });
        m_dlg->SendMessage(WM_SYSCOMMAND, 0x10, 0);
        QCOMPARE(watcher.seen(), 1);
        QCOMPARE(caption, QString("关于 KorvaneTest"));
        // The icon at (11, 17) takes the icon's own 32 x 32 pixels.
        QCOMPARE(icons, QList<QRect>{QRect(17, 26, 32, 32)});
        // Two lines at (40, 10) and (40, 25), 119 x 8; the second line's words are ours.
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts[0].first, QString("KorvaneTest 1.0 版"));
        QCOMPARE(texts[0].second, QRect(60, 15, 179, 12));
        QVERIFY(!texts[1].first.isEmpty());
        QCOMPARE(texts[1].second, QRect(60, 38, 179, 12));
        QCOMPARE(buttons, QStringList{"确定"});
        // 235 x 55 dialog units; OK at (178, 7), 50 x 14.
        QCOMPARE(size, QSize(353, 83));
        QCOMPARE(okRect, QRect(267, 11, 75, 21));
    }

    // The periodic acquisition goes on while the About box is open, and is
    // in the same state when it closes.
    void acquisitionRunsUnderTheAboutBox()
    {
        m_dlg->Click(1001);
        m_dlg->Click(1002);
        m_dlg->Click(1008);
        QTRY_VERIFY(!m_dlg->m_timerIds.empty());
        size_t ticksWhileOpen = 0;
        AboutBoxWatcher watcher([&](QWidget*) {
            const size_t start = m_dlg->m_timerIds.size();
            QTRY_VERIFY(m_dlg->m_timerIds.size() >= start + 3);
            ticksWhileOpen = m_dlg->m_timerIds.size() - start;
        });
        m_dlg->SendMessage(WM_SYSCOMMAND, 0x10, 0);
        QCOMPARE(watcher.seen(), 1);
        QVERIFY(ticksWhileOpen >= 3);
        QCOMPARE(m_dlg->m_bSwitch, 0);
        const size_t ticks = m_dlg->m_timerIds.size();
        QTRY_VERIFY(m_dlg->m_timerIds.size() > ticks);
        m_dlg->Click(1008);
    }

    // Close from the system menu ends the modal run as Cancel.
    void closeEndsAsCancel()
    {
        m_dlg.reset();
        ProbeDlg dlg;
        QTimer::singleShot(0, [&] { dlg.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0); });
        QCOMPARE(dlg.DoModal(), INT_PTR(IDCANCEL));
    }

    // Icon 128 is the big and the small window icon and the drag icon.
    void windowIcons()
    {
        HICON icon = AfxGetApp()->LoadIcon(128);
        QVERIFY(icon);
        QCOMPARE(m_dlg->m_hIcon, icon);
        QCOMPARE(m_dlg->GetIcon(TRUE), icon);
        QCOMPARE(m_dlg->GetIcon(FALSE), icon);
        QCOMPARE(reinterpret_cast<HICON>(m_dlg->SendMessage(WM_QUERYDRAGICON)), icon);
        QVERIFY(!NativeWidget(m_dlg.get())->windowIcon().isNull());
        // Both pictures, 16 colours with a transparent corner.
        for (int size : {32, 16}) {
            const QImage image = IconToImage(icon, size);
            QCOMPARE(image.size(), QSize(size, size));
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
        }
    }

    // Minimised, the icon is centred in the client area, truncating toward
    // zero: (width - 32 + 1) / 2.
    void minimisedIconPosition_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::newRow("36 x 36") << 36 << 36 << 2 << 2;
        QTest::newRow("35 x 35") << 35 << 35 << 2 << 2;
        QTest::newRow("0 x 0") << 0 << 0 << -15 << -15;
        QTest::newRow("160 x 31") << 160 << 31 << 64 << 0;
    }
    void minimisedIconPosition()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, x);
        QFETCH(int, y);
        QList<QPoint> drawn;
        QList<HICON> icons;
        SetDrawIconObserver([&](Wnd* wnd, int ix, int iy, HICON icon) {
            if (wnd != m_dlg.get()) return;
            drawn << QPoint(ix, iy);
            icons << icon;
        });
        NativeWidget(m_dlg.get())->showMinimized();
        QTRY_VERIFY(m_dlg->IsIconic());
        const Rect client{0, 0, width, height};
        OverrideClientRect(m_dlg.get(), &client);
        m_dlg->SendMessage(WM_PAINT);
        OverrideClientRect(m_dlg.get(), nullptr);
        QCOMPARE(drawn, QList<QPoint>{QPoint(x, y)});
        QCOMPARE(icons.front(), m_dlg->m_hIcon);
    }

    // Not minimised, the dialog paints as any dialog does: no icon.
    void restoredWindowDrawsNoIcon()
    {
        int drawn = 0;
        SetDrawIconObserver([&](Wnd* wnd, int, int, HICON) { drawn += wnd == m_dlg.get(); });
        QVERIFY(!m_dlg->IsIconic());
        m_dlg->SendMessage(WM_PAINT);
        QCOMPARE(drawn, 0);
    }

    // The version block, and the desktop entry that carries it on Linux.
    void versionBlock()
    {
        QCOMPARE(QString(kKorvaneTestVersion.fileVersion), QString("1.0.0.1"));
        QCOMPARE(QString(kKorvaneTestVersion.productVersion), QString("1.0.0.1"));
        QCOMPARE(QString(kKorvaneTestVersion.internalName), QString("KorvaneTest"));
        QCOMPARE(QString(kKorvaneTestVersion.originalFilename), QString("KorvaneTest.EXE"));
        QCOMPARE(QString::fromUtf8(kKorvaneTestVersion.productName), QString("KorvaneTest 应用程序"));
        QCOMPARE(kKorvaneTestVersion.language, 0x0804u);
        QCOMPARE(kKorvaneTestVersion.codePage, 1200u);

        QFile file(KORVANE_DESKTOP_ENTRY);
        QVERIFY2(file.open(QIODevice::ReadOnly | QIODevice::Text), KORVANE_DESKTOP_ENTRY);
        QMap<QString, QString> entry;
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
            const int equals = line.indexOf('=');
            if (equals > 0 && !line.startsWith('#')) entry[line.left(equals)] = line.mid(equals + 1);
        }
        QCOMPARE(entry["X-Korvane-FileVersion"], QString(kKorvaneTestVersion.fileVersion));
        QCOMPARE(entry["X-Korvane-ProductVersion"], QString(kKorvaneTestVersion.productVersion));
        QCOMPARE(entry["X-Korvane-InternalName"], QString(kKorvaneTestVersion.internalName));
        QCOMPARE(entry["X-Korvane-OriginalFilename"], QString(kKorvaneTestVersion.originalFilename));
        QCOMPARE(entry["X-Korvane-ProductName"], QString::fromUtf8(kKorvaneTestVersion.productName));
        QCOMPARE(entry["X-Korvane-Language"].toUInt(nullptr, 16), kKorvaneTestVersion.language);
        QCOMPARE(entry["X-Korvane-CodePage"].toUInt(nullptr, 16), kKorvaneTestVersion.codePage);
        QCOMPARE(entry["Exec"], QString("KorvaneTest"));
    }

private:
    std::unique_ptr<ProbeDlg> m_dlg;
};

QTEST_MAIN(ApplicationShellTest)
#include "ApplicationShellTest.moc"
