# SPDX-License-Identifier: MIT
# Korvane.dll for 32-bit Windows: linked against libusb-win32's libusb0.dll,
# exporting exactly the decorated names of korvane_exports.h.

# The .def file is generated from the export list. In a .def the linker adds
# the C prefix "_" to the name on the right, so "_mivra_open@4 = mivra_open@4"
# exports the __stdcall symbol _mivra_open@4 under its own decorated name;
# nothing else is exported, and no undecorated alias.
set(KORVANE_EXPORT_DEF ${CMAKE_CURRENT_BINARY_DIR}/Korvane.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/korvane_exports.h)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/korvane_exports.h korvane_exports_h)
string(REGEX MATCHALL "X\\([A-Za-z0-9_]+, \"[^\"]+\"\\)" korvane_export_rows "${korvane_exports_h}")
set(korvane_def "; Generated from korvane_exports.h\nLIBRARY Korvane.dll\nEXPORTS\n")
foreach(row IN LISTS korvane_export_rows)
  string(REGEX REPLACE ".*\"_([^\"]+)\".*" "\\1" decorated "${row}")
  string(APPEND korvane_def "  _${decorated} = ${decorated}\n")
  list(APPEND KORVANE_DECORATED_EXPORTS _${decorated})  # for the tests of the export table
endforeach()
file(WRITE ${KORVANE_EXPORT_DEF}.new "${korvane_def}")
configure_file(${KORVANE_EXPORT_DEF}.new ${KORVANE_EXPORT_DEF} COPYONLY)  # touched only when it changes

target_sources(Korvane PRIVATE ${KORVANE_EXPORT_DEF})
target_link_libraries(Korvane PRIVATE libusb_win32)
set_target_properties(Korvane PROPERTIES PREFIX "" OUTPUT_NAME Korvane)
