# BUILD_PYTHON: the Python package aerosolconv (python/). On by default where
# Debian's /usr/bin/python3 and pybind11 are found. The build always names
# Debian's interpreter, whatever python3 comes first on the PATH, since the
# package is installed for it and uses its numpy and pandas.
#
# Builds with the sanitizers build it too: its tests run python3 with the
# sanitizers' runtimes preloaded (see python/CMakeLists.txt). Fuzzer builds go
# without it.
set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter the package is built for")
set(Python3_EXECUTABLE ${Python_EXECUTABLE} CACHE FILEPATH "The Python interpreter the package is built for")
set(PYBIND11_FINDPYTHON ON CACHE BOOL "pybind11 finds Python with FindPython")
set(python_default OFF)
if(NOT BUILD_FUZZERS AND EXISTS ${Python_EXECUTABLE})
  find_package(pybind11 CONFIG QUIET)
  if(pybind11_FOUND)
    set(python_default ON)
  endif()
endif()
option(BUILD_PYTHON "Build the Python package aerosolconv (needs pybind11 and /usr/bin/python3)" ${python_default})
if(BUILD_PYTHON AND BUILD_FUZZERS)
  message(FATAL_ERROR "BUILD_PYTHON cannot be combined with BUILD_FUZZERS")
endif()

# In a sanitizer build, what runs python3 with the extension: the
# interpreter is not built with the sanitizers, so their runtimes are loaded
# first, and the memory the interpreter still holds at exit (it never frees
# all of it) is not reported. For the tests' ENVIRONMENT.
set(PYTHON_SANITIZER_ENVIRONMENT)
if(BUILD_PYTHON AND SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                  OUTPUT_VARIABLE ubsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(PYTHON_SANITIZER_ENVIRONMENT "LD_PRELOAD=${asan_runtime} ${ubsan_runtime}"
      "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
