# SPDX-License-Identifier: MIT
# Tests of the Windows build run under Wine (CMAKE_CROSSCOMPILING_EMULATOR) in a private prefix
# inside the build folder, so they neither use nor change the user's ~/.wine. The prefix is made
# once by the wine_prefix fixture; every Windows test requires it.
set(KORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(KORVANE_WINE_ENV WINEPREFIX=${KORVANE_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
# A second prefix as a user's Wine has it: no font mapping, nothing installed (wine_plain_prefix),
# made again at each test run. Without winemenubuilder: shortcuts installed there must not become
# menu entries of the host's desktop.
set(KORVANE_PLAIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix-plain)
set(KORVANE_PLAIN_WINE_ENV WINEPREFIX=${KORVANE_PLAIN_WINEPREFIX} WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d)
# Where the stand-in libusb0.dll is built, as Wine's PATH sees it (Z: is the root of the file system).
string(REPLACE "/" "\\" KORVANE_SIMULATED_CARD_WINEPATH "Z:${CMAKE_BINARY_DIR}/bin/simulated-card")

if(KORVANE_BUILD_TESTS)
  # scripts/wine-prefix.sh also maps the dialog font 宋体 to the face of our Qt backend.
  add_test(NAME wine_prefix
           COMMAND ${CMAKE_COMMAND} -E env ${KORVANE_WINE_ENV} ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix LABELS wine TIMEOUT 300
                       RESOURCE_LOCK wineserver)
  add_test(NAME wine_plain_prefix
           COMMAND sh -c "if [ -d '${KORVANE_PLAIN_WINEPREFIX}' ]; then wineserver -k; wineserver -w; fi; rm -rf '${KORVANE_PLAIN_WINEPREFIX}' && wineboot --init && wineserver --wait")
  set_tests_properties(wine_plain_prefix PROPERTIES ENVIRONMENT "${KORVANE_PLAIN_WINE_ENV}"
                       FIXTURES_SETUP wine_plain_prefix LABELS wine TIMEOUT 300 RESOURCE_LOCK wineserver_plain)
endif()

# korvane_wine_test(<name> [SIMULATED_CARD] [PLAIN_PREFIX] [OWN_DISPLAY] [OWN_SERVER] COMMAND <target or program>
# [args...]):
# a CTest test run under Wine. SIMULATED_CARD puts the stand-in libusb0.dll on the program's PATH, so
# that a program built beside Korvane.dll (bin/) runs on the simulated card. PLAIN_PREFIX runs it in
# the plain prefix instead of the project's. OWN_DISPLAY: the command makes the X display its programs
# show their windows on (scripts/wine-xvfb.sh, screenshot.sh). OWN_SERVER: the command starts and ends the
# prefix's wineserver itself (a new server for a new desktop midway), so it runs without a session.
function(korvane_wine_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SIMULATED_CARD;PLAIN_PREFIX;OWN_DISPLAY;OWN_SERVER" "" "COMMAND")
  if(arg_PLAIN_PREFIX)
    set(environment ${KORVANE_PLAIN_WINE_ENV})
    set(prefix wine_plain_prefix)
    set(lock wineserver_plain)
  else()
    set(environment ${KORVANE_WINE_ENV})
    set(prefix wine_prefix)
    set(lock wineserver)
  endif()
  if(arg_SIMULATED_CARD)
    list(APPEND environment "WINEPATH=${KORVANE_SIMULATED_CARD_WINEPATH}")
  endif()
  # Each test runs its programs on a wineserver of its own (scripts/wine-session.sh says why). CMake
  # runs a target named first through the emulator (wine); behind the session it is named by hand.
  list(GET arg_COMMAND 0 program)
  if(TARGET ${program})
    list(REMOVE_AT arg_COMMAND 0)
    list(PREPEND arg_COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${program}>)
  endif()
  if(arg_OWN_DISPLAY)
    list(PREPEND arg_COMMAND --own-display)
  endif()
  if(arg_OWN_SERVER)
    add_test(NAME ${name} COMMAND ${arg_COMMAND})
  else()
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session.sh ${arg_COMMAND})
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}"
                       FIXTURES_REQUIRED ${prefix} LABELS wine)
  # Programs of one prefix share one wineserver, and its desktop lives on the X display of the first
  # of them: a program without a display (or on another test's, which ends with that test) leaves the
  # windows of the others nowhere to go. The tests of a prefix take turns.
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${lock})
endfunction()
