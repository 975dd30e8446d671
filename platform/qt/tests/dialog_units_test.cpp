// SPDX-License-Identifier: MIT
// Dialog units -> pixels on Qt: the dialog font and its base units, and the sizes of a template.
#include <gtest/gtest.h>

#include <QtGui/QFontInfo>
#include <QtWidgets/QWidget>

#include "test_templates.h"
#include "platform.h"
#include "testing.h"

namespace {

TEST(DialogUnitsTest, SongFaceMapsToUmingWithoutAntialiasing)
{
    for (const char* face : {"宋体", "SimSun"}) {
        SCOPED_TRACE(face);
        QFont font = dialog_font(face, 9, 0, false);
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("AR PL UMing CN"));
        EXPECT_EQ(font.pixelSize(), 12);  // pixels, not points: independent of the screen's DPI
        EXPECT_TRUE(font.styleStrategy() & QFont::NoAntialias);
        int bx = 0, by = 0;
        dialog_base_units(font, &bx, &by);
        EXPECT_EQ(bx, 6);
        EXPECT_EQ(by, 12);
    }
}

// The program's dialog sizes: 414 x 187 DLU -> 621 x 281 client pixels, the view 343 x 173 -> 515 x 260.
TEST(DialogUnitsTest, TemplateBuildsWindowOfConvertedSize)
{
    RegisterDialogTemplate(main_like_template(7102, "Units"));
    Dialog dialog(7102);
    ASSERT_TRUE(dialog.Create());
    const Rect base = dialog.GetBaseUnits();
    EXPECT_EQ(base.right, 6);
    EXPECT_EQ(base.bottom, 12);
    QWidget* window = native_widget(&dialog);
    EXPECT_EQ(window->size(), QSize(621, 281));
    Rect client;
    dialog.GetClientRect(&client);
    EXPECT_EQ(client.Width(), 621);
    EXPECT_EQ(client.Height(), 281);
    QWidget* view = native_widget(dialog.GetDlgItem(1000));
    EXPECT_EQ(view->geometry(), QRect(11, 11, 515, 260));
    QWidget* button = native_widget(dialog.GetDlgItem(1001));
    EXPECT_EQ(button->geometry(), QRect(536, 11, 75, 21));
    EXPECT_EQ(QFontInfo(button->font()).family(), QStringLiteral("AR PL UMing CN"));
    const DialogTemplate* tpl = FindDialogTemplate(7102);
    const Rect r = control_rect(*tpl, tpl->controls[0]);
    EXPECT_EQ(QRect(r.left, r.top, r.Width(), r.Height()), QRect(11, 11, 515, 260));
    const Rect c = dialog_client_rect(*tpl);
    EXPECT_EQ(QSize(c.Width(), c.Height()), QSize(621, 281));
}

}  // namespace
