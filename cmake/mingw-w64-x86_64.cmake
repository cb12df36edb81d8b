# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads: g++-mingw-w64-x86-64-posix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LOGDB_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${LOGDB_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LOGDB_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${LOGDB_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${LOGDB_MINGW_PREFIX}-dlltool)

# Libraries and packages come from the MinGW tree, and from any root given with
# -DCMAKE_FIND_ROOT_PATH=<dir> (an installed logdb a Windows host is built against, for one).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${LOGDB_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows programs run here under Wine.
find_program(LOGDB_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine)
if(LOGDB_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LOGDB_WINE})
endif()
