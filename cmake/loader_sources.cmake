# The module's engine loader and the platform layer under it, in
# PLOTVANE_LOADER_SOURCES: the modules build them, and so do the Win32 layer
# checks (tests/windows/) into a probe library of their own.
get_filename_component(plotvane_root "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
set(PLOTVANE_LOADER_SOURCES
  ${plotvane_root}/module/engine_loader.cpp
  ${plotvane_root}/module/path_parts.cpp)
if(WIN32)
  list(APPEND PLOTVANE_LOADER_SOURCES ${plotvane_root}/module/platform_win32.cpp
    ${plotvane_root}/module/win32_library_file.cpp)
else()
  list(APPEND PLOTVANE_LOADER_SOURCES ${plotvane_root}/module/platform_posix.cpp
    ${plotvane_root}/module/elf_extent.cpp)
endif()
