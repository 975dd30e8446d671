# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows with Debian's MinGW-w64 (i686, posix thread
# model: its libstdc++ has std::thread and std::mutex, which the win32 model
# of g++ 12 lacks). Use: cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw_i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KORVANE_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVANE_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${KORVANE_MINGW_PREFIX}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The oldest Windows the binaries run on, in their PE headers: Windows 7 (6.1), the _WIN32_WINNT
# they are compiled for (platform/win32/win32.h); they import functions of Vista and later
# (CreateWaitableTimerExW, GetTickCount64), so the linker's default of 4.0 would promise too much.
# card_library/tests/check_pe_tables.cmake checks every exe and dll against it.
set(KORVANE_WIN32_SUBSYSTEM_VERSION 6.1)
string(REPLACE "." ";" _korvane_version "${KORVANE_WIN32_SUBSYSTEM_VERSION}")
list(GET _korvane_version 0 _korvane_major)
list(GET _korvane_version 1 _korvane_minor)
set(_korvane_version_flags "-Wl,--major-subsystem-version,${_korvane_major},--minor-subsystem-version,${_korvane_minor}")
string(APPEND _korvane_version_flags " -Wl,--major-os-version,${_korvane_major},--minor-os-version,${_korvane_minor}")
# Nothing beside the binaries but system DLLs (and libusb0.dll): the GCC
# runtime, libstdc++ and winpthread go into each binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ ${_korvane_version_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ ${_korvane_version_flags}")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
