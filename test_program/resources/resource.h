// SPDX-License-Identifier: MIT
// Resource and command identifiers shared by the templates and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_KORVANETEST_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_VIEW 1000
#define IDC_FIND_DEVICE 1001
#define IDC_OPEN_DEVICE 1002
#define IDC_CLOSE_DEVICE 1003
#define IDC_READ_CHANNEL2 1004
#define IDC_CHANNEL_COMBO 1005
#define IDC_READ_CHANNEL3 1006
#define IDC_SPEED_TEST 1007
#define IDC_SWITCH 1008

// System-menu command of the About entry; the platform keeps the low four
// bits of a system command for itself.
#define IDM_ABOUTBOX 0x0010

// Window timer of the periodic acquisition and its period.
#define ID_ACQUISITION_TIMER 1
#define ACQUISITION_PERIOD_MS 2
