# Cross-building for 32-bit x86 Windows with MinGW-w64 (Debian's
# g++-mingw-w64-i686): the Win32 layer checks of tests/windows/, which need
# no interpreter.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(PLOTVANE_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_w64_toolchain.cmake)
