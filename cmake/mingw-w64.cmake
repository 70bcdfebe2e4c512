# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model, for std::thread
# and std::mutex). Programs link libgcc, libstdc++ and winpthread statically, so they need no
# DLL beside them but Windows' own; ctest runs them under Wine.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DGLINTRIDGE_WINDOWS_LIBS="$(bash scripts/build-windows-libs)"
#
# GLINTRIDGE_WINDOWS_LIBS is the folder scripts/build-windows-libs installs the third-party
# libraries in; packages are looked for there and in the compiler's own folder only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GLINTRIDGE_WINDOWS_LIBS)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${GLINTRIDGE_WINDOWS_LIBS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine with a prefix of its own in the build folder, quiet, and without the .NET and HTML engine
# installers a new prefix would otherwise offer.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml= wine)
