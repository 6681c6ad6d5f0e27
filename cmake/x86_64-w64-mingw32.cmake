# Cross-building for x86-64 Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64). The interpreter is the Windows python.exe, run
# through CMAKE_CROSSCOMPILING_EMULATOR (Wine); the headers, import libraries
# and interpreter are named on the command line, see the README.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(PLOTVANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PLOTVANE_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PLOTVANE_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${PLOTVANE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PLOTVANE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# A Windows interpreter has no MinGW runtime DLLs beside it: libgcc and
# libstdc++ go into each library, which then needs only system DLLs.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
