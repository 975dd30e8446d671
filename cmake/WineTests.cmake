# SPDX-License-Identifier: MIT
# Tests of the Windows build run under Wine (CMAKE_CROSSCOMPILING_EMULATOR) in a private prefix
# inside the build folder, so they neither use nor change the user's ~/.wine. The prefix is made
# once by the wine_prefix fixture; every Windows test requires it.
set(KORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(KORVANE_WINE_ENV WINEPREFIX=${KORVANE_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
# Where the stand-in libusb0.dll is built, as Wine's PATH sees it (Z: is the root of the file system).
string(REPLACE "/" "\\" KORVANE_SIMULATED_CARD_WINEPATH "Z:${CMAKE_BINARY_DIR}/bin/simulated-card")

if(KORVANE_BUILD_TESTS)
  add_test(NAME wine_prefix
           COMMAND ${CMAKE_COMMAND} -E env ${KORVANE_WINE_ENV} sh -c "wineboot --init && wineserver --wait")
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix LABELS wine TIMEOUT 300)
endif()

# korvane_wine_test(<name> [SIMULATED_CARD] COMMAND <target or program> [args...]): a CTest test run
# under Wine. SIMULATED_CARD puts the stand-in libusb0.dll on the program's PATH, so that a program
# built beside Korvane.dll (bin/) runs on the simulated card.
function(korvane_wine_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SIMULATED_CARD" "" "COMMAND")
  set(environment ${KORVANE_WINE_ENV})
  if(arg_SIMULATED_CARD)
    list(APPEND environment "WINEPATH=${KORVANE_SIMULATED_CARD_WINEPATH}")
  endif()
  add_test(NAME ${name} COMMAND ${arg_COMMAND})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}"
                       FIXTURES_REQUIRED wine_prefix LABELS wine)
endfunction()
