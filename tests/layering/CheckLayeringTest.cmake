# Runs the layering check over the small tree beside this file, whose bad
# includes are known, and fails unless the check names exactly those.
# Run as: cmake -DCHECK=<CheckLayering.cmake> -P CheckLayeringTest.cmake
get_filename_component(tree ${CMAKE_CURRENT_LIST_DIR} ABSOLUTE)
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(out "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with upward includes:\n${out}")
endif()
set(expected
  "src/util/Up.h: includes \"rpc/Frame.h\" (util may not include rpc)"
  "src/client/Client.cpp: includes \"server/ServerMain.h\" (client may not include server)"
  "src/platform/posix/Files.cpp: includes \"util/PathStyle.h\" (platform may not include util)"
  "src/methods/ServerMethodsTable.cpp: includes \"server/ServerContainer.h\" (methods may not include server)"
  "src/util/RAUtils.h: includes \"rpc/RpcTypes.h\" (util may not include rpc)"
  "5 include(s) break the layering")
foreach(line IN LISTS expected)
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not report: ${line}\n${out}")
  endif()
endforeach()
message(STATUS "the check names every upward include and nothing else")
