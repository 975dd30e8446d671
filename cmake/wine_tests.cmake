# SPDX-License-Identifier: MIT
# Tests of the Windows build run under Wine (CMAKE_CROSSCOMPILING_EMULATOR) in a private prefix
# inside the build folder, so they neither use nor change the user's ~/.wine. The prefix is made
# once by the wine_prefix fixture; every Windows test requires it. A second prefix as a user's Wine
# has it (wine_plain_prefix) is made again at each test run. The prefixes and the rest of Wine's
# environment are scripts/lib/win32.sh's: the tests and benchmarks run under scripts/wine-env.sh,
# ${KORVANE_WINE_ENV} [--plain] [--simulated-card] ${CMAKE_BINARY_DIR} <command>.
set(KORVANE_WINE_ENV ${CMAKE_SOURCE_DIR}/scripts/wine-env.sh)

if(KORVANE_BUILD_TESTS)
  # scripts/wine-prefix.sh also maps the dialog font 宋体 to the face of our Qt backend.
  add_test(NAME wine_prefix COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix LABELS wine TIMEOUT 300
                       RESOURCE_LOCK wineserver)
  add_test(NAME wine_plain_prefix COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh --plain ${CMAKE_BINARY_DIR})
  set_tests_properties(wine_plain_prefix PROPERTIES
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
  set(environment ${KORVANE_WINE_ENV})
  if(arg_PLAIN_PREFIX)
    list(APPEND environment --plain)
    set(prefix wine_plain_prefix)
    set(lock wineserver_plain)
  else()
    set(prefix wine_prefix)
    set(lock wineserver)
  endif()
  if(arg_SIMULATED_CARD)
    list(APPEND environment --simulated-card)
  endif()
  list(APPEND environment ${CMAKE_BINARY_DIR})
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
    add_test(NAME ${name} COMMAND ${environment} ${arg_COMMAND})
  else()
    add_test(NAME ${name} COMMAND ${environment} ${CMAKE_SOURCE_DIR}/scripts/wine-session.sh ${arg_COMMAND})
  endif()
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${prefix} LABELS wine)
  # Programs of one prefix share one wineserver, and its desktop lives on the X display of the first
  # of them: a program without a display (or on another test's, which ends with that test) leaves the
  # windows of the others nowhere to go. The tests of a prefix take turns.
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${lock})
endfunction()
