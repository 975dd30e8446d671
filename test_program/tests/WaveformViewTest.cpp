// SPDX-License-Identifier: MIT
// The waveform view as it appears on screen: its pixels are read back from
// the view's own control in the shown dialog, after the platform painted it.
#include <QImage>
#include <QTest>

#include <algorithm>
#include <vector>

#include "TestSupport.h"
#include "platform/qt/testing/Testing.h"

namespace {

constexpr QRgb kBlack = 0xFF000000u;

bool IsBlack(const QImage& image, int x, int y)
{
    return (image.pixel(x, y) | 0xFF000000u) == kBlack;
}

// The view's client area as painted, after any pending repaint.
QImage PaintedView(ViewStatic& view)
{
    QCoreApplication::processEvents();
    return RenderClientArea(&view).convertToFormat(QImage::Format_RGB32);
}

// Pixel defects found, the first few described.
class Defects {
public:
    void Add(const QString& what)
    {
        if (m_count++ < 5) m_first << what;
    }
    bool None() const { return m_count == 0; }
    QString Describe() const { return QString("%1 defects: %2").arg(m_count).arg(m_first.join("; ")); }

private:
    int m_count = 0;
    QStringList m_first;
};

// Frame on columns 0 and 511 and rows 0 and 256, mid line on row 128.
Defects FrameAndMidLine(const QImage& image)
{
    Defects defects;
    for (int x = 0; x < 512; ++x) {
        if (!IsBlack(image, x, 0)) defects.Add(QString("top edge, column %1").arg(x));
        if (!IsBlack(image, x, 256)) defects.Add(QString("bottom edge, column %1").arg(x));
        if (!IsBlack(image, x, 128)) defects.Add(QString("mid line, column %1").arg(x));
    }
    for (int y = 0; y <= 256; ++y) {
        if (!IsBlack(image, 0, y)) defects.Add(QString("left edge, row %1").arg(y));
        if (!IsBlack(image, 511, y)) defects.Add(QString("right edge, row %1").arg(y));
    }
    return defects;
}

// Inside the frame, every black pixel of column x (1..510) off the mid line
// belongs to the segments that meet at sample x, so it lies between the rows
// of samples x-1 and x+1 and sample x's own row; sample x's row is black.
Defects Trace(const QImage& image, const uint8_t* samples)
{
    Defects defects;
    for (int x = 1; x < 511; ++x) {
        const int row = 256 - samples[x];
        const int top = std::min({256 - samples[x - 1], row, 256 - samples[x + 1]});
        const int bottom = std::max({256 - samples[x - 1], row, 256 - samples[x + 1]});
        if (!IsBlack(image, x, row)) defects.Add(QString("sample %1 not drawn at row %2").arg(x).arg(row));
        for (int y = 1; y < 256; ++y) {
            if (y == 128 || (y >= top && y <= bottom)) continue;
            if (IsBlack(image, x, y)) defects.Add(QString("stray pixel at column %1, row %2").arg(x).arg(y));
        }
    }
    return defects;
}

#define VERIFY_NO_DEFECTS(defects)                          \
    do {                                                    \
        const Defects found = (defects);                    \
        QVERIFY2(found.None(), qPrintable(found.Describe())); \
    } while (0)

}  // namespace

class WaveformViewTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        SimulateCards(0);
        m_dlg = ShowDialog();
        QVERIFY(m_dlg);
    }
    void cleanup() { m_dlg.reset(); }

    void initialSineHasTheReferenceValues_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("value");
        const int table[][3] = {
            {0, 0, 128},     {1, 1, 131},     {2, 2, 134},     {3, 3, 137},     {4, 4, 140},
            {16, 16, 176},   {32, 32, 218},   {48, 48, 246},   {58, 58, 254},   {59, 69, 255},
            {96, 96, 218},   {127, 127, 131}, {128, 128, 128}, {129, 129, 124}, {160, 160, 37},
            {186, 186, 1},   {187, 197, 0},   {198, 198, 1},   {224, 224, 37},  {255, 255, 124},
            {256, 256, 127}, {257, 257, 131}, {288, 288, 218}, {320, 320, 255}, {384, 384, 128},
            {416, 416, 37},  {443, 453, 0},   {480, 480, 37},  {511, 511, 124},
        };
        for (const auto& row : table)
            QTest::addRow("i=%d..%d", row[0], row[1]) << row[0] << row[1] << row[2];
    }
    void initialSineHasTheReferenceValues()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(int, value);
        const QImage image = PaintedView(m_dlg->m_view);
        for (int i = first; i <= last; ++i) {
            QCOMPARE(int(m_dlg->m_view.Data()[i]), value);
            QVERIFY2(IsBlack(image, i, 256 - value), qPrintable(QString("sample %1").arg(i)));
        }
    }

    // The second period repeats the first except at its first sample.
    void initialSineRepeatsWithOneException()
    {
        const uint8_t* data = m_dlg->m_view.Data();
        for (int i = 1; i < 256; ++i) QCOMPARE(int(data[256 + i]), int(data[i]));
        QCOMPARE(int(data[0]), 128);
        QCOMPARE(int(data[256]), 127);
    }

    void initialSineIsDrawnWithFrameAndMidLine()
    {
        const QImage image = PaintedView(m_dlg->m_view);
        QVERIFY(image.width() >= 512 && image.height() >= 257);
        VERIFY_NO_DEFECTS(FrameAndMidLine(image));
        VERIFY_NO_DEFECTS(Trace(image, m_dlg->m_view.Data()));
    }

    // Flat blocks land on fixed rows: 128 on the mid line, 0 on the bottom
    // edge, 255 just below the top edge. Nothing else inside the frame.
    void flatBlockLandsOnItsRow_data()
    {
        QTest::addColumn<int>("sample");
        QTest::addColumn<int>("row");
        QTest::newRow("128 on the mid line") << 128 << 128;
        QTest::newRow("0 on the bottom edge") << 0 << 256;
        QTest::newRow("255 on row 1") << 255 << 1;
    }
    void flatBlockLandsOnItsRow()
    {
        QFETCH(int, sample);
        QFETCH(int, row);
        std::vector<uint8_t> block(512, static_cast<uint8_t>(sample));
        m_dlg->m_view.SetData(512, block.data());
        const QImage image = PaintedView(m_dlg->m_view);
        VERIFY_NO_DEFECTS(FrameAndMidLine(image));
        Defects defects;
        for (int x = 1; x < 511; ++x) {
            for (int y = 1; y < 256; ++y) {
                const bool expected = y == row || y == 128;
                if (IsBlack(image, x, y) != expected) defects.Add(QString("column %1, row %2").arg(x).arg(y));
            }
        }
        for (int x = 0; x < 511; ++x)
            if (!IsBlack(image, x, row)) defects.Add(QString("trace missing at column %1").arg(x));
        VERIFY_NO_DEFECTS(defects);
    }

    // SetData takes min(length, 512) samples from the left; the rest keep
    // what they showed, and every call repaints, even one that changes nothing.
    void setDataTakesAtMost512Samples_data()
    {
        QTest::addColumn<quint32>("length");
        QTest::addColumn<int>("replaced");
        QTest::newRow("0") << quint32(0) << 0;
        QTest::newRow("1") << quint32(1) << 1;
        QTest::newRow("100") << quint32(100) << 100;
        QTest::newRow("511") << quint32(511) << 511;
        QTest::newRow("512") << quint32(512) << 512;
        QTest::newRow("513") << quint32(513) << 512;
        QTest::newRow("0xFFFFFFFF") << quint32(0xFFFFFFFFu) << 512;
    }
    void setDataTakesAtMost512Samples()
    {
        QFETCH(quint32, length);
        QFETCH(int, replaced);
        ViewStatic& view = m_dlg->m_view;
        const std::vector<uint8_t> before(view.Data(), view.Data() + 512);
        // Exactly 512 bytes, so that a read past them shows under AddressSanitizer.
        auto block = std::make_unique<uint8_t[]>(512);
        for (int i = 0; i < 512; ++i) block[i] = static_cast<uint8_t>(i % 7 == 0 ? 30 : 200);

        QCoreApplication::processEvents();
        PaintCounter paints(NativeWidget(&view));
        view.SetData(length, block.get());
        QCOMPARE(paints.count(), 0);  // SetData draws nothing itself
        QTRY_VERIFY(paints.count() >= 1);

        for (int i = 0; i < 512; ++i) QCOMPARE(int(view.Data()[i]), int(i < replaced ? block[i] : before[i]));
        const QImage image = PaintedView(view);
        VERIFY_NO_DEFECTS(FrameAndMidLine(image));
        VERIFY_NO_DEFECTS(Trace(image, view.Data()));
    }

    // Several blocks between two paints cost one repaint.
    void invalidationsMerge()
    {
        ViewStatic& view = m_dlg->m_view;
        QCoreApplication::processEvents();
        PaintCounter paints(NativeWidget(&view));
        const auto block = CounterBlock();
        for (int i = 0; i < 10; ++i) view.SetData(512, block.data());
        QTRY_VERIFY(paints.count() >= 1);
        QCoreApplication::processEvents();
        QCOMPARE(paints.count(), 1);
    }

private:
    std::unique_ptr<ProbeDlg> m_dlg;
};

QTEST_MAIN(WaveformViewTest)
#include "WaveformViewTest.moc"
