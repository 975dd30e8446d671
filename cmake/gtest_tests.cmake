# SPDX-License-Identifier: MIT
# korvane_gtest(): a GoogleTest program's tests, natively or, in the Windows build, under Wine.
include(GoogleTest)

# korvane_gtest(<target> [SIMULATED_CARD] [LABELS <label>...] [PROPERTIES <property> <value>...]):
# natively every case of <target> is a CTest test of its own (gtest_discover_tests, listed when the
# tests run); in the Windows build the program is one CTest test named <target>, run under Wine by
# korvane_wine_test (wine_tests.cmake), with SIMULATED_CARD passed on to it. LABELS and PROPERTIES
# apply to the tests either way; under Wine the label wine comes first.
function(korvane_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SIMULATED_CARD" "" "LABELS;PROPERTIES")
  if(WIN32)
    set(wine_options)
    if(arg_SIMULATED_CARD)
      set(wine_options SIMULATED_CARD)
    endif()
    korvane_wine_test(${target} ${wine_options} COMMAND ${target})
    if(arg_LABELS)
      set_tests_properties(${target} PROPERTIES LABELS "wine;${arg_LABELS}")
    endif()
    if(arg_PROPERTIES)
      set_tests_properties(${target} PROPERTIES ${arg_PROPERTIES})
    endif()
  else()
    set(properties ${arg_PROPERTIES})
    if(arg_LABELS)
      list(PREPEND properties LABELS "${arg_LABELS}")
    endif()
    if(properties)
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
    else()
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST)
    endif()
  endif()
endfunction()
