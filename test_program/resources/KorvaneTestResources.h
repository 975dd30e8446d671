// SPDX-License-Identifier: MIT
// The program's resources: dialog templates, string, icon and version block, for the platform.
// This folder depends on the platform layer's resource types only.
//
// The program's resources as data for the platform layer: dialog templates
// 100 and 102, string 101, icon 128, and the version block.
#pragma once

// Registers every resource with the platform; the program calls it before
// InitInstance, tests before they build a dialog. Calling it again is harmless.
void RegisterKorvaneTestResources();

// The version block, as the desktop entry carries it too.
struct VersionBlock {
    const char* fileVersion;
    const char* productVersion;
    const char* internalName;
    const char* originalFilename;
    const char* productName;
    unsigned language;  // 0x0804, Chinese (PRC)
    unsigned codePage;  // 1200, UTF-16
};
extern const VersionBlock kKorvaneTestVersion;
