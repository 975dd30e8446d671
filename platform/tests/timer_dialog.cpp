// SPDX-License-Identifier: MIT
// The timer tests' dialog: its message map.
#include "timer_dialog.h"

// Routes the dialog's timer ticks and button clicks to its handlers.
BEGIN_MESSAGE_MAP(TimerDialog, Dialog)
ON_WM_TIMER()
ON_BN_CLICKED(1001, &TimerDialog::OnButton)
END_MESSAGE_MAP()
