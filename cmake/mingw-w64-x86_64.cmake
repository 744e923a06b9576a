# Cross build for 64-bit Windows with Debian's mingw-w64, POSIX thread model (std::thread and
# std::mutex need it; the win32 model has neither in GCC 12).
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DWIN_DEPS_PREFIX=...
# WIN_DEPS_PREFIX is the folder scripts/win-deps.sh prints: static wxMSW, libpng, expat and
# googletest built for this target. Without it the environment's HX_WIN_DEPS is used.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

if(NOT WIN_DEPS_PREFIX AND DEFINED ENV{HX_WIN_DEPS})
  set(WIN_DEPS_PREFIX "$ENV{HX_WIN_DEPS}")
endif()
set(WIN_DEPS_PREFIX "${WIN_DEPS_PREFIX}" CACHE PATH "Prefix of the cross-built libraries (scripts/win-deps.sh)")
# try_compile projects read this file again: hand them the prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WIN_DEPS_PREFIX)

# Libraries and headers only from the target's folders, programs (windres, wine, makensis) from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${WIN_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The build machine's wx-config describes wxGTK: name the cross-built one.
if(WIN_DEPS_PREFIX)
  set(wxWidgets_CONFIG_EXECUTABLE "${WIN_DEPS_PREFIX}/bin/wx-config" CACHE FILEPATH "wx-config of wxMSW")
endif()

# The C library's thread-safe time conversions (gmtime_r, localtime_r) are declared only when
# asked for, as POSIX's are.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS)
