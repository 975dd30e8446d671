// SPDX-License-Identifier: MIT
// The test dialog's buttons and timer over the card binding, and the About box.
#include "KorvaneTestDlg.h"

#include "korvane_wire.h"

constexpr int kBlockLength = KORVANE_BLOCK_SIZE;  // one bulk packet of channel three
constexpr int kSpeedTestReads = 1000;

// ---------------------------------------------------------------- About box

AboutDlg::AboutDlg() : Dialog(IDD, nullptr) {}

AboutDlg::~AboutDlg() = default;

void AboutDlg::DoDataExchange(DataExchange* pDX) { Dialog::DoDataExchange(pDX); }

BEGIN_MESSAGE_MAP(AboutDlg, Dialog)
END_MESSAGE_MAP()

// -------------------------------------------------------------- Test dialog

// The view is built before the card binding; the library loads when the
// binding is built, before any window exists.
KorvaneTestDlg::KorvaneTestDlg(Wnd* pParent) : Dialog(IDD, pParent)
{
    m_bSwitch = 0;
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

// The card is not closed here: an open connection ends with the library.
KorvaneTestDlg::~KorvaneTestDlg() = default;

void KorvaneTestDlg::DoDataExchange(DataExchange* pDX)
{
    Dialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_VIEW, m_view);
    DDX_Check(pDX, IDC_SWITCH, m_bSwitch);
}

BEGIN_MESSAGE_MAP(KorvaneTestDlg, Dialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_FIND_DEVICE, &KorvaneTestDlg::OnFindDevice)
ON_BN_CLICKED(IDC_OPEN_DEVICE, &KorvaneTestDlg::OnOpenDevice)
ON_BN_CLICKED(IDC_CLOSE_DEVICE, &KorvaneTestDlg::OnCloseDevice)
ON_BN_CLICKED(IDC_READ_CHANNEL2, &KorvaneTestDlg::OnReadChannel2)
ON_BN_CLICKED(IDC_READ_CHANNEL3, &KorvaneTestDlg::OnReadChannel3)
ON_BN_CLICKED(IDC_SPEED_TEST, &KorvaneTestDlg::OnSpeedTest)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_SWITCH, &KorvaneTestDlg::OnSwitch)
END_MESSAGE_MAP()

BOOL KorvaneTestDlg::OnInitDialog()
{
    // Attaches the view to control 1000 and shows the switch released
    // (m_bSwitch is still 0).
    Dialog::OnInitDialog();

    Menu* pSysMenu = GetSystemMenu(FALSE);
    if (pSysMenu != nullptr) {
        String strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUTBOX);
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // From now on m_bSwitch holds the state the next click gives the box.
    m_bSwitch = 1;
    return TRUE;
}

void KorvaneTestDlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        AboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        Dialog::OnSysCommand(nID, lParam);
    }
}

// Minimised, the window shows the application icon centred in its client
// area; the centre truncates toward zero, so a 0-pixel-wide area gives -15.
void KorvaneTestDlg::OnPaint()
{
    if (IsIconic()) {
        PaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        Rect rect;
        GetClientRect(&rect);
        const int x = (rect.Width() - cxIcon + 1) / 2;
        const int y = (rect.Height() - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        Dialog::OnPaint();
    }
}

HICON KorvaneTestDlg::OnQueryDragIcon() { return m_hIcon; }

void KorvaneTestDlg::OnFindDevice()
{
    const uint8_t cards = m_card.Init();
    if (cards == 0) MessageBox("未发现设备!");
}

void KorvaneTestDlg::OnOpenDevice() { m_card.Open(0); }

void KorvaneTestDlg::OnCloseDevice() { m_card.Close(); }

// Channel two's reply goes nowhere: the button only exercises the channel.
void KorvaneTestDlg::OnReadChannel2()
{
    uint8_t block[1024] = {};
    m_card.ReadChannel(kBlockLength, block);
}

// The block reaches the view as the read left it, whatever the status; it
// starts zeroed, so a failed read shows a flat line on the bottom edge rather
// than whatever the stack held.
void KorvaneTestDlg::OnReadChannel3()
{
    uint8_t block[kBlockLength] = {};
    m_card.ReadChannel3(kBlockLength, block);
    m_view.SetData(kBlockLength, block);
}

void KorvaneTestDlg::OnTimer(UINT_PTR nIDEvent)
{
    uint8_t block[kBlockLength] = {};
    m_card.ReadChannel3(kBlockLength, block);
    m_view.SetData(kBlockLength, block);
    Dialog::OnTimer(nIDEvent);
}

// 1000 reads of one block, bracketed by the high-resolution counter. Nothing
// runs between the reads but testing their statuses, so the figure is the
// channel's own. The loop ends at the first failed read: a failed read moves
// no data, so no throughput can be measured any more, and a card that stops
// answering would otherwise hold the window for a timeout per read left.
// The time shown then runs up to and including the failed read.
void KorvaneTestDlg::OnSpeedTest()
{
    int64_t frequency = 0, start = 0, stop = 0;
    uint8_t block[1024];
    QueryPerformanceFrequency(&frequency);
    const double counts_per_second = static_cast<double>(frequency);
    QueryPerformanceCounter(&start);
    int failed_read = 0;  // which read failed, counted from 1; 0 while none has
    for (int i = 0; i < kSpeedTestReads; ++i) {
        if (m_card.ReadChannel3(kBlockLength, block) != 0) {
            failed_read = i + 1;
            break;
        }
    }
    QueryPerformanceCounter(&stop);
    const double seconds = static_cast<double>(stop - start) / counts_per_second;

    String text;
    if (failed_read == 0)
        text.Format("Time = %fSec,Speed = %fKBps", seconds, kSpeedTestReads * kBlockLength / 1000.0 / seconds);
    else
        text.Format("Time = %fSec,第 %d 次读取失败", seconds, failed_read);
    MessageBox(text);
}

// The platform has toggled the box already; writing m_bSwitch back gives it
// the state it shows, then m_bSwitch turns to the state of the next click.
void KorvaneTestDlg::OnSwitch()
{
    UpdateData(FALSE);
    m_bSwitch = m_bSwitch ? 0 : 1;
    if (m_bSwitch)
        KillTimer(ID_ACQUISITION_TIMER);
    else
        SetTimer(ID_ACQUISITION_TIMER, ACQUISITION_PERIOD_MS, nullptr);
}
