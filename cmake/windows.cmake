# Settings of the Windows build (MinGW-w64 cross build, see
# cmake/toolchain-mingw-*.cmake and tools/build-windows.sh).

# GoogleTest is built from Debian's source copy (libgtest-dev ships it in
# /usr/src/googletest) with the cross compiler.
if(BUILD_TESTING AND NOT TARGET GTest::gtest)
  set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
  # Tests are listed when ctest runs, not while building: each listing
  # starts a program under Wine.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

# Windows 7 and later.
add_compile_definitions(WINVER=0x0601 _WIN32_WINNT=0x0601 UNICODE _UNICODE)

# Tests of a cross build run under Wine, where the Linux file system is drive
# Z:. Paths the tests hand to the converters must carry the drive: a leading
# "/" is a switch marker on Windows.
if(CMAKE_CROSSCOMPILING)
  set(TEST_PATH_PREFIX "Z:")
endif()

# The empty program whose run under Wine bench/wine_vs_linux.sh takes as the
# start-up cost of every Windows program there.
if(BUILD_TESTING)
  add_executable(empty_program ${PROJECT_SOURCE_DIR}/bench/empty_program.cpp)
endif()
