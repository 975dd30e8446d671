# SPDX-License-Identifier: MIT
# korvane_win32_resources(<target> REGISTER <function> SOURCES <files...> INCLUDES <folders...>
#                         [DEFINITIONS <definitions...>] [DEPENDS <files...>])
# Builds the resource-script tool with the build machine's compiler from the program's resource
# registration (SOURCES, whose <function> registers everything), runs it, and compiles the script
# into <target> with windres: the executable's dialog, string, icon and version resources come from
# the very data the Qt build registers at run time (the version block and the manifest through the
# templates of cmake/win32_version.cmake).
find_program(KORVANE_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(KORVANE_PLATFORM_DIR ${CMAKE_CURRENT_LIST_DIR}/.. CACHE INTERNAL "The platform layer's folder")

function(korvane_win32_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "REGISTER" "SOURCES;INCLUDES;DEFINITIONS;DEPENDS")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(tool ${dir}/resource_script)
  set(script ${dir}/${target}.rc)
  set(tool_sources ${KORVANE_PLATFORM_DIR}/win32/resource_script.cpp ${KORVANE_PLATFORM_DIR}/common/resources.cpp
                   ${arg_SOURCES})
  set(flags -std=c++20 -O1 -DKORVANE_REGISTER_RESOURCES=${arg_REGISTER} -I${KORVANE_PLATFORM_DIR}/..
            -DKORVANE_WIN32_TEMPLATES="${KORVANE_WIN32_TEMPLATES}")
  foreach(include ${arg_INCLUDES})
    list(APPEND flags -I${include})
  endforeach()
  foreach(definition ${arg_DEFINITIONS})
    list(APPEND flags -D${definition})
  endforeach()
  add_custom_command(
    OUTPUT ${script}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${KORVANE_HOST_CXX} ${flags} ${tool_sources} -o ${tool}
    COMMAND ${tool} ${script} ${dir}
    DEPENDS ${tool_sources} ${arg_DEPENDS} ${KORVANE_PLATFORM_DIR}/resources.h
            ${KORVANE_WIN32_TEMPLATES}/version.rc ${KORVANE_WIN32_TEMPLATES}/program.manifest
    COMMENT "Resource script of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${script})
endfunction()
