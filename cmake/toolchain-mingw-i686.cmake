# Cross build for 32-bit Windows with MinGW-w64 (Debian g++-mingw-w64-i686-posix):
# the programs and the plug-in of the zip for 32-bit Windows. Built and
# inspected only (no 32-bit program runs here); the tests run in the 64-bit
# build of the same sources.
set(MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR X86)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
