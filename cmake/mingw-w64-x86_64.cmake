# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (POSIX threads, for std::thread).
# PANELIX_WINDOWS_PREFIX names the folder scripts/windows-deps filled with the libraries;
# tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(PANELIX_WINDOWS_PREFIX "" CACHE PATH "Libraries built for Windows by scripts/windows-deps")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${PANELIX_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(PANELIX_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${PANELIX_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# The executables carry the C++ and threads runtimes, so they run from any folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
