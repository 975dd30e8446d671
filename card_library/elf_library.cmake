# SPDX-License-Identifier: MIT
# libKorvane.so.1 for Linux: linked against Debian's libusb 0.1, exporting
# exactly the entries of korvane_exports.h under their C names.
# LIBUSB_0_1 and LIBUSB_0_1_INCLUDE are found beside the core, in CMakeLists.txt.
# The linker's export list comes from the same list as the public header.
set(KORVANE_EXPORT_MAP ${CMAKE_CURRENT_BINARY_DIR}/korvane.map)
add_custom_command(
  OUTPUT ${KORVANE_EXPORT_MAP}
  COMMAND ${CMAKE_C_COMPILER} -E -P -x c -I${CMAKE_CURRENT_SOURCE_DIR}
          ${CMAKE_CURRENT_SOURCE_DIR}/exports.map.in -o ${KORVANE_EXPORT_MAP}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/exports.map.in ${CMAKE_CURRENT_SOURCE_DIR}/korvane_exports.h
  COMMENT "Generating the export list of libKorvane")
add_custom_target(korvane_export_map DEPENDS ${KORVANE_EXPORT_MAP})

add_dependencies(Korvane korvane_export_map)
target_link_libraries(Korvane PRIVATE ${LIBUSB_0_1} ${CMAKE_DL_LIBS})
set_target_properties(Korvane PROPERTIES
  VERSION 1.0.0
  SOVERSION 1
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${KORVANE_EXPORT_MAP})
# No C++ runtime is used, so --as-needed leaves libusb and libc as the only dependencies.
# -Bsymbolic-functions: the load hook calls LibMain inside the library, never a same-named function
# of the program.
target_link_options(Korvane PRIVATE -Wl,--version-script=${KORVANE_EXPORT_MAP} -Wl,--as-needed -Wl,-z,defs
                    -Wl,-Bsymbolic-functions)
