# SPDX-License-Identifier: MIT
# cmake -DOBJDUMP=<objdump> -DDLL=<file> -DEXPORTS=<names> -DIMPORT_DLLS=<names> -P check_pe_tables.cmake
# Fails unless DLL is a 32-bit PE whose export table names exactly EXPORTS
# and which imports from no DLL outside IMPORT_DLLS (compared without case,
# as the Windows loader compares them).
cmake_policy(VERSION 3.25)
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
message(STATUS "exports: ${exported}")
message(STATUS "imports from: ${imported}")
