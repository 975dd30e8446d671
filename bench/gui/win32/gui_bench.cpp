// SPDX-License-Identifier: MIT
// GUI benchmarks of KorvaneTest on the Win32 backend (run under Wine); they print figures and are
// not tests:
//   (a) periodic acquisition: timer ticks/s, paints/s of the view, CPU % of one core
//   (b) one paint of the waveform view with a 512-sample block, in microseconds
//   (c) process start to the first paint of the view, in milliseconds (child processes)
// Usage: korvane_gui_bench_win32 [seconds of acquisition] [start-up runs] [--acquisition-only]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KorvaneTestDlg.h"
#include "KorvaneTestResources.h"
#include "platform/win32/testing/testing.h"
#include "test_support/test_support.h"

static WinApp g_bench_app(nullptr);

namespace {

double seconds(const FILETIME& t)
{
    return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

double cpu_seconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return seconds(kernel) + seconds(user);
}

double now()
{
    int64_t count = 0, frequency = 1;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count) / static_cast<double>(frequency);
}

using korvane::test_support::TickCountingDlg;

// Runs the message loop until `until` (a Now() value), counting the view's paints.
long loop(double until, HWND view)
{
    long paints = 0;
    MSG msg;
    while (now() < until) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_PAINT && msg.hwnd == view) ++paints;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Sleeps until a message comes (or the time is up), as the program's own GetMessage loop does:
        // a polling wait would add wake-ups of its own to the CPU figure.
        const double left = until - now();
        if (left > 0)
            MsgWaitForMultipleObjectsEx(
                0, nullptr, static_cast<WinDWORD>(left * 1000) + 1, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return paints;
}

void acquisition(double seconds)
{
    TickCountingDlg dlg;
    dlg.Create(nullptr);
    HWND view = native_widget(&dlg.m_view);
    loop(now() + 0.3, view);
    korvane::test_support::start_acquisition(dlg);
    loop(now() + 0.5, view);  // half a second to settle before measuring
    const std::vector<uint8_t> before(dlg.m_view.Data(), dlg.m_view.Data() + 512);
    // The two marks, flushed as they happen, let a watcher outside Wine measure wineserver's CPU over
    // the same time (bench/gui/win32/wineserver_cpu.sh).
    printf("acquisition: measuring\n");
    fflush(stdout);
    const double cpu0 = cpu_seconds(), t0 = now();
    const long ticks0 = dlg.m_nTicks;
    const long paints = loop(t0 + seconds, view);
    const double wall = now() - t0, cpu = cpu_seconds() - cpu0;
    printf("acquisition: measured\n");
    fflush(stdout);
    const bool moving = !std::equal(before.begin(), before.end(), dlg.m_view.Data());
    printf("library loaded: %s; the view's block %s\n", dlg.m_card.IsLoaded() ? "yes" : "no (stand-ins)",
        moving ? "changes (acquiring from the card)" : "DID NOT CHANGE (no acquisition)");
    printf("ticks/s      %8.1f  (asked: 500)\n", (dlg.m_nTicks - ticks0) / wall);
    printf("paints/s     %8.1f\n", paints / wall);
    printf("CPU          %8.1f %% of one core\n", 100.0 * cpu / wall);
    fflush(stdout);
}

void one_paint()
{
    TickCountingDlg dlg;
    dlg.Create(nullptr);
    HWND view = native_widget(&dlg.m_view);
    loop(now() + 0.3, view);
    std::vector<uint8_t> block(512);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>((i * 37) & 0xFF);
    dlg.m_view.SetData(512, block.data());
    std::vector<double> micros;
    for (int i = 0; i < 300; ++i) {
        const double t0 = now();
        RedrawWindow(view, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        GdiFlush();
        micros.push_back((now() - t0) * 1e6);
    }
    std::sort(micros.begin(), micros.end());
    printf("one paint    %8.1f us (median of %zu; window paint: erase, draw, copy to the screen)\n",
        micros[micros.size() / 2], micros.size());

    // The drawing alone, the same calls into a memory DC: what GDI itself costs.
    BITMAPINFO info{};
    info.bmiHeader = {sizeof info.bmiHeader, 513, -258, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    WinDC memory = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, dib);
    micros.clear();
    for (int i = 0; i < 300; ++i) {
        const double t0 = now();
        {
            PaintDC dc(open_paint_target(memory));
            draw_waveform(dc, block.data());
        }
        GdiFlush();
        micros.push_back((now() - t0) * 1e6);
    }
    SelectObject(memory, old);
    DeleteObject(dib);
    DeleteDC(memory);
    std::sort(micros.begin(), micros.end());
    printf("drawing only %8.1f us (median; the same calls into a memory DC)\n", micros[micros.size() / 2]);
}

// Child: prints the time from its process's creation to the first paint of the view, in ms.
int first_paint_child()
{
    TickCountingDlg dlg;
    dlg.Create(nullptr);
    HWND view = native_widget(&dlg.m_view);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        const bool first = msg.message == WM_PAINT && msg.hwnd == view;
        DispatchMessageW(&msg);
        if (first) break;
    }
    FILETIME created, exited, kernel, user, now;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    GetSystemTimePreciseAsFileTime(&now);
    printf("%.1f\n", (seconds(now) - seconds(created)) * 1000.0);
    return 0;
}

void start_to_first_paint(int runs)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE read_end, write_end;
        CreatePipe(&read_end, &write_end, &sa, 0);
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = write_end;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi{};
        std::wstring command = std::wstring(L"\"") + self + L"\" --first-paint";
        if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) break;
        CloseHandle(write_end);
        char text[64] = {};
        WinDWORD got = 0;
        ReadFile(read_end, text, sizeof text - 1, &got, nullptr);
        WaitForSingleObject(pi.hProcess, 10000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        CloseHandle(read_end);
        if (got > 0) ms.push_back(atof(text));
    }
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    printf("start to first paint %8.1f ms (median of %zu; min %.1f, max %.1f)\n", ms[ms.size() / 2], ms.size(),
        ms.front(), ms.back());
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterKorvaneTestResources();
    if (argc > 1 && strcmp(argv[1], "--first-paint") == 0) return first_paint_child();
    const double seconds = argc > 1 ? atof(argv[1]) : 5.0;
    const int runs = argc > 2 ? atoi(argv[2]) : 10;
    const bool acquisition_only = argc > 3 && strcmp(argv[3], "--acquisition-only") == 0;
    setvbuf(stdout, nullptr, _IONBF, 0);
    printf("== (a) periodic acquisition, %.0f s%s\n", seconds,
        getenv("KORVANE_SIM_PACING") && strcmp(getenv("KORVANE_SIM_PACING"), "0") == 0 ? ", the card unpaced" : "");
    acquisition(seconds);
    if (acquisition_only) return 0;
    printf("== (b) one paint of a 512-sample block\n");
    one_paint();
    printf("== (c) process start to first paint\n");
    start_to_first_paint(runs);
    return 0;
}
