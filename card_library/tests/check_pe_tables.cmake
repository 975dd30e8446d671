# SPDX-License-Identifier: MIT
# Checks a Windows binary's export and import tables and the Windows version its header names:
# cmake -DOBJDUMP=<objdump> -DDLL=<file> -DEXPORTS=<names> -DIMPORT_DLLS=<names>
#       -DSUBSYSTEM_VERSION=<major.minor> -P check_pe_tables.cmake
# Fails unless DLL is a 32-bit PE whose export table names exactly EXPORTS,
# which imports from no DLL outside IMPORT_DLLS (compared without case,
# as the Windows loader compares them), and whose header names SUBSYSTEM_VERSION
# as its subsystem and OS version (the oldest Windows it runs on).
cmake_policy(VERSION 3.25)
if(NOT SUBSYSTEM_VERSION MATCHES "^([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "SUBSYSTEM_VERSION must be major.minor, not \"${SUBSYSTEM_VERSION}\"")
endif()
set(expected_major ${CMAKE_MATCH_1})
set(expected_minor ${CMAKE_MATCH_2})
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
if(NOT dump MATCHES "file format pei-i386")
  message(FATAL_ERROR "${DLL} is not a 32-bit PE")
endif()

# The names follow the "[Ordinal/Name Pointer] Table" heading, one "[ n] name" a line.
string(REGEX MATCH "Ordinal/Name Pointer\\] Table\n([^\n]*\\[ *[0-9]+\\] [^\n]+\n)*" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
set(exported "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
  list(APPEND exported "${name}")
endforeach()
list(SORT exported)
set(expected ${EXPORTS})
list(SORT expected)
if(NOT "${exported}" STREQUAL "${expected}")  # quoted: an empty list is no variable name
  message(FATAL_ERROR "export table of ${DLL}:\n  ${exported}\nexpected:\n  ${expected}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
string(TOLOWER "${IMPORT_DLLS}" allowed)
set(imported "")
foreach(line IN LISTS imports)
  string(SUBSTRING "${line}" 10 -1 dll)
  list(APPEND imported "${dll}")
  string(TOLOWER "${dll}" dll_lower)
  if(NOT dll_lower IN_LIST allowed)
    message(FATAL_ERROR "${DLL} imports ${dll}, which is not one of: ${IMPORT_DLLS}")
  endif()
endforeach()
foreach(field Subsystem OSystem)
  string(REGEX MATCH "Major${field}Version[ \t]+([0-9]+)" _ "${dump}")
  set(major "${CMAKE_MATCH_1}")
  string(REGEX MATCH "Minor${field}Version[ \t]+([0-9]+)" _ "${dump}")
  set(minor "${CMAKE_MATCH_1}")
  if(NOT "${major}.${minor}" STREQUAL "${expected_major}.${expected_minor}")
    message(FATAL_ERROR "${DLL}: ${field} version ${major}.${minor} in its header, expected ${SUBSYSTEM_VERSION}")
  endif()
endforeach()
message(STATUS "exports: ${exported}")
message(STATUS "imports from: ${imported}")
