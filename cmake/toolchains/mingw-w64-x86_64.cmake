# Cross build for x86_64 Windows with Debian's mingw-w64 compilers (POSIX thread
# model). Use: cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KORVID_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KORVID_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVID_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVID_MINGW_TRIPLE}-windres)

# Libraries and headers come from the cross tree only; programs run on the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${KORVID_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
