# Cross-building for x86-64 Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64). The interpreter is the Windows python.exe, run
# through CMAKE_CROSSCOMPILING_EMULATOR (Wine); the headers, import libraries
# and interpreter are named on the command line, see the README.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(PLOTVANE_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_w64_toolchain.cmake)
