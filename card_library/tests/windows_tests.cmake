# SPDX-License-Identifier: MIT
# Tests of Korvane.dll itself: its export and import tables, an original-style
# caller, and where the loader finds it and libusb0.dll.

# The tables, read with objdump on the build machine.
set(KORVANE_OBJDUMP ${KORVANE_MINGW_PREFIX}-objdump)
add_test(NAME korvane_dll_tables
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${KORVANE_OBJDUMP} -DDLL=$<TARGET_FILE:Korvane>
          "-DEXPORTS=${KORVANE_DECORATED_EXPORTS}" "-DIMPORT_DLLS=KERNEL32.dll;msvcrt.dll;libusb0.dll"
          -DSUBSYSTEM_VERSION=${KORVANE_WIN32_SUBSYSTEM_VERSION} -P ${CMAKE_CURRENT_SOURCE_DIR}/check_pe_tables.cmake)
# The same check must reject a DLL with other exports: the stand-in libusb0.dll.
add_test(NAME korvane_dll_tables_check_rejects_other_exports
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${KORVANE_OBJDUMP} -DDLL=$<TARGET_FILE:virtual_usb>
          "-DEXPORTS=${KORVANE_DECORATED_EXPORTS}" "-DIMPORT_DLLS=KERNEL32.dll;msvcrt.dll"
          -DSUBSYSTEM_VERSION=${KORVANE_WIN32_SUBSYSTEM_VERSION} -P ${CMAKE_CURRENT_SOURCE_DIR}/check_pe_tables.cmake)
# ... and a header that names another Windows version than the build's.
add_test(NAME korvane_dll_tables_check_rejects_other_subsystem_version
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${KORVANE_OBJDUMP} -DDLL=$<TARGET_FILE:Korvane>
          "-DEXPORTS=${KORVANE_DECORATED_EXPORTS}" "-DIMPORT_DLLS=KERNEL32.dll;msvcrt.dll;libusb0.dll"
          -DSUBSYSTEM_VERSION=4.0 -P ${CMAKE_CURRENT_SOURCE_DIR}/check_pe_tables.cmake)
set_tests_properties(korvane_dll_tables_check_rejects_other_subsystem_version PROPERTIES
  PASS_REGULAR_EXPRESSION "Subsystem[ \n]+version[ \n]+${KORVANE_WIN32_SUBSYSTEM_VERSION}[ \n]+in[ \n]+its[ \n]+header,[ \n]+expected[ \n]+4\\.0")
set_tests_properties(korvane_dll_tables korvane_dll_tables_check_rejects_other_exports
  korvane_dll_tables_check_rejects_other_subsystem_version PROPERTIES LABELS card_library)
# CMake wraps a long message at its spaces, so the path may start a line of its own.
set_tests_properties(korvane_dll_tables_check_rejects_other_exports PROPERTIES
  PASS_REGULAR_EXPRESSION "export table of[ \n]+[^\n]*libusb0\\.dll")

# The caller links nothing of ours dynamically (GoogleTest and the binding helper are static), so it
# can stand in a folder of its own. -fno-defer-pop: a caller-side pop follows its call at once, where
# the stack measurement expects it.
add_executable(korvane_original_caller original_caller_test.cpp)
target_link_libraries(korvane_original_caller PRIVATE korvane_binding GTest::gtest_main)
target_compile_options(korvane_original_caller PRIVATE -fno-defer-pop -fno-omit-frame-pointer)
add_dependencies(korvane_original_caller Korvane virtual_usb)

# Runs the caller from folders that hold it with Korvane.dll and the stand-in
# libusb0.dll, and with Korvane.dll alone; no PATH leads to another libusb0.dll.
korvane_wine_test(korvane_dll_loading
  COMMAND ${CMAKE_COMMAND} -DCALLER=$<TARGET_FILE:korvane_original_caller> -DKORVANE=$<TARGET_FILE:Korvane>
          -DLIBUSB0=$<TARGET_FILE:virtual_usb> -DWORK=${CMAKE_CURRENT_BINARY_DIR}/loading
          -P ${CMAKE_CURRENT_SOURCE_DIR}/loading_test.cmake)
set_tests_properties(korvane_dll_loading PROPERTIES LABELS "wine;card_library")
