// SPDX-License-Identifier: MIT
// This folder depends on the program's classes (test_program/), the platform layer, the virtual USB layer (virtual_usb/) and Qt Test only.
//
// Shared fixtures of the program's tests: a simulated card bus, the test
// dialog shown offscreen with a probe on its timer, message boxes caught as
// they open, paints counted.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "KorvaneTestDlg.h"
#include "platform/qt/testing/Testing.h"
#include "vusb_control.h"

class QWidget;

// A fresh virtual bus with `cards` Korvane cards on bus 0 streaming the
// counter pattern on channel three; returns their device ids. Call it before
// the dialog is built: the library starts the USB layer when it loads.
std::vector<int> SimulateCards(int cards);

// The 512 bytes of one channel-three block of the counter pattern.
std::array<uint8_t, 512> CounterBlock();

// Whether the library file next to this program is mapped into the process.
bool LibraryMapped();

// Number of logged bulk reads of channel three (endpoint 0x83).
int ChannelThreeReads();

// Records every message box the program shows and closes it at once, as a
// user clicking its button would.
class MessageBoxCatcher {
public:
    struct Box {
        QString text;
        QString title;
        QStringList buttons;
        bool hasIcon;
    };
    MessageBoxCatcher();
    ~MessageBoxCatcher();
    const QList<Box>& boxes() const { return m_boxes; }

private:
    QList<Box> m_boxes;
};

// The test dialog with a record of the timer ticks it handled.
class ProbeDlg : public KorvaneTestDlg {
public:
    std::vector<UINT_PTR> m_timerIds;

    QWidget* Item(int id) const;
    void Click(int id);  // a left click on the control, as a user gives it

protected:
    void OnTimer(UINT_PTR nIDEvent) override;
};

// Builds the dialog's window as the modal run does (template, data exchange,
// OnInitDialog, shown), without entering a modal loop.
std::unique_ptr<ProbeDlg> ShowDialog();

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget);
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int m_count = 0;
};
