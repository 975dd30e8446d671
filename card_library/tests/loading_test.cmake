# SPDX-License-Identifier: MIT
# Where Windows' loader finds Korvane.dll and libusb0.dll for a caller, and where it does not:
# cmake -DCALLER=<exe> -DKORVANE=<dll> -DLIBUSB0=<dll> -DWORK=<folder> -P loading_test.cmake, under
# Wine's environment. Two folders: the caller beside Korvane.dll and the
# stand-in libusb0.dll (every case but the missing-libusb0 one), and the
# caller beside Korvane.dll alone (only that case). The current folder is a
# third, empty one, so that nothing is found there either.
set(beside ${WORK}/beside)
set(alone ${WORK}/alone)
set(elsewhere ${WORK}/elsewhere)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${beside} ${alone} ${elsewhere})
file(COPY ${CALLER} ${KORVANE} ${LIBUSB0} DESTINATION ${beside})
file(COPY ${CALLER} ${KORVANE} DESTINATION ${alone})
get_filename_component(caller_name ${CALLER} NAME)

unset(ENV{WINEPATH})
set(ENV{KORVANE_SIM_PACING} 0)
set(missing_case "Loading.WithoutLibusb0TheLoaderRefusesKorvane")
foreach(run "beside;-${missing_case}" "alone;${missing_case}")
  list(GET run 0 folder)
  list(GET run 1 filter)
  execute_process(COMMAND wine ${WORK}/${folder}/${caller_name} --gtest_filter=${filter}
                  WORKING_DIRECTORY ${elsewhere} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message("-- ${folder}/${caller_name} --gtest_filter=${filter}\n${out}")
  if(NOT status EQUAL 0 OR NOT out MATCHES "\\[  PASSED  \\] [1-9]")
    message(FATAL_ERROR "the caller in ${folder}/ failed (exit status ${status})")
  endif()
endforeach()
