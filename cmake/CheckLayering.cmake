# Fails when a source file under SOURCE_DIR/src includes a header of a layer
# above its own. Run as: cmake -DSOURCE_DIR=<tree> -P CheckLayering.cmake
#
# The layers, each listed with what it may include besides itself:
#   platform (with posix/)  nothing
#   util                    platform
#   rpc                     util, platform
#   debug                   rpc, util, platform
#   methods                 debug, rpc, util, platform
#   server                  methods, debug, rpc, util, platform
#   client                  rpc, util, platform
#   korvidctl               client, rpc, util, platform
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayering: give the tree as -DSOURCE_DIR=<path>")
endif()

set(below_platform "")
set(below_util platform)
set(below_rpc util platform)
set(below_debug rpc util platform)
set(below_methods debug rpc util platform)
set(below_server methods debug rpc util platform)
set(below_client rpc util platform)
set(below_korvidctl client rpc util platform)
set(layers platform util rpc debug methods server client korvidctl)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.in)
list(SORT sources)
set(violations 0)
foreach(file IN LISTS sources)
  string(REGEX MATCH "^src/([^/]+)/" _ "${file}")
  set(layer "${CMAKE_MATCH_1}")
  if(NOT layer IN_LIST layers)
    message(NOTICE "${file}: lies in no known layer (${layers})")
    math(EXPR violations "${violations} + 1")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "\"(([^\"/]+)/[^\"]*)\"" _ "${line}")
    set(header "${CMAKE_MATCH_1}")
    set(target "${CMAKE_MATCH_2}")
    if(target STREQUAL layer OR target IN_LIST below_${layer})
      continue()
    endif()
    if(NOT target IN_LIST layers)
      continue()  # a header of a library outside src/
    endif()
    message(NOTICE "${file}: includes \"${header}\" (${layer} may not include ${target})")
    math(EXPR violations "${violations} + 1")
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) break the layering")
endif()
list(LENGTH sources count)
message(STATUS "Layering holds in ${count} files")
