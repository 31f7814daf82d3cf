# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads,
# so std::thread and std::mutex work), running the results under Wine:
#
#   cmake -S . -B build-win32 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Alone, the project then builds only the plain Win32 platform layer and its
# tests; `ctest` runs them through Wine. Chain-loaded by the toolchain file of
# a Qt for Windows (QT_CHAINLOAD_TOOLCHAIN_FILE), it builds the whole display
# (scripts/test-win32 does). The runtime DLLs are linked as Qt links them:
# libstdc++, libgcc and winpthread ship beside the program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kivo_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kivo_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kivo_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${kivo_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${kivo_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian 12's `wine` wrapper picks the 64-bit loader (package wine64) when
# there is no 32-bit one; other packagings name it `wine64`.
find_program(KIVO_WINE NAMES wine wine64 NO_CMAKE_FIND_ROOT_PATH)
if(KIVO_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-under-wine ${KIVO_WINE})
endif()
