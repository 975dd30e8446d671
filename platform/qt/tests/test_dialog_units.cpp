// SPDX-License-Identifier: MIT
// Dialog units -> pixels: the dialog font's base units and the multiply-divide rounding.
#include <QtGui/QFontInfo>
#include <QtTest/QtTest>

#include "Platform.h"
#include "Testing.h"

namespace {
// Checks the conversion from dialog units to pixels in three stages: the rounding arithmetic, the
// base units taken from a font, and a window built from a template. The rounding rows reuse the
// template's own sizes, so a failing row there helps to explain a wrong widget geometry later. The
// expected pixels depend on base units of 6 by 12, which the Song face yields at 9 points.
DialogTemplate MainLikeTemplate(int id, const char* face) {
  DialogTemplate tpl;
  tpl.id = id;
  tpl.extended = true;
  tpl.caption = "Units";
  tpl.cx = 414;
  tpl.cy = 187;
  tpl.style = 0x90C800C0;
  tpl.fontFace = face;
  tpl.pointSize = 9;
  tpl.controls = {
      {1000, Static, nullptr, 7, 7, 343, 173, 0x50021000, 0, 0},
      {1001, PushButton, "查找设备", 357, 7, 50, 14, 0x50010000, 0, 0},
  };
  return tpl;
}
}  // namespace

class DialogUnitsTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void mulDivRoundsHalvesAwayFromZero_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("numerator");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<int>("expected");
    QTest::newRow("343*6/4 = 514.5") << 343 << 6 << 4 << 515;
    QTest::newRow("173*12/8 = 259.5") << 173 << 12 << 8 << 260;
    QTest::newRow("414*6/4 = 621") << 414 << 6 << 4 << 621;
    QTest::newRow("187*12/8 = 280.5") << 187 << 12 << 8 << 281;
    QTest::newRow("9pt at 96 dpi") << 9 << 96 << 72 << 12;
    QTest::newRow("below half") << 5 << 1 << 4 << 1;
    // -9 / 2 is -4.5 and goes to -5, away from zero; adding a half and truncating would give -4.
    QTest::newRow("negative half") << -3 << 3 << 2 << -5;
    // A zero divisor is reported as -1 instead of causing a division fault.
    QTest::newRow("zero divisor") << 1 << 1 << 0 << -1;
  }
  void mulDivRoundsHalvesAwayFromZero() {
    QFETCH(int, number);
    QFETCH(int, numerator);
    QFETCH(int, denominator);
    QFETCH(int, expected);
    QCOMPARE(MulDiv(number, numerator, denominator), expected);
  }

  void songFaceMapsToUmingWithoutAntialiasing_data() {
    QTest::addColumn<QString>("face");
    QTest::newRow("宋体") << QString::fromUtf8("宋体");
    QTest::newRow("SimSun") << QStringLiteral("SimSun");
  }
  void songFaceMapsToUmingWithoutAntialiasing() {
    QFETCH(QString, face);
    const QByteArray utf8 = face.toUtf8();
    QFont font = DialogFont(utf8.constData(), 9, 0, false);
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("AR PL UMing CN"));
    QCOMPARE(font.pixelSize(), 12);  // pixels, not points: independent of the screen's DPI
    QVERIFY(font.styleStrategy() & QFont::NoAntialias);
    int bx = 0, by = 0;
    // Widths are scaled by bx / 4 and heights by by / 8, so a different font here would change the
    // sizes of whole dialogs.
    DialogBaseUnits(font, &bx, &by);
    QCOMPARE(bx, 6);
    QCOMPARE(by, 12);
  }

  // The test dialog's sizes: 414 x 187 DLU -> 621 x 281 client pixels, the view 343 x 173 -> 515 x 260.
  void templateBuildsWindowOfConvertedSize() {
    // Must come before Create, which looks the template up by its id.
    RegisterDialogTemplate(MainLikeTemplate(7102, "宋体"));
    Dialog dialog(7102);
    QVERIFY(dialog.Create());
    const Rect base = dialog.GetBaseUnits();
    QCOMPARE(base.right, 6);
    QCOMPARE(base.bottom, 12);
    QWidget* window = NativeWidget(&dialog);
    QCOMPARE(window->size(), QSize(621, 281));
    Rect client;
    dialog.GetClientRect(&client);
    QCOMPARE(client.Width(), 621);
    QCOMPARE(client.Height(), 281);
    QWidget* view = NativeWidget(dialog.GetDlgItem(1000));
    // The offset 7 becomes 7 * 6 / 4 = 10.5 across and 7 * 12 / 8 = 10.5 down, and both round to
    // 11.
    QCOMPARE(view->geometry(), QRect(11, 11, 515, 260));
    QWidget* button = NativeWidget(dialog.GetDlgItem(1001));
    // 357 * 6 / 4 = 535.5 rounds to 536, while 50 and 14 convert exactly to 75 and 21.
    QCOMPARE(button->geometry(), QRect(536, 11, 75, 21));
    QCOMPARE(QFontInfo(button->font()).family(), QStringLiteral("AR PL UMing CN"));
    const DialogTemplate* tpl = FindDialogTemplate(7102);
    // Computed from the template without a window, and must agree with the geometry of the real
    // widget above.
    const Rect r = ControlRect(*tpl, tpl->controls[0]);
    QCOMPARE(QRect(r.left, r.top, r.Width(), r.Height()), QRect(11, 11, 515, 260));
    const Rect c = DialogClientRect(*tpl);
    QCOMPARE(QSize(c.Width(), c.Height()), QSize(621, 281));
  }
};

QTEST_MAIN(DialogUnitsTest)
#include "test_dialog_units.moc"
