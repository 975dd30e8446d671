// SPDX-License-Identifier: MIT
// The program's resources as data: the About box and test dialog templates, string, icon, version.
// Templates in dialog units, in template order (which is the tab order);
// all texts UTF-8.
#include "KorvaneTestResources.h"

#include "platform/resources.h"
#include "resource.h"

#include "KorvaneTest16.xpm"
#include "KorvaneTest32.xpm"

namespace {

// About box: classic template, pop-up with caption, system menu and modal
// frame, font from the template, shown by the modal run.
DialogTemplate AboutTemplate()
{
    DialogTemplate t{};
    t.id = IDD_ABOUTBOX;
    t.extended = false;
    t.caption = "关于 KorvaneTest";
    t.x = 0, t.y = 0, t.cx = 235, t.cy = 55;
    t.style = 0x80C800C0;
    t.exStyle = 0;
    t.fontFace = "宋体";
    t.pointSize = 9;
    t.weight = 0;
    t.italic = false;
    t.charset = 1;
    t.controls = {
        {-1, ControlKind::IconStatic, "", 11, 17, 20, 20, 0x50000003, 0, IDR_MAINFRAME},
        {-1, ControlKind::Static, "KorvaneTest 1.0 版", 40, 10, 119, 8, 0x50020080, 0, 0},
        {-1, ControlKind::Static, "Korvane 数据采集卡测试程序", 40, 25, 119, 8, 0x50020000, 0, 0},
        {IDOK, ControlKind::DefPushButton, "确定", 178, 7, 50, 14, 0x50030001, 0, 0},
    };
    return t;
}

// Test dialog: extended template, visible pop-up with caption, system menu
// and modal frame, no minimise or maximise box; an application window so it
// has a taskbar button of its own.
DialogTemplate TestDialogTemplate()
{
    DialogTemplate t{};
    t.id = IDD_KORVANETEST_DIALOG;
    t.extended = true;
    t.caption = "KorvaneTest";
    t.x = 0, t.y = 0, t.cx = 414, t.cy = 187;
    t.style = 0x90C800C0;
    t.exStyle = 0x00040000;
    t.fontFace = "宋体";
    t.pointSize = 9;
    t.weight = 0;
    t.italic = false;
    t.charset = 1;
    t.controls = {
        {IDC_VIEW, ControlKind::Static, "", 7, 7, 343, 173, 0x50021000, 0, 0},
        {IDC_FIND_DEVICE, ControlKind::PushButton, "查找设备", 357, 7, 50, 14, 0x50010000, 0, 0},
        {IDC_OPEN_DEVICE, ControlKind::PushButton, "打开", 357, 45, 50, 14, 0x50010000, 0, 0},
        {IDC_CLOSE_DEVICE, ControlKind::PushButton, "关闭", 357, 65, 50, 14, 0x50010000, 0, 0},
        {IDC_READ_CHANNEL2, ControlKind::PushButton, "读通道二", 357, 85, 50, 14, 0x50010000, 0, 0},
        {IDC_CHANNEL_COMBO, ControlKind::ComboBox, "", 359, 27, 48, 30, 0x50210102, 0, 0},
        {IDC_READ_CHANNEL3, ControlKind::PushButton, "读通道三", 357, 104, 50, 14, 0x50010000, 0, 0},
        {IDC_SPEED_TEST, ControlKind::PushButton, "速度测试", 357, 125, 50, 14, 0x50010000, 0, 0},
        {IDC_SWITCH, ControlKind::CheckBox, "开关", 357, 151, 50, 14, 0x50011003, 0, 0},
    };
    return t;
}

// The icon pictures are XPM files whose pixel characters are palette
// indices in hex ('.' transparent), so the same files serve as the desktop
// icons. `xpm` has a header line, 17 colour lines, then the rows.
IconImage ImageFromXpm(const char* const* xpm, int size)
{
    constexpr int kColourLines = 17;
    IconImage image;
    image.width = size;
    image.height = size;
    image.pixels.reserve(static_cast<size_t>(size) * size);
    image.mask.reserve(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; ++y) {
        const char* row = xpm[1 + kColourLines + y];
        for (int x = 0; x < size; ++x) {
            const char c = row[x];
            const bool transparent = c == '.';
            image.pixels.push_back(transparent ? static_cast<uint8_t>(IconBlack)
                                   : c <= '9'  ? static_cast<uint8_t>(c - '0')
                                               : static_cast<uint8_t>(c - 'A' + 10));
            image.mask.push_back(transparent ? 1 : 0);
        }
    }
    return image;
}

}  // namespace

const VersionBlock kKorvaneTestVersion = {
    KORVANE_FILE_VERSION,
    KORVANE_FILE_VERSION,
    "KorvaneTest",
    "KorvaneTest.EXE",
    "KorvaneTest 应用程序",
    0x0804,
    1200,
};

void RegisterKorvaneTestResources()
{
    RegisterDialogTemplate(AboutTemplate());
    RegisterDialogTemplate(TestDialogTemplate());
    RegisterString(IDS_ABOUTBOX, "关于 KorvaneTest(&A)...");
    IconResource icon{};
    icon.id = IDR_MAINFRAME;
    icon.images = {ImageFromXpm(korvane_icon_32, 32), ImageFromXpm(korvane_icon_16, 16)};
    RegisterIcon(icon);
    const VersionBlock& v = kKorvaneTestVersion;
    RegisterVersion(
        {v.fileVersion, v.productVersion, v.internalName, v.originalFilename, v.productName, v.language, v.codePage});
}
