# The header-only libraries of the cross build: Debian installs them for the
# build host under /usr/include, which a cross compiler must not search as a
# whole (its C library headers would shadow the target's). A directory in the
# build tree links to just their folders.
set(KORVID_HOST_HEADERS ${PROJECT_BINARY_DIR}/host-headers)
foreach(dir nlohmann CLI)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/deps.sh")
  endif()
  file(MAKE_DIRECTORY ${KORVID_HOST_HEADERS})
  file(CREATE_LINK /usr/include/${dir} ${KORVID_HOST_HEADERS}/${dir} SYMBOLIC)
endforeach()

add_library(korvid_nlohmann_json INTERFACE)
target_include_directories(korvid_nlohmann_json SYSTEM INTERFACE ${KORVID_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS korvid_nlohmann_json)

add_library(korvid_cli11 INTERFACE)
target_include_directories(korvid_cli11 SYSTEM INTERFACE ${KORVID_HOST_HEADERS})
add_library(CLI11::CLI11 ALIAS korvid_cli11)
