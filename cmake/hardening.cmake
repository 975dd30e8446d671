# SPDX-License-Identifier: MIT
# Debian's hardening flags (what dpkg-buildflags gives with hardening=+all on Debian 12, amd64) for
# every program and library of the Linux builds, and a test that checks each built ELF file for them.
include(CheckPIESupported)
check_pie_supported()  # with POSITION_INDEPENDENT_CODE, executables are then linked with -pie
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(-Wl,-z,relro,-z,now)

# Fortify needs optimisation, and is left out where AddressSanitizer checks the same calls: libasan
# does not intercept glibc's __memcpy_chk, __read_chk and the like, so fortified calls would escape it.
set(KORVANE_FORTIFY ON)
if(KORVANE_SANITIZE OR KORVANE_FUZZ)
  set(KORVANE_FORTIFY OFF)
endif()
if(KORVANE_FORTIFY)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

if(KORVANE_BUILD_TESTS)
  # Debian 12 builds without -fcf-protection, so control flow protection is not asked for.
  set(hardening_exceptions --nocfprotection)
  if(NOT KORVANE_FORTIFY OR CMAKE_BUILD_TYPE STREQUAL "Debug")
    list(APPEND hardening_exceptions --nofortify)
  endif()
  add_test(NAME hardening_check
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_hardening.sh ${CMAKE_BINARY_DIR} ${hardening_exceptions})
  # The check itself, on fixtures built with each feature but one.
  add_test(NAME hardening_check_tells_each_missing_feature
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_hardening_test.sh ${CMAKE_C_COMPILER})
  set_tests_properties(hardening_check hardening_check_tells_each_missing_feature PROPERTIES LABELS hardening)
endif()
