// SPDX-License-Identifier: MIT
// Build tool, run on the build machine: writes the test dialog's template, as the program
// registers it, in a form shell scripts read (scripts/dialog-template.sh: the scripts that click
// the dialog's controls under X). So the scripts take the controls' places from the program's own
// data and never from the layout of the C++ that holds it.
//
// Usage: dialog_template_text <output file>
// The output, tab-separated, one record a line:
//   dialog  <cx> <cy>                            the dialog's size in dialog units
//   control <id> <x> <y> <cx> <cy> <text>        each control in template order (the text last,
//                                                since it may hold spaces; it may be empty)
#include <cstdio>
#include <fstream>

#include "KorvaneTestResources.h"
#include "platform/resources.h"
#include "platform/common/backend.h"
#include "resource.h"

// Nothing is cached from icons here.
void korvane::platform::ForgetCachedIcon(HICON) {}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dialog_template_text <output file>\n");
        return 2;
    }
    RegisterKorvaneTestResources();
    const DialogTemplate* t = FindDialogTemplate(IDD_KORVANETEST_DIALOG);
    if (!t) {
        std::fprintf(stderr, "dialog_template_text: the program registers no template %d\n", IDD_KORVANETEST_DIALOG);
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << "dialog\t" << t->cx << '\t' << t->cy << '\n';
    for (const ControlTemplate& c : t->controls) {
        out << "control\t" << c.id << '\t' << c.x << '\t' << c.y << '\t' << c.cx << '\t' << c.cy << '\t'
            << (c.text ? c.text : "") << '\n';
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "dialog_template_text: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
